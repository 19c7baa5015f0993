// Cutting a source into sections against a scripted counter, the discovery
// conversation with its accepted excerpts, and the render digest.

#include "clipreader/reader_failures.h"
#include "clipreader/reader_prompts.h"
#include "clipreader/reader_sections.h"
#include "clipreader/tests/reader_fixtures.h"
#include "foundation/params_hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

// How many units a discovery user message owns: the lines between its markers.
std::int64_t ownedUnitLines(const std::string& user) {
  // Counts line feeds from the start of the begin marker to the start of the end marker, less the
  // one that ends the begin marker's own line. For planUnits that is two less one, so 1. A message
  // lacking either marker counts as 0.
  const auto begin = user.find(ownedBeginMarker);
  const auto end = user.find(ownedEndMarker);
  if (begin == std::string::npos || end == std::string::npos) return 0;
  std::int64_t lines = 0;
  for (auto at = begin; at < end; ++at) lines += user[at] == '\n' ? 1 : 0;
  return lines - 1;  // the marker line's own line feed
}

// Counts a request as `tokensPerOwnedUnit` for each owned unit, in a window
// that leaves `allowance` input tokens after the answer and the reserve.
class ScriptedCounter : public LlamaCompleting {
 public:
  // Receives the number of owned units, not the text, so a test can script a size curve such as 3
  // + owned without a tokenizer. It must be set before a count unless failure is set, since
  // calling an empty std::function throws.
  std::function<std::int64_t(std::int64_t owned)> tokens;
  std::int64_t allowance = 10000;
  std::vector<std::int64_t> measured;  // owned units of each count, in order
  // When set, a count throws this before it looks at the request, so measured gains no entry.
  std::optional<LlamaExactPreflightError> failure;

  bool health(const TaskContext&) override { return true; }
  LLMServingIdentity servingIdentity(const TaskContext&) override { throw std::logic_error("not served"); }
  // Cutting needs counts alone, so both completion calls throw, and a cut that asked for an answer
  // would fail its test.
  LlamaCompletionResult complete(const TaskContext&, const LlamaCompletionRequest&) override {
    throw std::logic_error("nothing is sent while cutting");
  }
  LlamaCompletionResult completePreflighted(const TaskContext&, const LlamaExactPreflight&,
                                            const LlamaCompletionRequest&) override {
    throw std::logic_error("nothing is sent while cutting");
  }
  LlamaExactInputCount exactInputTokens(const TaskContext&, const LlamaCompletionRequest& request) override {
    if (failure) throw *failure;
    // These checks run at each count that does not fail first. The measured request must have the
    // discovery shape, a system and a user message plus the answer schema, or its count would
    // describe a different request.
    EXPECT_EQ(request.messages.size(), 2u);
    EXPECT_EQ(request.jsonSchema, answerSchema());
    const auto owned = ownedUnitLines(request.messages.at(1).content);
    // Recorded before tokens runs, so a count whose script throws still leaves its entry.
    measured.push_back(owned);
    const std::int64_t wire = request.maxTokens;
    // The window is built backwards from the allowance: with maxTokens 1000 and an allowance of
    // 2000 it is 2000 + 1000 + 512 = 3512, which leaves 2000 for input once the answer and the 512
    // reserve are taken off.
    return LlamaExactInputCount{tokens(owned), wire, allowance + wire + 512, "body", "scripted"};
  }
};

// Round numbers keep the budgets easy to follow: an input allowance of 2000 less the correction
// reserve of 100 leaves 1900 for a single unit, while the section target of 6000 stops growth in a
// wide window. Zero context seconds add no time around the owned rows.
Parameters cuttingParameters() {
  Parameters parameters;
  parameters.sectionTargetInputTokens = 6000;
  parameters.maximumOwnedUnits = 600;
  parameters.leadingContextSeconds = 0;
  parameters.trailingContextSeconds = 0;
  parameters.completionAllowanceTokens = 1000;
  parameters.correctionReserveTokens = 100;
  return parameters;
}

// The duration grows by three seconds for each unit, plus one, so an empty source still has a
// positive length.
Source unitsSource(std::size_t count) {
  return Source(unitsTranscript(count), {{"host", "Host"}}, 3.0 * static_cast<double>(count) + 1,
                cuttingParameters());
}

std::vector<std::int64_t> ownedCounts(const std::vector<Section>& list) {
  std::vector<std::int64_t> counts;
  // Both ends of the range are inclusive, hence the + 1: rows 0 to 3 are four units.
  for (const auto& section : list) counts.push_back(section.ownedRows.upper - section.ownedRows.lower + 1);
  return counts;
}

// Requires the owned rows to cover 0 to units - 1 in order, without a gap or an overlap, and each
// section to display at least what it owns. For sizes 4, 3 and 3, next moves through 4 and 7 to
// 10, which must equal units.
void expectPartition(const std::vector<Section>& list, std::int64_t units) {
  std::int64_t next = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].index, static_cast<std::int64_t>(i));
    EXPECT_EQ(list[i].ownedRows.lower, next);
    EXPECT_LE(list[i].displayedRows.lower, list[i].ownedRows.lower);
    EXPECT_GE(list[i].displayedRows.upper, list[i].ownedRows.upper);
    next = list[i].ownedRows.upper + 1;
  }
  EXPECT_EQ(next, units);
}

// The expected counts spell out the search. From one unit the size doubles, capped at the units
// left, until a count is over budget; then it is bisected between the last good and the first bad
// size. With 1000 tokens a unit and a target of 6000, sizes 1, 2 and 4 fit, 8 does not, 6 fits and
// 7 does not, so the section takes 6 and the next one starts again at 1.
TEST(TranscriptReaderSections, CutsByExactCounts) {
  const struct {
    const char* name;
    std::size_t units;
    std::int64_t perUnit;
    // Growing past one unit has a tighter budget than a lone unit has. With 2000 here, two units
    // of 800 make 1600 and are refused, although one unit alone may use up to 1900.
    std::int64_t allowance;
    // A run that fits by tokens but holds more units than this is split evenly. Ten units under a
    // bound of 4 need three pieces, so the first takes 4 and is counted again. The remaining 6 are
    // searched afresh and become 3 and 3.
    std::int64_t maximumOwned;
    std::vector<std::int64_t> owned;
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> measured;
  } cases[] = {
      {"one unit is one section after one count", 1, 100, 10000, 600, {1}, {100}, {1}},
      {"everything fits: doubling up to the remaining units", 5, 100, 10000, 600, {5}, {500}, {1, 2, 4, 5}},
      {"two units over the growth budget give one-unit sections", 3, 800, 2000, 600, {1, 1, 1}, {800, 800, 800},
       {1, 2, 1, 2, 1}},
      {"bisection between the last good and the first bad count", 20, 1000, 20000, 600, {6, 6, 6, 2},
       {6000, 6000, 6000, 2000}, {1, 2, 4, 8, 6, 7, 1, 2, 4, 8, 6, 7, 1, 2, 4, 8, 6, 7, 1, 2}},
      {"an even split appends the first piece with its own count", 10, 1, 10000, 4, {4, 3, 3}, {4, 3, 3},
       {1, 2, 4, 8, 10, 4, 1, 2, 4, 6, 3, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters parameters = cuttingParameters();
    parameters.maximumOwnedUnits = c.maximumOwned;
    ScriptedCounter counter;
    counter.allowance = c.allowance;
    counter.tokens = [&](std::int64_t owned) { return owned * c.perUnit; };
    const auto list = sections(unitsSource(c.units), parameters, counter, {});
    EXPECT_EQ(ownedCounts(list), c.owned);
    std::vector<std::int64_t> tokens;
    for (const auto& section : list) tokens.push_back(section.exactInputTokens);
    EXPECT_EQ(tokens, c.tokens);
    // The order of counts is pinned along with the result, since another search could reach the
    // same sections with more calls to the counter.
    EXPECT_EQ(counter.measured, c.measured);
    expectPartition(list, static_cast<std::int64_t>(c.units));
  }
}

// All 1000 units come to 1003 tokens and fit the target of 90000, so the bound of 600 units alone
// forces the cut. Two pieces are enough, and the split is even instead of 600 and 400.
TEST(TranscriptReaderSections, ThousandFittingUnitsUnderSixHundredSplitEvenly) {
  ScriptedCounter counter;
  counter.allowance = 100000;
  counter.tokens = [](std::int64_t owned) { return 3 + owned; };
  Parameters parameters = cuttingParameters();
  parameters.sectionTargetInputTokens = 90000;
  const auto list = sections(unitsSource(1000), parameters, counter, {});
  // This has to be an ASSERT, because the lines below index both sections.
  ASSERT_EQ(ownedCounts(list), (std::vector<std::int64_t>{500, 500}));
  // 3 + 500: the stored count belongs to the piece, not to the run of 1000 measured before the
  // split.
  EXPECT_EQ(list[0].exactInputTokens, 503);
  EXPECT_EQ(list[1].exactInputTokens, 503);
  expectPartition(list, 1000);
}

TEST(TranscriptReaderSections, FailuresReturnNoSections) {
  Parameters parameters = cuttingParameters();
  {
    SCOPED_TRACE("an empty source is never counted");
    ScriptedCounter counter;
    counter.tokens = [](std::int64_t) -> std::int64_t { throw std::logic_error("counted"); };
    EXPECT_TRUE(sections(unitsSource(0), parameters, counter, {}).empty());
    EXPECT_TRUE(counter.measured.empty());
  }
  // Turns only a ReaderError into a value. Other exceptions pass through and fail the test, and a
  // cut that succeeds gives nullopt, which equals none of the expected errors.
  const auto failureOf = [&](ScriptedCounter& counter, const Parameters& used) -> std::optional<ReaderError> {
    try {
      sections(unitsSource(4), used, counter, {});
    } catch (const ReaderError& error) {
      return error;
    }
    return std::nullopt;
  };
  {
    SCOPED_TRACE("the first unit over the single-unit budget");
    ScriptedCounter counter;
    counter.allowance = 2000;
    // 1901 is one token over the 1900 that the allowance leaves after the correction reserve. A
    // single unit cannot be cut smaller, so the search ends after this one count and the error
    // names row 0.
    counter.tokens = [](std::int64_t owned) { return owned * 1901; };
    EXPECT_EQ(failureOf(counter, parameters), ReaderError::rowTooLarge(0, 1901, 1900));
    EXPECT_EQ(counter.measured, (std::vector<std::int64_t>{1}));
  }
  {
    SCOPED_TRACE("no input allowance at all");
    ScriptedCounter counter;
    counter.allowance = 0;
    counter.tokens = [](std::int64_t owned) { return owned; };
    const auto failure = failureOf(counter, parameters);
    // The error carries the answer allowance of 1000 and the window of 0 + 1000 + 512 = 1512.
    EXPECT_EQ(failure, ReaderError::infeasible(1000, 1512));
  }
  {
    SCOPED_TRACE("the counter's own failure passes unchanged");
    ScriptedCounter counter;
    counter.failure = LlamaExactPreflightError::counterUnavailable("no counter in this test");
    try {
      sections(unitsSource(4), parameters, counter, {});
      ADD_FAILURE() << "cut without a counter";
    } catch (const LlamaExactPreflightError& error) {
      // The counter's error must not arrive as a ReaderError, so that a caller can tell a counter
      // that is unavailable from a source that cannot be cut.
      EXPECT_EQ(error, *counter.failure);
    }
  }
  {
    SCOPED_TRACE("a section bound below 1 is refused before counting");
    Parameters none = parameters;
    none.maximumOwnedUnits = 0;
    ScriptedCounter counter;
    counter.tokens = [](std::int64_t owned) { return owned; };
    EXPECT_THROW(sections(unitsSource(4), none, counter, {}), InvalidParametersError);
    EXPECT_TRUE(counter.measured.empty());
  }
}

// The expected render of planSource when only U1 is owned; the other rows stay outside the markers
// as context. The golden turns below are built from this text, so it has to match byte for byte.
const std::string planUnits =
    "[U0] [Host] So here's the plan.\n"
    "=== OWNED FOCUS UNITS BEGIN ===\n"
    "[U1] [Host] We start at noon.\n"
    "=== OWNED FOCUS UNITS END ===\n"
    "[U2] (after 2.7 s without timed words) [Guest] Right.\n"
    "UNTIMED [U3] Guest (no word clock): Thanks, everyone.\n"
    "UNSELECTABLE [U4] (the decoder refused this range)";

Clip committedClip(const Uuid& id, double start, double end, std::string title) {
  Clip clip;
  clip.id = id;
  clip.start = start;
  clip.end = end;
  clip.title = std::move(title);
  return clip;
}

// The title stays optional because its absence shows: such an excerpt is listed as "Saved
// excerpt".
ClipCandidate keptCandidate(const Uuid& id, double start, double end, std::optional<std::string> title) {
  return ClipCandidate::manual(id, start, end, std::nullopt, "kept", "", std::move(title));
}

TEST(TranscriptReaderConversation, GoldenUserTurns) {
  const Source source = planSource();
  // The braces hold the index, the owned rows, the displayed rows and the token count. Building
  // the conversation needs no real count, so 0 will do.
  const Section owningU1{0, {1, 1}, {0, 4}, 0};
  const Uuid shared = Uuid::random(), right = Uuid::random(), touching = Uuid::random(), gap = Uuid::random();
  const std::vector<Clip> committed{committedClip(shared, 10.0, 12.3, "Plan"), committedClip(right, 15.0, 15.4, "Right")};
  // One list covers several rules. The excerpt ending at 10.0 gets no line. The first entry with
  // the shared id replaces the committed clip, so "Plan" turns into "Saved excerpt", and the
  // second entry with that id is ignored. The span from 13.0 to 14.0 lies in the pause between U1,
  // which ends at 12.3, and U2, which starts at 15.0, so both its ends read "outside".
  const std::vector<ClipCandidate> preserved{keptCandidate(touching, 5.0, 10.0, "Touching"),
                                             keptCandidate(shared, 11.2, 12.3, std::nullopt),
                                             keptCandidate(shared, 0.0, 30.0, "Second of the same id"),
                                             keptCandidate(gap, 13.0, 14.0, "Gap")};
  const std::string footer(acceptedExcerptsFooter);
  const struct {
    const char* name;
    Section section;
    // Committed clips come before the candidates that are only preserved, with no sorting by time:
    // "Right" at 15.0 is listed ahead of "Gap" at 13.0.
    std::vector<Clip> committed;
    std::vector<ClipCandidate> preserved;
    std::string user;
  } cases[] = {
      {"preamble and source only", owningU1, {}, {}, ownedFocusPreamble("U1", "U1") + "\n" + planUnits},
      {"every excerpt rule", owningU1, committed, preserved,
       ownedFocusPreamble("U1", "U1") + "\n" + planUnits +
           "\n\nALREADY ACCEPTED EXCERPTS (source data):\n"
           "U1\u2026U1: Saved excerpt\n"
           "U2\u2026U2: Right\n"
           "outside\u2026outside: Gap\n" +
           footer},
      {"owned units without timed words have no preamble", Section{1, {3, 4}, {2, 4}, 0}, {}, {},
       "[U2] (after 2.7 s without timed words) [Guest] Right.\n"
       "=== OWNED FOCUS UNITS BEGIN ===\n"
       "UNTIMED [U3] Guest (no word clock): Thanks, everyone.\n"
       "UNSELECTABLE [U4] (the decoder refused this range)\n"
       "=== OWNED FOCUS UNITS END ==="},
      {"no excerpt block without timed words on display", Section{2, {4, 4}, {3, 4}, 0}, committed, preserved,
       "UNTIMED [U3] Guest (no word clock): Thanks, everyone.\n"
       "=== OWNED FOCUS UNITS BEGIN ===\n"
       "UNSELECTABLE [U4] (the decoder refused this range)\n"
       "=== OWNED FOCUS UNITS END ==="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto conversation = messages(c.section, source, c.committed, c.preserved);
    ASSERT_EQ(conversation.size(), 2u);
    EXPECT_EQ(conversation[0], (LlamaMessage{"system", std::string(systemPrompt)}));
    EXPECT_EQ(conversation[1].role, "user");
    EXPECT_EQ(conversation[1].content, c.user);
  }
  // The preamble ends with the SOURCE heading, which is why the cases above add a single line feed
  // before the units.
  EXPECT_TRUE(ownedFocusPreamble("U1", "U1").ends_with("\n\nSOURCE"));
}

TEST(TranscriptReaderConversation, RenderDigestNamesOnlyWhatTheSectionShows) {
  const Source source = planSource();
  const Section section{0, {1, 1}, {0, 4}, 0};
  const std::string digest = renderDigest(section, source);
  // The digest covers a version tag and the user message built without excerpts, so a change to
  // either gives a new value.
  EXPECT_EQ(digest, ParamsHash::digest({"transcript-reader-render-v1", messages(section, source, {}, {})[1].content}));
  EXPECT_EQ(digest.size(), 64u);

  const Uuid id = Uuid::random();
  const auto withExcerpts = messages(section, source, {committedClip(id, 10.0, 12.3, "Plan")},
                                     {keptCandidate(Uuid::random(), 15.0, 15.4, "Right")});
  EXPECT_NE(withExcerpts[1].content, messages(section, source, {}, {})[1].content);
  // Accepted excerpts change the message but must leave the digest alone; otherwise keeping a clip
  // would look like a change to the section's source text.
  EXPECT_EQ(renderDigest(section, source), digest);

  // What the displayed rows show does count. Another host name changes the speaker labels, and
  // leaving U0 out of the displayed rows removes a line, although U1 is the owned row both times.
  const Source renamed(planTranscript(), {{"host", "Anchor"}, {"guest", "Guest"}}, 30.0, Parameters::production());
  EXPECT_NE(renderDigest(section, renamed), digest);
  EXPECT_NE(renderDigest(Section{0, {1, 1}, {1, 4}, 0}, source), digest);
}

}  // namespace
}  // namespace dedava::TranscriptReader
