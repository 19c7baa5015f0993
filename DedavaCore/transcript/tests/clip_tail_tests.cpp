/*
 * Checks where a clip ends after its last word. The QuietTail tests build synthetic loudness
 * envelopes of 10 ms frames and look for a pause to end in, while the WordTailPad tests build
 * small transcripts and look at what cuts the fixed pad short. The two meet in the padded end,
 * which QuietTail takes as its upper limit and as its answer when no usable pause is found.
 */
#include "transcript/clip_tail.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

// An envelope over frames 0..1999 (0 to 20 s) at a background level, with
// stretches set to other levels.
struct EnvelopeBuilder {
  LoudnessEnvelope envelope{0, std::vector<float>(2000, -60.0f), std::nullopt};

  // Overwrites every frame, so it has to come before the level calls that shape single stretches.
  EnvelopeBuilder& background(float level) {
    std::fill(envelope.decibels.begin(), envelope.decibels.end(), level);
    return *this;
  }
  // Sets frames first to end - 1. Nothing checks the bounds, so both must stay within the 2000
  // frames.
  EnvelopeBuilder& level(std::int64_t first, std::int64_t end, float decibels) {
    for (std::int64_t frame = first; frame < end; ++frame) envelope.decibels[static_cast<std::size_t>(frame)] = decibels;
    return *this;
  }
};

// The last word runs 11.5 s to 12.0 s; a loud -30 dB stretch follows the
// quiet one so that the stretch has an end.
LoudnessEnvelope wordThenQuiet(std::int64_t quietFrames, float wordLevel = -20, float floorLevel = -60,
                               float quietLevel = -60) {
  EnvelopeBuilder builder;
  builder.background(floorLevel).level(1150, 1200, wordLevel).level(1200, 1200 + quietFrames, quietLevel);
  builder.level(1200 + quietFrames, 1200 + quietFrames + 30, -30);
  return builder.envelope;
}

// The expected end is the earliest of three times: the pause's end less 0.05 s, the pause's start
// plus 0.15 s, and the padded end. Ten quiet frames end at 12.10 and give 12.05; thirty end at
// 12.30, where 12.25 loses to 12.15. Where the word is not loud enough or no pause qualifies, the
// padded end comes back unchanged.
TEST(QuietTailEnd, QuietStretchesAndThresholds) {
  const struct {
    const char* name;
    LoudnessEnvelope envelope;
    double paddedEnd;
    double expected;
  } cases[] = {
      {"ten quiet frames end at the stretch end minus the margin", wordThenQuiet(10), 12.5, 12.05},
      {"thirty quiet frames keep 0.15 s", wordThenQuiet(30), 12.5, 12.15},
      {"never later than the padded end", wordThenQuiet(30), 12.1, 12.1},
      {"word at -40 over a -50 floor is not loud enough", wordThenQuiet(30, -40, -50, -60), 12.5, 12.5},
      {"a level equal to the threshold is not quiet", wordThenQuiet(30, -20, -60, -50), 12.5, 12.5},
      {"no quiet stretch before the padded end", wordThenQuiet(0), 12.3, 12.3},
  };
  for (const auto& entry : cases) {
    const auto result = QuietTail::end(11.5, 12.0, entry.paddedEnd, entry.envelope);
    ASSERT_TRUE(result) << entry.name;
    EXPECT_NEAR(*result, entry.expected, 1e-9) << entry.name;
  }
}

// The 0.15 s counts from the start of the pause that is used, not from the word's end: 12.14 +
// 0.15 = 12.29.
TEST(QuietTailEnd, NineQuietFramesAreSkipped) {
  EnvelopeBuilder builder;
  builder.level(1150, 1200, -20).level(1209, 1214, -30).level(1244, 1300, -30);
  // Frames 1200..1208 quiet (9, skipped), 1214..1243 quiet (30).
  EXPECT_NEAR(*QuietTail::end(11.5, 12.0, 12.6, builder.envelope), 12.29, 1e-9);
}

// Separates "no answer" from "no pause". A word the envelope does not fully cover, or a time that
// is not a number, gives nullopt; the late envelope begins at 11.6 s, after the word's start at
// 11.5 s. A pad of zero length simply returns its own end.
TEST(QuietTailEnd, PaddedEndNotAfterWordAndUncoveredWord) {
  const LoudnessEnvelope envelope = wordThenQuiet(30);
  EXPECT_EQ(QuietTail::end(11.5, 12.0, 12.0, envelope), 12.0);
  EXPECT_EQ(QuietTail::end(25.0, 26.0, 26.5, envelope), std::nullopt);
  const LoudnessEnvelope late(1160, std::vector<float>(100, -20.0f), std::nullopt);
  EXPECT_EQ(QuietTail::end(11.5, 12.0, 12.5, late), std::nullopt);
  EXPECT_EQ(QuietTail::end(NAN, 12.0, 12.5, envelope), std::nullopt);
  // Past the envelope's frames the scan gives up with the padded end.
  const LoudnessEnvelope shortEnvelope(1100, std::vector<float>(100, -20.0f), std::nullopt);
  EXPECT_EQ(QuietTail::end(11.5, 12.0, 12.5, shortEnvelope), 12.5);
}

// The position is the fraction times (count - 1) in the sorted levels, interpolated between
// neighbours. For -100 and 0 at 0.1 that is 0.1 of the way up, -90. An empty list gives the -120
// dB floor.
TEST(QuietTailPercentile, InterpolatesSortedLevels) {
  EXPECT_EQ(QuietTail::percentile({}, 0.1), -120.0f);
  EXPECT_EQ(QuietTail::percentile({-10}, 0.1), -10.0f);
  EXPECT_FLOAT_EQ(QuietTail::percentile({-10, -30, -20}, 0.5), -20.0f);
  EXPECT_FLOAT_EQ(QuietTail::percentile({0, -100}, 0.1), -90.0f);
  EXPECT_FLOAT_EQ(QuietTail::percentile({0, -100, -50}, 1.0), 0.0f);
}

// The words must not be empty, since front and back are read, and they are read before the list is
// moved away.
TranscriptSegment segmentOf(std::int64_t id, std::vector<TranscriptWord> words) {
  TranscriptSegment segment;
  segment.id = id;
  segment.start = words.front().start;
  segment.end = words.back().end;
  segment.text = "text";
  segment.words = std::move(words);
  return segment;
}

// The pause alone would end the clip at 12.15. That stands only if no word counted up to the
// padded end is lost by it; otherwise the whole pad is kept. A word outside the envelope still
// gives nullopt.
TEST(QuietTailClipEnd, KeepsThePaddedEndWhenTheQuietEndDropsAWord) {
  const LoudnessEnvelope envelope = wordThenQuiet(30);
  const Transcript clean({segmentOf(1, {{11.0, 11.5, "so", 1}, {11.5, 12.0, "there", 1}})}, "en", "m");
  EXPECT_NEAR(*QuietTail::clipEnd(11.0, 11.5, 12.0, 12.5, clean, envelope), 12.15, 1e-9);
  // A faint word whose midpoint (12.2) lies between the quiet end and the padded end.
  const Transcript faint({segmentOf(1, {{11.0, 11.5, "so", 1}, {11.5, 12.0, "there", 1}, {12.16, 12.24, "uh", 1}})},
                         "en", "m");
  EXPECT_EQ(QuietTail::clipEnd(11.0, 11.5, 12.0, 12.5, faint, envelope), 12.5);
  EXPECT_EQ(QuietTail::clipEnd(11.0, 25.0, 26.0, 26.5, clean, envelope), std::nullopt);
}

// Unlike segmentOf, the bounds are given separately, and an empty list leaves the segment without
// words instead of with an empty list.
TranscriptSegment plainSegment(std::int64_t id, double start, double end, std::vector<TranscriptWord> words = {}) {
  TranscriptSegment segment;
  segment.id = id;
  segment.start = start;
  segment.end = end;
  segment.text = "text";
  if (!words.empty()) segment.words = std::move(words);
  return segment;
}

TEST(WordTailPad, DigestComponent) {
  EXPECT_EQ(WordTailPad::digestComponent(), "tail-pad:0.500;unread-clamp-f32;played-words");
}

// The pad adds 0.5 s, is cut by the barrier and by the recording's end, and never goes below the
// word's own end: a barrier at 9.0 or a recording of 5 s still gives 10.
TEST(WordTailPad, PaddedEndRule) {
  EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(10, std::nullopt, 100), 10.5);
  EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(10, 10.2, 100), 10.2);
  EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(10, std::nullopt, 10.3), 10.3);
  EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(10, 9.0, 100), 10);
  EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(10, std::nullopt, 5), 10);
}

TEST(WordTailPad, StopsAtNextSegmentAndRecordingEnd) {
  const Transcript transcript({plainSegment(1, 8, 10, {{8, 10, "one", 1}}), plainSegment(2, 10.2, 12, {{10.2, 12, "two", 1}})},
                              "en", "m");
  EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(10, transcript, 60), 10.2);
  EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(12, transcript, 12.3), 12.3);
}

TEST(WordTailPad, UnheardWordInTheSameSegmentIsABarrier) {
  const Transcript transcript({plainSegment(1, 8, 11, {{8, 10, "one", 1}, {10.3, 11, "two", 1}})}, "en", "m");
  EXPECT_EQ(WordTailPad::padBarrier(10, transcript), 10.3);
  // Once the word's instant (10.65) is heard it no longer stops the pad.
  EXPECT_EQ(WordTailPad::padBarrier(10.65, transcript), std::nullopt);
}

// Only a known peak of exactly 0 lets the pad run through the unread range to 10.5. An unknown
// peak is treated like sound and stops it at 10.1.
TEST(WordTailPad, UnreadRangesStopThePadUnlessDigitallySilent) {
  const struct {
    std::optional<float> peak;
    double expected;
  } cases[] = {{0.0f, 10.5}, {0.02f, 10.1}, {std::nullopt, 10.1}};
  for (const auto& entry : cases) {
    TranscriptUnreadRange unread{10.1, 11, "test.criterion", 1, entry.peak};
    TranscriptCoverage coverage = TranscriptCoverage::make(60, {}, {}, std::vector{unread});
    const Transcript transcript({plainSegment(1, 8, 10, {{8, 10, "one", 1}})}, "en", "m", std::nullopt, coverage);
    EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(10, transcript, 60), entry.expected);
  }
}

// Near 100, neighbouring 32-bit floats are about 0.000008 apart, so 100.0000001 and 100.0 become
// equal and the second segment counts as starting at the word's end. Compared as doubles it would
// start before that end and be missed as a barrier. The padded end still does not fall back to
// 100.0.
TEST(WordTailPad, StartsCompareAs32BitFloats) {
  const double wordEnd = 100.0000001;
  const Transcript transcript({plainSegment(1, 99, 100.0000001, {{99, 100.0000001, "one", 1}}),
                               plainSegment(2, 100.0, 100.5, {{100.0, 100.5, "two", 1}})},
                              "en", "m");
  EXPECT_EQ(WordTailPad::padBarrier(wordEnd, transcript), 100.0);
  EXPECT_DOUBLE_EQ(WordTailPad::paddedEnd(wordEnd, transcript, 200), wordEnd);
}

}  // namespace
}  // namespace dedava
