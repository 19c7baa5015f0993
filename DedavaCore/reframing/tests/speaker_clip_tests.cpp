// The speaker finder on a generated clip: two copies of one face side by
// side, the left one's mouth moving while a voice speaks in the first half,
// the right one's in the second half.
#include "media/video_frames.h"
#include "reframing/active_speaker.h"
#include "testsupport/reframe_clips.h"

#include <gtest/gtest.h>

#include <numeric>

namespace dedava {
namespace {

double meanScore(const ReframeAnalysis::SpeakingTrack& track, double from, double to) {
  double sum = 0;
  int count = 0;
  for (std::size_t k = 0; k < track.scores.size(); ++k) {
    double time = track.start + k * ReframeAnalysis::SpeakingTrack::step;
    if (time >= from && time < to) {
      sum += track.scores[k];
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}

TEST(SpeakerClip, TheMovingMouthUnderTheVoiceSpeaks) {
  auto clip = testing::twoPersonClip();
  VideoFrameReader reader(clip);
  auto found = ActiveSpeaker::speakingTracks(reader, 0, 6, 0, clip, 0);
  ASSERT_EQ(found.size(), 2u);
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.boxes.front().midX() < b.boxes.front().midX(); });
  const auto& left = found[0];
  const auto& right = found[1];
  EXPECT_LT(left.boxes.front().maxX(), 0.5);
  EXPECT_GT(right.boxes.front().minX(), 0.5);
  for (const auto& track : found) {
    EXPECT_EQ(track.boxes.size(), track.scores.size());
    for (double score : track.scores) {
      EXPECT_GE(score, 0);
      EXPECT_LE(score, 1);
    }
  }
  double leftFirst = meanScore(left, 0, 3), rightFirst = meanScore(right, 0, 3);
  double leftSecond = meanScore(left, 3, 6), rightSecond = meanScore(right, 3, 6);
  EXPECT_GE(leftFirst, 0.6);
  EXPECT_GE(leftFirst - rightFirst, 0.3);
  EXPECT_GE(rightSecond, 0.6);
  EXPECT_GE(rightSecond - leftSecond, 0.3);
}

}  // namespace
}  // namespace dedava
