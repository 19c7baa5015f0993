// Shot cuts: the cut rule on score tables, the small frame, and the whole
// detector on generated clips with hard cuts and with a slow zoom.
#include "reframing/shot_detector.h"

#include "foundation/cancellation.h"
#include "media/video_frames.h"
#include "testsupport/reframe_clips.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace dedava {
namespace {

using namespace ShotDetector;

// Frames lie 0.1 s apart, so a cut on frame k is expected at k / 10 seconds.
std::vector<double> frameTimes(int count) {
  std::vector<double> times;
  for (int k = 0; k < count; ++k) times.push_back(k * 0.1);
  return times;
}

// A run of scores above 0.5 gives one cut, on the frame after its middle: for 10 to 13 the middle
// rounds down to 11 and the cut is 12. A run on the last frame, 19, would point to 20 and is held
// at 19. Cuts before 0.5 s go, and of two that are 0.3 s apart only the stronger stays.
TEST(ShotCuts, FollowTheCutRule) {
  struct Case {
    const char* name;
    std::vector<float> scores;
    std::vector<double> expected;
  };
  // Unlisted frames get 0.1, well under the threshold, so only the listed ones can form a run.
  auto withRun = [](int count, std::vector<std::pair<int, float>> high) {
    std::vector<float> scores(count, 0.1f);
    for (auto [index, value] : high) scores[index] = value;
    return scores;
  };
  std::vector<Case> cases = {
      {"one frame above 0.5 cuts on the next frame", withRun(20, {{7, 0.9f}}), {0.8}},
      {"a run of 10 to 13 cuts at 12", withRun(20, {{10, 0.9f}, {11, 0.9f}, {12, 0.9f}, {13, 0.9f}}), {1.2}},
      {"a run on the last frame stays there", withRun(20, {{19, 0.9f}}), {1.9}},
      {"a run over all ten frames cuts at 5", std::vector<float>(10, 0.9f), {0.5}},
      {"exactly 0.5 is no cut", withRun(20, {{7, 0.5f}}), {}},
      {"a cut at 0.4 s is dropped", withRun(20, {{3, 0.9f}}), {}},
      {"a cut at 0.5 s is kept", withRun(20, {{4, 0.9f}}), {0.5}},
      {"the stronger of two close cuts wins", withRun(30, {{7, 0.7f}, {10, 0.9f}}), {1.1}},
      {"the earlier of two equal close cuts wins", withRun(30, {{7, 0.8f}, {10, 0.8f}}), {0.8}},
      {"the weaker later cut is dropped", withRun(30, {{7, 0.9f}, {10, 0.7f}}), {0.8}},
      {"distant cuts are both kept", withRun(30, {{7, 0.9f}, {20, 0.7f}}), {0.8, 2.1}},
  };
  for (const auto& c : cases) {
    auto found = cuts(frameTimes(static_cast<int>(c.scores.size())), c.scores);
    // The loop below indexes both lists by the same k, so a different count has to end the test
    // here.
    ASSERT_EQ(found.size(), c.expected.size()) << c.name;
    for (std::size_t k = 0; k < found.size(); ++k) EXPECT_NEAR(found[k], c.expected[k], 1e-9) << c.name;
  }
  // Only the common prefix of the two lists counts.
  EXPECT_EQ(cuts(frameTimes(8), withRun(20, {{9, 0.9f}})), std::vector<double>{});
  // Eight scores leave frames 0 to 7. The run on 6 cuts on 7, the last frame that has both a time
  // and a score.
  auto prefix = cuts(frameTimes(20), withRun(8, {{6, 0.9f}}));
  ASSERT_EQ(prefix.size(), 1u);
  EXPECT_NEAR(prefix[0], 0.7, 1e-9);
}

// The reduced picture holds one averaged colour for each block of four by four pixels. Only the
// first block is coloured here, so the block after it must stay black.
TEST(ShotSmallFrames, AverageFourByFourBlocksAndRefuseSmallPictures) {
  VideoFrame frame{192, 108, std::vector<std::uint8_t>(192 * 108 * 4, 0)};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* pixel = &frame.bgra[(y * 192 + x) * 4];
      pixel[0] = 10;                            // blue
      pixel[1] = 20;                            // green
      pixel[2] = static_cast<std::uint8_t>(x);  // red 0..3, mean 1.5 rounds to 2
    }
  }
  SmallFrame reduced = small(frame);
  // The input bytes run blue, green, red, but the small frame stores red first: 2, 20, 10.
  EXPECT_EQ(reduced[0], 2);
  EXPECT_EQ(reduced[1], 20);
  EXPECT_EQ(reduced[2], 10);
  EXPECT_EQ(reduced[3], 0);
  // The picture is filled with 200 and still comes out all zero, so a picture that is too small
  // gives a black frame and not an error.
  VideoFrame tiny{100, 50, std::vector<std::uint8_t>(100 * 50 * 4, 200)};
  SmallFrame empty = small(tiny);
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](std::uint8_t v) { return v == 0; }));

  // The histogram is scaled to length 1, so the dot product of two of them is directly their
  // cosine similarity.
  Histogram bins = histogram(reduced);
  double length = 0;
  for (float v : bins) length += v * static_cast<double>(v);
  EXPECT_NEAR(std::sqrt(length), 1.0, 1e-6);
}

TEST(ShotScorerSource, KeepsAFailedLoadForEveryLaterCall) {
  // The counter proves that the second attempt gets the stored error again: two calls, one load. A
  // retry has to come from a new ScorerSource.
  std::atomic<int> loads = 0;
  ScorerSource failing([&]() -> WindowScorer {
    ++loads;
    throw DetectError::model("its model is missing from the app");
  });
  std::vector<SmallFrame> frames(3);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      scoreFrames(frames, failing);
      FAIL() << "a scorer that cannot load scored frames";
    } catch (const DetectError& error) {
      EXPECT_EQ(error.kind(), DetectError::Kind::model);
      EXPECT_STREQ(error.what(), "Couldn't run the shot finder: its model is missing from the app");
    }
  }
  EXPECT_EQ(loads, 1);
  // This scorer loads but answers with 99 scores. A wrong count is treated as no answer at all,
  // not cut or filled up.
  ScorerSource mute([] { return WindowScorer([](auto&, auto&) { return std::vector<float>(99, 0.0f); }); });
  // The inner catch checks the message and throws on, so that the outer macro can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          scoreFrames(frames, mute);
        } catch (const DetectError& error) {
          EXPECT_STREQ(error.what(), "Couldn't run the shot finder: it gave no answer");
          throw;
        }
      },
      DetectError);
}

TEST(ShotDetection, FindsEveryHardCutWithinAFrameAndNothingElse) {
  std::vector<double> progress;
  auto reading = read(testing::shotsClip(), 0, std::nullopt, [&](double f) { progress.push_back(f); });
  ASSERT_EQ(reading.times.size(), 250u);
  ASSERT_EQ(reading.scores.size(), 250u);
  auto found = cuts(reading.times, reading.scores);
  std::vector<double> expected = {2, 4, 6, 8};
  ASSERT_EQ(found.size(), expected.size()) << ::testing::PrintToString(found);
  // 0.041 is just over one frame of 0.04 s, which leaves room for a cut one frame off but not two.
  for (std::size_t k = 0; k < found.size(); ++k) EXPECT_NEAR(found[k], expected[k], 0.041) << k;
  ASSERT_FALSE(progress.empty());
  // Progress may repeat a value but must not fall back, and it need not reach 1 exactly.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 1.0);
  EXPECT_GT(progress.back(), 0.95);
}

TEST(ShotDetection, ASlowZoomIsOneShot) {
  // zoompan makes 150 frames out of one input frame, and the output stops at 150, so a single
  // still is enlarged from 1 to about 1.6 over six seconds.
  auto zoom = testing::testMedia("shots-zoom.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1",
                                                    "-vf", "zoompan=z='1+0.004*on':d=150:s=320x180:fps=25,format=yuv420p",
                                                    "-frames:v", "150", "-c:v", "libx264"});
  auto reading = read(zoom, 0, std::nullopt);
  EXPECT_EQ(reading.times.size(), 150u);
  EXPECT_EQ(cuts(reading.times, reading.scores), std::vector<double>{});
  // This is stricter than finding no cuts, since a high score in the first moments would be
  // dropped by the cut rule and go unnoticed.
  EXPECT_LT(*std::max_element(reading.scores.begin(), reading.scores.end()), 0.5f);
}

TEST(ShotDetection, AShortSpanGetsATimeAndScoreForEveryFrame) {
  // Times count from the start of the span, not of the file: 0.4 s at 25 frames a second is ten
  // frames, from 0 to 9 × 0.04 = 0.36.
  auto reading = read(testing::shotsClip(), 1.0, 0.4);
  ASSERT_EQ(reading.times.size(), 10u);
  EXPECT_EQ(reading.scores.size(), 10u);
  EXPECT_NEAR(reading.times.front(), 0, 1e-6);
  EXPECT_NEAR(reading.times.back(), 0.36, 1e-6);
}

TEST(ShotDetection, ReportsAMissingPictureAndCancellation) {
  auto sound = testing::testMedia("shots-sound.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
  try {
    read(sound, 0, std::nullopt);
    FAIL() << "a file without picture was read";
  } catch (const DetectError& error) {
    EXPECT_EQ(error.kind(), DetectError::Kind::noVideoTrack);
    EXPECT_STREQ(error.what(), "The clip has no picture to find shots in.");
  }
  std::stop_source stop;
  // The stop is requested before the call, so reading has to look at the token itself. The empty
  // braces show that a missing progress callback is accepted.
  stop.request_stop();
  EXPECT_THROW(read(testing::shotsClip(), 0, std::nullopt, {}, stop.get_token()), CancelledError);
}

}  // namespace
}  // namespace dedava
