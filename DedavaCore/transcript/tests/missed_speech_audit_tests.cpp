#include "transcript/missed_speech_audit.h"

#include "transcript/transcript.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Ranges = std::vector<TranscriptCoverageRange>;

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

TEST(MissedSpeechAudit, CompareReportsBothDirections) {
  std::vector<TranscriptSegment> segments{{1, 1, 4, "a", {}, {}, {}}, {2, 8, 12, "b", {}, {}, {}}};
  auto report = MissedSpeechAudit::compare({{0, 2}, {3, 6}, {5, 7}}, segments, 10);
  EXPECT_EQ(report.missedSpeechRanges, (Ranges{{0, 1}, {4, 7}}));
  EXPECT_EQ(report.unsupportedTranscriptRanges, (Ranges{{2, 3}, {8, 10}}));
  EXPECT_EQ(report.detectedSpeechDuration, 6);
  EXPECT_EQ(report.transcribedDuration, 5);
  EXPECT_EQ(report.sourceDuration, 10);
  EXPECT_EQ(report.missedSpeechDuration(), 4);
  EXPECT_EQ(report.missedSpeechDuration(2.0), 3);
  EXPECT_DOUBLE_EQ(*report.missedSpeechProportion(), 4.0 / 6.0);
  EXPECT_FALSE(MissedSpeechAudit::compare({}, segments, 10).missedSpeechProportion());
}

}  // namespace
}  // namespace dedava
