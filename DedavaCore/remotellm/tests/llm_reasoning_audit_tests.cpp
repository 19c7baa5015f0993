// The reasoning audit's flags, summary and rendered text, on records made here.
#include "remotellm/llm_reasoning_audit.h"

#include "remotellm/tests/openrouter_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using Record = LLMReasoningJournal::Record;
using testing::kHash;
// Serves both as the message in the wrap-up observation and as the text appended to reasoning,
// because the audit recognises the message by comparing the two.
const std::string kWrapUp = "Wrap up now.";

// Builds a record whose character count is given separately from the text, so a short text can
// stand for a long one: the capped record below counts 40. A wrapUpFired of nullopt leaves out the
// observation, which differs from false, where a wrap-up was set up but did not fire.
Record thinking(std::string reasoning, std::int64_t chars, std::optional<bool> wrapUpFired) {
  Record made;
  // A fixed time, as the rendered text is compared character by character.
  made.recordedAt = *parseIso8601("2026-12-14T10:20:30Z");
  made.stage = "clipping";
  made.transportOutcome = "http-response";
  made.wireAttemptIndex = 0;
  made.requestBodySHA256 = kHash;
  made.reasoning = std::move(reasoning);
  made.reasoningChars = chars;
  if (wrapUpFired) made.reasoningWrapUp = ReasoningWrapUpObservation{100, kWrapUp, *wrapUpFired};
  return made;
}

// Derives a line from each record and then the summary from those lines alone, so the lines have
// to be complete before summarize runs.
LLMReasoningAudit::Report reportOf(const std::vector<Record>& records) {
  LLMReasoningAudit::Report report;
  for (const Record& record : records) report.lines.push_back(LLMReasoningAudit::line(record));
  report.summary = LLMReasoningAudit::summarize(report.lines);
  return report;
}

// With no thinking attempts there is no percentage after the capped count, and the speed and
// length lines are missing altogether. The closing sentence is left to the test because it depends
// on the filter.
const std::string kEmptySummary =
    "LLM reasoning audit\n"
    "  wire attempts: 0  thinking: 0\n"
    "  wrap-up fired (capped): 0\n"
    "  ran out of tokens without the wrap-up firing: 0\n"
    "  repeating reasoning tail (read these): 0\n"
    "  decode wall: unmeasured (no server timings in these responses)\n"
    "\n";

TEST(ReasoningAudit, AnEmptyJournalSaysSo) {
  const auto empty = reportOf({});
  EXPECT_EQ(LLMReasoningAudit::render(empty, 600, false, false), kEmptySummary + "No attempts recorded.");
  // The last argument limits the blocks to capped attempts, which changes the sentence even though
  // the journal is just as empty.
  EXPECT_EQ(LLMReasoningAudit::render(empty, 600, false, true), kEmptySummary + "No capped attempts.");
}

TEST(ReasoningAudit, AReportWithEveryKindOfLine) {
  Record measured = thinking("ab", 2, false);
  measured.promptTokens = 10;
  measured.completionTokens = 5;
  // Ending on "length" with a wrap-up that did not fire is what gives this record the
  // RAN-OUT-NO-WRAPUP flag.
  measured.finishReason = "length";
  measured.outcome = "truncated-by-reasoning(2ch)";
  measured.errorDescription = "cut";
  // The last two numbers give 20 tokens in 400 ms, printed as 50.0 tok/s. The 0.4 seconds are
  // rounded to the "0s" of the decode wall.
  measured.timings = Record::Timings{10, 5, 20, 400};
  Record unmeasured = thinking("abcde", 5, std::nullopt);
  // Without an attempt index the block shows "g0a-" in place of "g0a0".
  unmeasured.wireAttemptIndex = std::nullopt;
  unmeasured.label = "pass 1";
  // This also ends on "length", but the record has no wrap-up observation. It is therefore not
  // flagged, and the summary's count of such lines stays at 1.
  unmeasured.finishReason = "length";
  Record capped = thinking("thinking hard.\n\n" + kWrapUp, 40, true);
  // Has no reasoning, so it counts as a wire attempt but not as thinking. That makes the capped
  // share 1 of 3, or 33%, instead of 1 of 4.
  Record answerOnly = thinking("", 0, std::nullopt);
  answerOnly.answer = "{}";
  answerOnly.answerChars = 2;
  const auto report = reportOf({measured, unmeasured, capped, answerOnly});
  const std::string expected =
      "LLM reasoning audit\n"
      "  wire attempts: 4  thinking: 3\n"
      "  wrap-up fired (capped): 1 (33% of thinking)\n"
      "  ran out of tokens without the wrap-up firing: 1\n"
      "  repeating reasoning tail (read these): 0\n"
      "  decode wall: 0s\n"
      "  decode speed on this machine (median): 50.0 tok/s\n"
      "  reasoning chars, median: capped 40  uncapped 4\n"  // 2 and 5 give 3.5
      "\n"
      "#1 2026-12-14T10:20:30Z clipping g0a0 01234567\n"
      "   prompt=10 completion=5 finish=length outcome=truncated-by-reasoning(2ch) reasoning=2ch answer=0ch budget=100 "
      "decode=0s (50.0 tok/s)\n"
      "   RAN-OUT-NO-WRAPUP  error: cut\n"
      "   reasoning tail:\n"
      "      ab\n"
      "\n"
      "#2 2026-12-14T10:20:30Z clipping \u00B7 pass 1 g0a- 01234567\n"
      "   prompt=? completion=? finish=length outcome=? reasoning=5ch answer=0ch\n"
      "   reasoning tail:\n"
      "      \u2026cde\n"
      "\n"
      "#3 2026-12-14T10:20:30Z clipping g0a0 01234567\n"
      "   prompt=? completion=? finish=? outcome=? reasoning=40ch answer=0ch budget=100\n"
      "   CAPPED\n"
      "   reasoning tail (the budget cut it off here):\n"
      "      \u2026rd.\n"
      "\n"
      "#4 2026-12-14T10:20:30Z clipping g0a0 01234567\n"
      "   prompt=? completion=? finish=? outcome=? reasoning=0ch answer=2ch\n";
  // With a tail of 3 characters "ab" fits and is shown whole, while "abcde" becomes an ellipsis
  // and "cde". The capped text loses the wrap-up message and the line feeds before it first, so
  // its tail is "rd." and not the end of the message.
  EXPECT_EQ(LLMReasoningAudit::render(report, 3, false, false), expected);

  // Only the capped block, numbered from 1, the summary still of all; the whole reasoning.
  const std::string cappedOnly = LLMReasoningAudit::render(report, 3, true, true);
  EXPECT_TRUE(cappedOnly.ends_with("#1 2026-12-14T10:20:30Z clipping g0a0 01234567\n"
                                   "   prompt=? completion=? finish=? outcome=? reasoning=40ch answer=0ch budget=100\n"
                                   "   CAPPED\n"
                                   "   reasoning (the budget cut it off here):\n"
                                   "      thinking hard.\n"))
      << cappedOnly;
  EXPECT_NE(cappedOnly.find("  wire attempts: 4  thinking: 3\n"), std::string::npos);
  // A tail of 0 shows only the ellipsis.
  EXPECT_NE(LLMReasoningAudit::render(report, 0, false, false).find("   reasoning tail:\n      \u2026\n"),
            std::string::npos);
}

TEST(ReasoningAudit, WithEveryThinkingLineCappedNoLengthLineIsPrinted) {
  // Both records fired, with counts of 1 and 3. The capped median is their mean, 2, and there is
  // no uncapped one.
  const auto report = reportOf({thinking("a", 1, true), thinking("b", 3, true)});
  EXPECT_EQ(report.summary.reasoningCharsCappedMedian, 2);
  EXPECT_EQ(report.summary.reasoningCharsUncappedMedian, std::nullopt);
  const std::string text = LLMReasoningAudit::render(report, 10, false, true);
  // The length line compares the two medians, so it is left out when one of them is missing.
  EXPECT_EQ(text.find("reasoning chars"), std::string::npos);
  EXPECT_NE(text.find("  wrap-up fired (capped): 2 (100% of thinking)\n"), std::string::npos);
}

TEST(ReasoningAudit, TheFiredWrapUpMessageIsNotPartOfTheModelsTail) {
  // Eight copies of an eight-letter group after a short start, so the text ends in 64 repeating
  // characters.
  const std::string loop = "Hmm. " + [] {
    std::string repeated;
    for (int i = 0; i < 8; ++i) repeated += "abcdefgh";
    return repeated;
  }();
  struct Case {
    std::string name;
    Record record;
    std::string ownTail;
    bool tailRepeats;
  };
  // The first two cases differ in whether the wrap-up fired, apart from a final line feed. Fired,
  // the message and the line breaks around it are removed and the loop shows. Unfired, the message
  // counts as the model's own words and hides the loop. In the third case the wrap-up fired but
  // the text does not end with its message, so nothing is removed.
  const std::vector<Case> cases{
      {"fired, message removed", thinking(loop + "\n" + kWrapUp + "\n", 70, true), loop, true},
      {"unfired, message kept", thinking(loop + "\n" + kWrapUp, 70, false), loop + "\n" + kWrapUp, false},
      {"fired, ending otherwise", thinking(loop + " and more", 70, true), loop + " and more", false},
      {"no reasoning", thinking("", 0, true), "", false},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(LLMReasoningAudit::modelsOwnTail(testCase.record), testCase.ownTail);
    // The repetition flag follows the model's own tail and not the raw reasoning, which in the
    // first case ends with the wrap-up message.
    EXPECT_EQ(LLMReasoningAudit::line(testCase.record).tailRepeats, testCase.tailRepeats);
  }
  // Ran out without the wrap-up only with reasoning, an unfired wrap-up and "length".
  Record ranOut = thinking("x", 1, false);
  ranOut.finishReason = "length";
  EXPECT_TRUE(LLMReasoningAudit::line(ranOut).ranOutWithoutWrapUp);
  // Only the finish reason changes, so the flag has to depend on it.
  ranOut.finishReason = "stop";
  EXPECT_FALSE(LLMReasoningAudit::line(ranOut).ranOutWithoutWrapUp);
  Record noWrapUp = thinking("x", 1, std::nullopt);
  noWrapUp.finishReason = "length";
  EXPECT_FALSE(LLMReasoningAudit::line(noWrapUp).ranOutWithoutWrapUp);
  EXPECT_FALSE(LLMReasoningAudit::line(noWrapUp).capped);
}

TEST(ReasoningAudit, DurationsMediansAndIndentation) {
  // The unit changes at 90 of the smaller one: 90 seconds is already 1.5 minutes, and 5400
  // seconds, which is 90 minutes, is 1.50 hours.
  EXPECT_EQ(LLMReasoningAudit::duration(89), "89s");
  EXPECT_EQ(LLMReasoningAudit::duration(90), "1.5min");
  EXPECT_EQ(LLMReasoningAudit::duration(5400), "1.50h");
  EXPECT_EQ(LLMReasoningAudit::median({}), std::nullopt);
  // The input need not be sorted. An even count gives the mean of the middle two, (2 + 5) / 2 =
  // 3.5, and an odd one the middle value, 4 out of 1, 4 and 9.
  EXPECT_EQ(LLMReasoningAudit::median({5, 2}), 3.5);
  EXPECT_EQ(LLMReasoningAudit::median({9, 1, 4}), 4);
  // Empty lines are indented as well, so they come out as six spaces.
  EXPECT_EQ(LLMReasoningAudit::indent("a\n\nb"), "      a\n      \n      b");
}

}  // namespace
}  // namespace dedava
