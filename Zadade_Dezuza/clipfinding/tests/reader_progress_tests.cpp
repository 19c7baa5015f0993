#include "clipfinding/reader_progress.h"

#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Kind = TranscriptReader::RequestRecord::Kind;

TEST(ReaderProgressTest, ExpectedAnswerTokensFollowTheRequestKind) {
  const struct {
    Kind kind;
    std::int64_t clips;
    std::int64_t inputTokens;
    std::int64_t expected;
  } cases[] = {
      {Kind::discovery, 0, 10000, 6500},   // 45 % of the input plus 2000
      {Kind::discovery, 0, 1000, 1000},    // never more than the input
      {Kind::discovery, 0, 0, 1},          // at least one
      {Kind::formatRetry, 0, 10001, 6500},  // the division truncates
      {Kind::correction, 0, 4000, 3800},
      {Kind::openingCheck, 0, 10000, 1500},  // a check of no clip counts as one
      {Kind::openingCheck, 1, 10000, 1500},
      {Kind::endingCheck, 4, 0, 3000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DezuzaReaderProgress::expectedAnswerTokens(c.kind, c.clips, c.inputTokens), c.expected)
        << static_cast<int>(c.kind) << " " << c.clips << " " << c.inputTokens;
  }
}

TEST(ReaderProgressTest, CancelledSingleSectionReadingIsExplainedInThreeSentences) {
  TranscriptReader::Record record(Uuid::random(), testing::sampleServingIdentity());
  record.sections.emplace_back();
  record.isCancelled = true;
  EXPECT_EQ(DezuzaReaderProgress::sectionFailureMessage(record),
            "The transcript could not be read (reading was cancelled). No clips are kept. Retry reads it again.");
  record.isCancelled = false;
  record.sections.emplace_back();
  EXPECT_EQ(DezuzaReaderProgress::sectionFailureMessage(record),
            "2 of 2 parts of the transcript could not be read (reading is unfinished). No clips are kept. Retry reads "
            "the unfinished parts again.");
}

TEST(ReaderProgressTest, ActivityStaysWithoutANewRequest) {
  TranscriptReader::SectionRecord section;
  EXPECT_EQ(DezuzaReaderProgress::followed(std::nullopt, section), std::nullopt);
  DezuzaReaderActivity activity;
  activity.requests = 0;
  EXPECT_EQ(DezuzaReaderProgress::followed(activity, section), activity);
}

}  // namespace
}  // namespace dedava
