/*
 * Checks the interval arithmetic that sets detected speech against transcript segments. Comparing
 * subtracts the two sets of ranges from each other in both directions, giving speech without text
 * and text without speech, and the duration profile then sorts such ranges by length. The expected
 * values are exact, because the inputs are small numbers whose differences carry no rounding.
 */
#include "transcript/missed_speech_audit.h"

#include "transcript/transcript.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Ranges = std::vector<TranscriptCoverageRange>;

// Ranges that merely touch do not cut each other, so {1,2} minus {2,3} stays {1,2}, and equal
// ranges leave nothing rather than an empty range. One removed range can act on several: {0.5,4.5}
// trims the first and last and drops {2,3}.
TEST(MissedSpeechAudit, SubtractionTable) {
  struct Case {
    Ranges from;
    Ranges removing;
    Ranges expected;
  };
  const std::vector<Case> cases{
      {{{0, 10}}, {{2, 3}, {5, 6}}, {{0, 2}, {3, 5}, {6, 10}}},
      {{{0, 10}}, {}, {{0, 10}}},
      {{{0, 2}, {4, 6}}, {{1, 5}}, {{0, 1}, {5, 6}}},
      {{{0, 2}}, {{0, 2}}, {}},
      {{{1, 2}}, {{2, 3}}, {{1, 2}}},
      {{{0, 1}, {2, 3}, {4, 5}}, {{0.5, 4.5}}, {{0, 0.5}, {4.5, 5}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(MissedSpeechAudit::subtracting(cases[i].from, cases[i].removing), cases[i].expected) << "case " << i;
  }
}

// Detected ranges merge to {0,2} and {3,7}, 6 s in all, so the overlap between 5 and 6 counts
// once. The segments, clipped to the 10 s source, are {1,4} and {8,10}, 5 s in all.
TEST(MissedSpeechAudit, CompareReportsBothDirections) {
  std::vector<TranscriptSegment> segments{{1, 1, 4, "a", {}, {}, {}}, {2, 8, 12, "b", {}, {}, {}}};
  auto report = MissedSpeechAudit::compare({{0, 2}, {3, 6}, {5, 7}}, segments, 10);
  EXPECT_EQ(report.missedSpeechRanges, (Ranges{{0, 1}, {4, 7}}));
  EXPECT_EQ(report.unsupportedTranscriptRanges, (Ranges{{2, 3}, {8, 10}}));
  EXPECT_EQ(report.detectedSpeechDuration, 6);
  EXPECT_EQ(report.transcribedDuration, 5);
  EXPECT_EQ(report.sourceDuration, 10);
  EXPECT_EQ(report.missedSpeechDuration(), 4);
  // With a minimum of 2 s the one-second range {0,1} drops out and {4,7} leaves 3 s.
  EXPECT_EQ(report.missedSpeechDuration(2.0), 3);
  EXPECT_DOUBLE_EQ(*report.missedSpeechProportion(), 4.0 / 6.0);
  // Without detected speech there is nothing to divide by, so the proportion is absent instead of
  // 0.
  EXPECT_FALSE(MissedSpeechAudit::compare({}, segments, 10).missedSpeechProportion());
}

TEST(MissedSpeechAudit, CompareEdgeCases) {
  auto segment = [](double start, double end) { return TranscriptSegment{0, start, end, "x", {}, {}, {}}; };
  struct Case {
    const char* name;
    Ranges detected;
    std::vector<TranscriptSegment> segments;
    double sourceDuration;
    Ranges missed;
    Ranges unsupported;
  };
  // In the last row {8,14} is cut to {8,10} and {20,30} disappears, since both pass the 10 s
  // source; the segment becomes {9,10} and {8,9} remains missed.
  const std::vector<Case> cases{
      {"no detected speech", {}, {segment(1, 2), segment(4, 5)}, 10, {}, {{1, 2}, {4, 5}}},
      {"exact cover", {{2, 4}}, {segment(2, 4)}, 10, {}, {}},
      {"touching ranges merge", {{0, 2}, {2, 4}}, {segment(0, 1), segment(1, 4)}, 10, {}, {}},
      {"gaps between segments", {{0, 10}}, {segment(2, 3), segment(5, 6)}, 10, {{0, 2}, {3, 5}, {6, 10}}, {}},
      {"clipped to the source", {{8, 14}, {20, 30}}, {segment(9, 12)}, 10, {{8, 9}}, {}},
  };
  for (const auto& c : cases) {
    auto report = MissedSpeechAudit::compare(c.detected, c.segments, c.sourceDuration);
    EXPECT_EQ(report.missedSpeechRanges, c.missed) << c.name;
    EXPECT_EQ(report.unsupportedTranscriptRanges, c.unsupported) << c.name;
  }
  EXPECT_FALSE(MissedSpeechAudit::compare({}, {segment(1, 2)}, 10).missedSpeechProportion());
  EXPECT_EQ(MissedSpeechAudit::DurationProfile::boundarySlopCeiling, 2);
}

// A bucket holds its lower edge, upper edge, count and total seconds. The lower edge belongs to
// the bucket and the upper does not: 1 s goes to the second, 2 s to the third and 30 s to the
// open-ended last one, where 45 + 30 makes 75.
TEST(MissedSpeechAudit, DurationProfileBuckets) {
  using Profile = MissedSpeechAudit::DurationProfile;
  Profile profile({{0, 0.5}, {10, 11}, {20, 19}, {0, 45}, {50, 51.5}, {60, 62}, {70, 100}});
  const std::vector<Profile::Bucket> expected{
      {0, 1, 2, 0.5},  // 0.5 s and a negative length counted as 0
      {1, 2, 2, 2.5},  // exactly 1 s and 1.5 s
      {2, 5, 1, 2},
      {5, 15, 0, 0},
      {15, 30, 0, 0},
      {30, std::nullopt, 2, 75},
  };
  EXPECT_EQ(profile.buckets, expected);

  // All six buckets exist even without ranges, so code may index them by position.
  Profile empty({});
  ASSERT_EQ(empty.buckets.size(), 6u);
  for (const auto& bucket : empty.buckets) EXPECT_EQ(bucket.count, 0);

  auto report = MissedSpeechAudit::compare({{0, 10}}, {{0, 2, 3, "x", {}, {}, {}}}, 10);
  EXPECT_EQ(report.missedSpeechDurationProfile().buckets[2].count, 1);  // 0-2
  EXPECT_EQ(report.missedSpeechDurationProfile().buckets[3].count, 1);  // 3-10
  EXPECT_EQ(report.unsupportedTranscriptDurationProfile(), Profile({}));
}

}  // namespace
}  // namespace dedava
