/*
 * Checks the figures and sentences that report on a reading: how long an answer to expect, why a
 * reading is unfinished, and what the current activity is. The explanations are tested by two
 * routes, from a whole record and from an UnfinishedReading filled in by hand, which allows
 * combinations that a record would not produce. Texts are compared in full, including singular and
 * plural forms.
 */
#include "clipfinding/reader_progress.h"

#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using Kind = TranscriptReader::RequestRecord::Kind;

TEST(ReaderProgressTest, ExpectedAnswerTokensFollowTheRequestKind) {
  // Discovery, format retry and correction share one formula: a correction with 4000 input tokens
  // gives 1800 + 2000 = 3800, while 1000 would give 2450 and is cut to 1000. The two checks go by
  // the number of clips, 1500 for one and 3000 for four. The input limit does not apply to them,
  // as the last row has an input of 0 and still expects 3000.
  const struct {
    Kind kind;
    std::int64_t clips;
    std::int64_t inputTokens;
    std::int64_t expected;
  } cases[] = {
      {Kind::discovery, 0, 10000, 6500},                                           // 45 % of the input plus 2000
      {Kind::discovery, 0, 1000, 1000},                                            // never more than the input
      {Kind::discovery, 0, 0, 1},                                                  // at least one
      {Kind::formatRetry, 0, 10001, 6500},                                         // the division truncates
      {Kind::correction, 0, 4000, 3800},    {Kind::openingCheck, 0, 10000, 1500},  // a check of no clip counts as one
      {Kind::openingCheck, 1, 10000, 1500}, {Kind::endingCheck, 4, 0, 3000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DezuzaReaderProgress::expectedAnswerTokens(c.kind, c.clips, c.inputTokens), c.expected)
        << static_cast<int>(c.kind) << " " << c.clips << " " << c.inputTokens;
  }
}

TEST(ReaderProgressTest, CancelledSingleSectionReadingIsExplainedInThreeSentences) {
  TranscriptReader::Record record(Uuid::random(), dedava::testing::sampleServingIdentity());
  // A default-made section has no discovery answer and so counts as unread.
  record.sections.emplace_back();
  record.isCancelled = true;
  EXPECT_EQ(DezuzaReaderProgress::sectionFailureMessage(record),
            "The transcript could not be read (reading was cancelled). No clips are kept. Retry reads it again.");
  record.isCancelled = false;
  // With a second section the message switches from "The transcript" to "2 of 2 parts", and Retry
  // speaks of the unfinished parts. Clearing the flag above changes the reason in parentheses.
  record.sections.emplace_back();
  EXPECT_EQ(DezuzaReaderProgress::sectionFailureMessage(record),
            "2 of 2 parts of the transcript could not be read (reading is unfinished). No clips are kept. Retry reads "
            "the unfinished parts again.");
}

// The explanations of unfinished readings, from what they are made of. The
// first case cannot come from a stored record: a section whose clips still
// await a check there is pending or failed, so two clips awaiting the ending
// check and a single failed part leave a pending part (or a second failed one).
TEST(ReaderProgressTest, UnfinishedReadingsAreExplainedTextForText) {
  using Reading = DezuzaReaderProgress::UnfinishedReading;
  // Five counts of the same type, so a swapped argument would still compile; the order is clips,
  // declined, unresolved, then awaiting the opening and the ending check.
  auto summary = [](std::int64_t clips, std::int64_t declined, std::int64_t unresolved, std::int64_t opening,
                    std::int64_t ending) {
    TranscriptReader::ReadingSummary s;
    s.clips = clips;
    s.declined = declined;
    s.unresolved = unresolved;
    s.awaitingOpeningCheck = opening;
    s.awaitingEndingCheck = ending;
    return s;
  };
  // The numbers in a reading are all parts, parts that could not be read, and parts Retry reads
  // again. The second row has 2 of 5 unread but 0 to read again, so its Retry sentence goes
  // straight to the unresolved proposals.
  const struct {
    Reading reading;
    std::string expected;
  } cases[] = {
      {{5, 1, 1, "no decodable answer", summary(3, 1, 0, 0, 2)},
       "1 of 5 parts of the transcript could not be read (no decodable answer). 3 clips are kept, 1 proposal declined "
       "by the model. Retry reads 1 part again and runs the ending check for the others. 2 clips keep their first "
       "proposed end until the ending check runs."},
      {{5, 2, 0, "reading is unfinished", summary(1, 0, 2, 0, 0)},
       "2 of 5 parts of the transcript could not be read (reading is unfinished). 1 clip is kept, 2 proposals "
       "unresolved. Retry asks the model to correct or decline the unresolved proposals, then checks new clips' starts "
       "and ends."},
      {{3, 1, 1, "no decodable answer", summary(0, 0, 1, 1, 0)},
       "1 of 3 parts of the transcript could not be read (no decodable answer). No clips are kept, 1 proposal "
       "unresolved. Retry reads 1 part again, asks the model to correct or decline the unresolved proposals, then "
       "checks new clips' starts and ends. 1 clip keeps its first proposed start and end until the checks run."},
      {{1, 1, 0, "reading is unfinished", summary(2, 0, 0, 2, 1)},
       "The transcript could not be read (reading is unfinished). 2 clips are kept. Retry runs only the opening and "
       "ending checks again. 2 clips keep their first proposed start and end until the checks run."},
  };
  // Clips awaiting the two checks are not added up: the last row has 2 awaiting the opening and 1
  // the ending check, and reports 2 clips. A clip awaiting its opening check has both start and
  // end called provisional, as the third row shows with no ending check counted.
  for (const auto& c : cases) EXPECT_EQ(DezuzaReaderProgress::sectionFailureMessage(c.reading), c.expected);
}

TEST(ReaderProgressTest, ActivityStaysWithoutANewRequest) {
  TranscriptReader::SectionRecord section;
  // With no activity to follow, none is invented from the section.
  EXPECT_EQ(DezuzaReaderProgress::followed(std::nullopt, section), std::nullopt);
  DezuzaReaderActivity activity;
  // Zero matches a new section that has had no request, so the activity must come back unchanged.
  activity.requests = 0;
  EXPECT_EQ(DezuzaReaderProgress::followed(activity, section), activity);
}

}  // namespace
}  // namespace dedava::dezuza
