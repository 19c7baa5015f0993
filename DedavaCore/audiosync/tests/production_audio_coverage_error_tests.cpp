/*
 * Checks when a recording fails to cover an exported clip, and the exact message the user then
 * gets. A table drives the check with clip ranges, offsets and recorder lengths, and a second test
 * covers the limits the constructor puts on its values.
 */
#include "audiosync/production_audio_coverage_error.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

// Starts with a space because it is appended to a finished sentence.
constexpr const char* kAdvice =
    " Trim the clip to where the recording runs, or use the camera's own audio for this video. Nothing was exported.";

TEST(ProductionAudioCoverageError, Check) {
  struct Case {
    double start, end, offset, recorderDuration;
    // No value means no error is expected. An empty string means an error is expected but its text
    // isn't compared.
    std::optional<std::string> message;
    double head = 0, tail = 0, cut = 0;
  };
  // The recording runs from -offset to recorderDuration - offset in video time. In the third case
  // that is 10.5 to 19.5, which leaves 0.5 s bare at each end of the clip from 10 to 20. Where the
  // recorder starts at 8, after the clip from 0 to 5 is over, the head is limited to the clip's 5
  // s. A gap of 0.03 s is tolerated, one of 0.05 s is reported.
  const Case cases[] = {
      // A recorder that starts at video time 10.5 s under a clip from 10 s to 20 s.
      {10, 20, -10.5, 100,
       std::string("zoom.wav, the recording this video is heard through, starts 0.5 s after the clip begins, "
                   "so that part of the clip would be silent.") + kAdvice,
       0.5, 0, 10},
      {10, 20, 0, 15,
       std::string("zoom.wav, the recording this video is heard through, ends 5.0 s before the clip ends, "
                   "so that part of the clip would be silent.") + kAdvice,
       0, 5, 10},
      {10, 20, -10.5, 9,
       std::string("zoom.wav, the recording this video is heard through, starts 0.5 s after the clip begins and "
                   "ends 0.5 s before the clip ends, so that part of the clip would be silent.") + kAdvice,
       0.5, 0.5, 10},
      // Wholly before the recorder starts.
      {0, 5, -8, 100,
       std::string("zoom.wav, the recording this video is heard through, doesn't run during this clip, so the clip "
                   "would be silent.") + kAdvice,
       5, 0, 5},
      {10, 20, -10.03, 100, std::nullopt},  // starts 0.03 s late
      {0, 10, -0.03, 10.07, std::nullopt},   // head 0.03, tail 0.04
      {0, 10, -0.05, 100, std::string(), 0.05, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " at " << c.offset);
    auto error = ProductionAudioCoverageError::check(c.start, c.end, c.offset, c.recorderDuration, "zoom.wav");
    ASSERT_EQ(error.has_value(), c.message.has_value());
    if (!error) continue;
    EXPECT_NEAR(error->uncoveredHead(), c.head, 1e-9);
    EXPECT_NEAR(error->uncoveredTail(), c.tail, 1e-9);
    EXPECT_EQ(error->cutDuration(), c.cut);
    EXPECT_EQ(error->recorderName(), "zoom.wav");
    if (!c.message->empty()) {
      EXPECT_EQ(error->what(), *c.message);
    }
  }
}

TEST(ProductionAudioCoverageError, UncoveredStretchesStayWithinTheCut) {
  // The head of 12 is cut to the 4 s clip. Each stretch is limited on its own, so 4 and 3 may add
  // up to more than the cut, and equality compares the limited values.
  ProductionAudioCoverageError error("a.wav", 12, 3, 4);
  EXPECT_EQ(error.uncoveredHead(), 4);
  EXPECT_EQ(error.uncoveredTail(), 3);
  EXPECT_EQ(error, ProductionAudioCoverageError("a.wav", 4, 3, 4));
}

}  // namespace
}  // namespace dedava
