/*
 * Checks the bookkeeping of which parts of a recording are covered by transcript text. Raw ranges
 * are clipped to the recording, sorted and joined; coverage built from segments then derives the
 * covered time and the gaps from them. The same clean-up runs again when stored JSON is read, so
 * ranges in memory keep one normal form. Optional parts stay absent through encoding and decoding
 * and do not turn into empty lists.
 */
#include "foundation/json_codec.h"
#include "transcript/transcript.h"

#include "testsupport/non_finite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dedava {
namespace {

using Ranges = std::vector<TranscriptCoverageRange>;
using testing::inf;
using testing::nan;

TranscriptSegment textSegment(std::int64_t id, double start, double end) { return {id, start, end, "text", {}, {}, {}}; }

// Ranges that overlap or touch become one. In the first case -1..2 is clipped to 0..2, joins
// 1.5..3 and then 3..4, while the empty 5..5 and the NaN range vanish, leaving 0..4. A range with
// an infinite end is dropped and not clipped, a reversed one is dropped as well, and a duration
// that is zero, negative or NaN leaves nothing.
TEST(TranscriptCoverage, UnionTable) {
  struct Case {
    Ranges input;
    double duration;
    Ranges expected;
  };
  const std::vector<Case> cases{
      {{{-1, 2}, {1.5, 3}, {3, 4}, {5, 5}, {6, nan}}, 10, {{0, 4}}},
      {{{0, 1}, {2, 3}}, 10, {{0, 1}, {2, 3}}},
      {{{0, 1}, {1, 2}}, 10, {{0, 2}}},
      {{{2, 3}, {0, 1}}, 10, {{0, 1}, {2, 3}}},
      {{{0, 5}, {1, 2}}, 10, {{0, 5}}},
      {{{8, 12}, {11, 13}}, 10, {{8, 10}}},
      {{{-inf, 1}, {2, inf}}, 10, {}},
      {{{3, 1}}, 10, {}},
      {{{0, 1}}, 0, {}},
      {{{0, 1}}, -5, {}},
      {{{0, 1}}, nan, {}},
      {{}, 10, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(TranscriptCoverage::unionOf(cases[i].input, cases[i].duration), cases[i].expected) << "case " << i;
  }
}

TEST(TranscriptCoverage, BoundedUnreadRangesKeepFieldsAndNeverMerge) {
  std::vector<TranscriptUnreadRange> input{
      {2, 4, "nemotron.repetition", 2, 0.5f},
      {-2, 1, "nemotron.unaligned", 3, 0.25f},
      {1, 3, "nemotron.outputCap", 1, {}},
      {6, 7, "nemotron.endedEarly", 1, {}},
      {2, 3, "nemotron.skippedSpeech", 1, {}},
  };
  auto bounded = TranscriptCoverage::bounded(input, 5);
  std::vector<TranscriptUnreadRange> expected{
      {0, 1, "nemotron.unaligned", 3, 0.25f},
      {1, 3, "nemotron.outputCap", 1, {}},
      {2, 3, "nemotron.skippedSpeech", 1, {}},
      {2, 4, "nemotron.repetition", 2, 0.5f},
  };
  EXPECT_EQ(bounded, expected);
}

TEST(TranscriptCoverage, ConstructionFromSegments) {
  auto one = TranscriptCoverage::make(3, {textSegment(0, 1, 2)}, {});
  EXPECT_EQ(one.coveredDuration, 1);
  EXPECT_EQ(one.uncoveredRanges, (Ranges{{0, 1}, {2, 3}}));
  ASSERT_TRUE(one.coveredProportion());
  EXPECT_DOUBLE_EQ(*one.coveredProportion(), 1.0 / 3.0);

  auto overlapping = TranscriptCoverage::make(10, {textSegment(0, 0, 4), textSegment(1, 2, 6)}, {});
  // The overlap from 2 to 4 is counted once: 6 s covered, not 4 + 4 = 8.
  EXPECT_EQ(overlapping.coveredDuration, 6);
  EXPECT_EQ(overlapping.uncoveredRanges, (Ranges{{6, 10}}));

  auto none = TranscriptCoverage::make(5, {}, {});
  EXPECT_EQ(none.coveredDuration, 0);
  EXPECT_EQ(none.uncoveredRanges, (Ranges{{0, 5}}));

  for (double duration : {0.0, -1.0}) {
    auto empty = TranscriptCoverage::make(duration, {}, {});
    EXPECT_TRUE(empty.uncoveredRanges.empty());
    // A proportion of an empty recording would divide by zero, so there is no value at all.
    EXPECT_FALSE(empty.coveredProportion());
  }

  auto overrun = TranscriptCoverage::make(10, {textSegment(0, 8, 12)}, {{9, 11}, {1, 2}});
  EXPECT_EQ(overrun.coveredDuration, 2);
  // The stretch 1..2 was reported as free of speech but still counts as uncovered; the two lists
  // are kept independently.
  EXPECT_EQ(overrun.uncoveredRanges, (Ranges{{0, 8}}));
  EXPECT_EQ(overrun.modelReportedNoSpeechRanges, (Ranges{{1, 2}, {9, 10}}));
  EXPECT_FALSE(overrun.unreadRanges);
  EXPECT_FALSE(overrun.detectedSpeech);
}

TEST(TranscriptCoverage, DigitalSilence) {
  TranscriptUnreadRange range{0, 1, "nemotron.unaligned", 1, {}};
  // Without a measured peak, silence cannot be claimed.
  EXPECT_FALSE(range.isDigitallySilent());
  range.peakAbsoluteAmplitude = 0.0f;
  EXPECT_TRUE(range.isDigitallySilent());
  // Negative zero compares equal to zero, so it counts as silence, while the tiny peak of 1e-6
  // below does not.
  range.peakAbsoluteAmplitude = -0.0f;
  EXPECT_TRUE(range.isDigitallySilent());
  range.peakAbsoluteAmplitude = 1e-6f;
  EXPECT_FALSE(range.isDigitallySilent());
}

TEST(TranscriptCoverage, ReadingNormalisesRangesButKeepsCoveredDuration) {
  Json stored = parseJson(R"({
    "sourceDuration": 10, "coveredDuration": 123.5,
    "uncoveredRanges": [{"start": 4, "end": 12}, {"start": 0, "end": 2}, {"start": 1, "end": 3}],
    "modelReportedNoSpeechRanges": [],
    "unreadRanges": [{"start": 5, "end": 6, "criterion": "b", "attemptCount": 1},
                     {"start": -1, "end": 1, "criterion": "a", "attemptCount": 2, "peakAbsoluteAmplitude": 0.1}],
    "detectedSpeech": {"detector": "silero-vad", "segmentation": "s", "audioDuration": 5,
                       "ranges": [{"start": 4, "end": 9}, {"start": 0, "end": 1}]},
    "somethingNew": true
  })");
  auto coverage = decodeJson<TranscriptCoverage>(stored);
  // The stored figure is kept as it stands, even though it exceeds the source duration and does
  // not match the ranges. Just the ranges are put in order.
  EXPECT_EQ(coverage.coveredDuration, 123.5);
  EXPECT_EQ(coverage.uncoveredRanges, (Ranges{{0, 3}, {4, 10}}));
  ASSERT_TRUE(coverage.unreadRanges);
  ASSERT_EQ(coverage.unreadRanges->size(), 2u);
  // Stored second and starting at -1, this range comes out first and clipped to 0.
  EXPECT_EQ((*coverage.unreadRanges)[0], (TranscriptUnreadRange{0, 1, "a", 2, 0.1f}));
  ASSERT_TRUE(coverage.detectedSpeech);
  // Detected speech is clipped to its own audioDuration of 5, not to the source duration of 10, so
  // 4..9 becomes 4..5.
  EXPECT_EQ(coverage.detectedSpeech->ranges, (Ranges{{0, 1}, {4, 5}}));
}

TEST(TranscriptCoverage, AbsentOptionalsAreLeftOutAndRoundTrip) {
  auto coverage = TranscriptCoverage::make(5, {textSegment(0, 1, 2)}, {});
  Json encoded = coverage.toJson();
  EXPECT_FALSE(encoded.contains("unreadRanges"));
  EXPECT_FALSE(encoded.contains("detectedSpeech"));
  EXPECT_EQ(decodeJson<TranscriptCoverage>(encoded), coverage);

  auto full = TranscriptCoverage::make(5, {textSegment(0, 1, 2)}, {{3, 4}},
                                       std::vector<TranscriptUnreadRange>{{2, 3, "nemotron.repetition", 2, 0.123456f}},
                                       TranscriptDetectedSpeech::make("silero-vad", "settings", 5, {{1, 2.5}}));
  // Going through text also tests number formatting: the float peak 0.123456 must come back as the
  // same float for the two to be equal.
  auto reread = decodeJson<TranscriptCoverage>(parseJson(dumpJsonCompact(full.toJson())));
  EXPECT_EQ(reread, full);
  // Equal values must have equal hashes, or lookups in hashed containers would miss.
  EXPECT_EQ(hashValue(reread), hashValue(full));
}

TEST(TranscriptCoverage, NonFiniteTimeCannotBeEncoded) {
  TranscriptCoverage coverage = TranscriptCoverage::make(5, {}, {});
  // Set after construction, so the check has to happen in toJson itself.
  coverage.coveredDuration = nan;
  EXPECT_THROW(coverage.toJson(), JsonEncodeError);
}

TEST(TranscriptCoverage, MissingRequiredKeyNamesTheField) {
  try {
    decodeJson<TranscriptCoverage>(parseJson(R"({"sourceDuration": 1, "uncoveredRanges": [],
                                                "modelReportedNoSpeechRanges": []})"),
                                   JsonPath("coverage"));
    // Reached if nothing is thrown. An exception of another type is not caught here and fails the
    // test as well.
    FAIL() << "decoding should fail";
  } catch (const JsonDecodeError& error) {
    // The path starts with the name passed in as root, so the message points to the field inside
    // the enclosing document.
    EXPECT_EQ(error.path(), "coverage.coveredDuration");
  }
}

}  // namespace
}  // namespace dedava
