// Boundary check requests against a scripted backend: batches fitted by exact
// counts and the shrinking rule, what each request records and commits, draw
// generations, journal labels and stages, and how failures end the episode.
// Also the check turns' windows.

#include "clipreading/boundary_checks.h"

#include "clipreader/clip_validation.h"
#include "clipreader/tests/reader_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

// Counts a block only at the very start of the turn or after a blank line, so the word CLIP inside
// a title or transcript line does not inflate the token count. An empty turn gives 0.
std::int64_t clipBlocks(const std::string& turn) {
  std::int64_t blocks = (turn.rfind("CLIP ", 0) == 0) ? 1 : 0;
  for (auto at = turn.find("\n\nCLIP "); at != std::string::npos; at = turn.find("\n\nCLIP ", at + 1)) ++blocks;
  return blocks;
}

// Counts 10000 tokens a clip against an allowance of 20000; answers with the
// scripted text, or throws the scripted failure.
class ScriptedChecker : public LlamaCompleting {
 public:
  std::int64_t tokensPerClip = 10000;
  std::int64_t allowance = 20000;
  // Must be set in a test whose request gets as far as an answer, since calling an empty
  // std::function throws. Tests that fail in sendFailure or never send may leave it unset.
  std::function<std::string(const LlamaCompletionRequest&)> answer;
  std::function<void()> sendFailure;
  // Gets one entry for each exact count, including batches that turn out too large, so it shows
  // how a batch shrank.
  std::vector<std::int64_t> countedClips;
  std::vector<TaskContext> sent;
  std::vector<std::optional<std::string>> stages;

  bool health(const TaskContext&) override { return true; }
  LLMServingIdentity servingIdentity(const TaskContext&) override { throw std::logic_error("not served"); }
  // Makes a test fail if a check is sent without having been counted first.
  LlamaCompletionResult complete(const TaskContext&, const LlamaCompletionRequest&) override {
    throw std::logic_error("checks send preflighted requests only");
  }
  LlamaExactInputCount exactInputTokens(const TaskContext&, const LlamaCompletionRequest& request) override {
    const auto clips = clipBlocks(request.messages.at(1).content);
    countedClips.push_back(clips);
    // The third value grows with maxTokens, so the room left for input stays at allowance whatever
    // completion size the check asks for.
    return LlamaExactInputCount{clips * tokensPerClip, request.maxTokens, allowance + request.maxTokens + 512, "body",
                                "scripted"};
  }
  LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                            const LlamaCompletionRequest& request) override {
    // Recorded before sendFailure runs, so failed sends are in sent and stages too.
    sent.push_back(task);
    stages.push_back(preflight.stage());
    if (sendFailure) sendFailure();
    return LlamaCompletionResult{answer(request), std::nullopt, preflight.count().inputTokens, 10, "stop"};
  }
};

// Keeps every clip of the request: "CLIP n" blocks answered with their own unit edges.
std::string keepAll(Edge edge, const std::vector<std::string>& units) {
  std::string clips;
  for (std::size_t i = 0; i < units.size(); ++i) {
    clips += std::string(i ? "," : "") + R"({"clip":)" + std::to_string(i) + R"(,")" + std::string(enumName(edge)) +
             R"(":{"unit":")" + units[i] + R"(","quote":null}})";
  }
  return R"({"clips":[)" + clips + "]}";
}

// Holds everything a check needs, with a record that looks as if discovery had just accepted the
// given units. Tests change client, task or record before calling run() and read the results from
// record and commits.
struct ScriptedChecking {
  Source source = validationSource();
  Transcript transcript = validationTranscript();
  Parameters parameters;
  LoudnessEnvelope loudness;
  std::vector<KeptClip> kept;
  ScriptedChecker client;
  TaskContext task;
  SectionRecord record;
  std::vector<Clip> clips;
  std::vector<SectionRecord> commits;

  explicit ScriptedChecking(std::vector<std::string> clipUnits) {
    record.section = validationSection;
    record.episodes.push_back(Episode{});
    for (std::size_t i = 0; i < clipUnits.size(); ++i) {
      // Each clip opens and ends in the same unit without a quote. The unit must be one that
      // validate() accepts, because the result is dereferenced at once.
      const AnswerEntry entry{clipUnits[i], {clipUnits[i], std::nullopt}, {clipUnits[i], std::nullopt},
                              "Clip " + std::to_string(i)};
      const Clip clip = *validate(entry, validationSection, source, transcript, validationRecording, loudness).accepted();
      Proposal proposal;
      proposal.id = "P" + std::to_string(i + 1);
      proposal.entry = entry;
      // Points at request 0 although the episode holds no requests, so the first check request a
      // test sends has index 0.
      proposal.events.push_back(ProposalEvent{0, 0, std::nullopt, Disposition::accepted(clip.id)});
      record.proposals.push_back(proposal);
      record.clips.push_back(clip);
      clips.push_back(clip);
    }
  }
  // record is changed in place, while commits collects a copy of each snapshot in order. Comparing
  // commits.back() with record shows whether the last change was committed.
  bool run(Edge edge, std::int64_t episode = 0) {
    const CheckContext context{source, transcript, validationRecording, parameters, client, "section 1/3", loudness, kept,
                               task, [this](const SectionRecord& saved) { commits.push_back(saved); }};
    return check(edge, record, episode, clips, context);
  }
};

using Outcome = RequestRecord::Outcome;

TEST(TranscriptReaderChecks, NothingAwaitingCommitsNothing) {
  ScriptedChecking checking({});
  EXPECT_TRUE(checking.run(Edge::opening));
  EXPECT_TRUE(checking.commits.empty());
  EXPECT_TRUE(checking.client.countedClips.empty());
}

// Three clips count 30000 tokens against 20000, so the batch shrinks to 3 * 20000 / 30000 = 2. The
// third clip follows in a request of its own.
TEST(TranscriptReaderChecks, ShrinksToTheTokenProportionalBatch) {
  ScriptedChecking checking({"U4", "U5", "U6"});
  checking.client.answer = [](const LlamaCompletionRequest& request) {
    return clipBlocks(request.messages[1].content) == 2 ? keepAll(Edge::opening, {"U4", "U5"})
                                                        : keepAll(Edge::opening, {"U6"});
  };
  ASSERT_TRUE(checking.run(Edge::opening));
  EXPECT_EQ(checking.client.countedClips, (std::vector<std::int64_t>{3, 2, 1}));
  const Episode& episode = checking.record.episodes[0];
  ASSERT_EQ(episode.preflights.size(), 3u);
  // The batch that did not fit leaves a preflight with its count and failure, but no request. The
  // two requests below therefore take generations 0 and 1.
  EXPECT_EQ(episode.preflights[0].inputTokens, 30000);
  EXPECT_TRUE(episode.preflights[0].failure.has_value());
  EXPECT_EQ(episode.preflights[1], (Episode::Preflight{RequestRecord::Kind::openingCheck, 20000, std::nullopt}));
  EXPECT_EQ(episode.requests,
            (std::vector<RequestRecord>{{RequestRecord::Kind::openingCheck, Outcome::answered, std::nullopt, 20000, 0},
                                        {RequestRecord::Kind::openingCheck, Outcome::answered, std::nullopt, 10000, 1}}));
  EXPECT_EQ(checking.record.openingChecks.size(), 3u);
  EXPECT_TRUE(checking.record.awaitingOpeningCheck().empty());
  // reserved, answered, reserved, answered
  ASSERT_EQ(checking.commits.size(), 4u);
  EXPECT_EQ(checking.commits[0].episodes[0].requests.back().outcome, Outcome::reserved);
  // Both clips of the first batch are committed together with the answered outcome.
  EXPECT_EQ(checking.commits[1].openingChecks.size(), 2u);
  EXPECT_EQ(checking.client.stages[0], "clipping section 1/3 opening check");
  EXPECT_EQ(checking.client.sent[0].journalLabel, "section 1/3 episode 1 openingCheck 1");
  EXPECT_TRUE(checking.client.sent[0].producerOwnsRetries);
  EXPECT_EQ(shrunkBatch(3, 20000, 30000), 2);
  // The result stays between 1 and one less than the current batch. A negative allowance still
  // gives 1, and an allowance of 90000, which would scale to 9, gives 2, so each shrink makes
  // progress.
  EXPECT_EQ(shrunkBatch(3, -5, 30000), 1);
  EXPECT_EQ(shrunkBatch(3, 90000, 30000), 2);
}

TEST(TranscriptReaderChecks, DrawGenerationAndLabelOfALaterEpisode) {
  ScriptedChecking checking({"U4"});
  checking.record.episodes.push_back(Episode{});
  checking.record.episodes[1].index = 1;
  // Two spent reading requests put the check third in its episode. Episode 1 starts at generation
  // 4, so the check draws 4 + 2 = 6.
  checking.record.episodes[1].requests = {{RequestRecord::Kind::discovery, Outcome::answered, std::nullopt, 5, 4},
                                          {RequestRecord::Kind::correction, Outcome::answered, std::nullopt, 5, 5}};
  checking.client.answer = [](const LlamaCompletionRequest&) { return keepAll(Edge::opening, {"U4"}); };
  ASSERT_TRUE(checking.run(Edge::opening, 1));
  ASSERT_EQ(checking.client.sent.size(), 1u);
  EXPECT_EQ(checking.client.sent[0].drawGeneration, 6);
  // The label counts from one, the record from zero: episode 2 and request 3 here are episode 1
  // and request 2 in the check entry below.
  EXPECT_EQ(checking.client.sent[0].journalLabel, "section 1/3 episode 2 openingCheck 3");
  EXPECT_EQ(checking.record.openingChecks.at(0).episode, 1);
  EXPECT_EQ(checking.record.openingChecks.at(0).request, 2);
  // The first four requests of an episode take the generations from four times its index, so
  // episode 2 starts at 8. A fifth request moves to a separate high range, where neighbouring
  // episodes lie 65536 apart and so cannot meet the low numbers of early episodes.
  const struct {
    std::int64_t episode, spent, generation;
  } generations[] = {{0, 0, 0}, {0, 1, 1}, {0, 3, 3}, {1, 2, 6}, {2, 0, 8}, {0, 4, 67108864}, {1, 4, 67108864 + 65536},
                     {1024, 4, 67174400 + 65536 * 1023}};
  for (const auto& g : generations) EXPECT_EQ(drawGeneration(g.episode, g.spent), g.generation);
  EXPECT_EQ(drawGeneration(1, 4), 67174400);
  // The product for so large an episode index does not fit in 64 bits and must throw instead of
  // wrapping round.
  EXPECT_THROW(drawGeneration(std::int64_t{1} << 62, 4), std::overflow_error);
}

TEST(TranscriptReaderChecks, FailuresEndTheEpisode) {
  {
    SCOPED_TRACE("a malformed answer");
    ScriptedChecking checking({"U4"});
    checking.client.answer = [](const LlamaCompletionRequest&) { return std::string("not json"); };
    EXPECT_FALSE(checking.run(Edge::opening));
    const Episode& episode = checking.record.episodes[0];
    EXPECT_EQ(episode.state, Episode::State::failed);
    EXPECT_EQ(episode.requests.at(0).outcome, Outcome::malformed);
    EXPECT_EQ(episode.failure, checkFailureText(Edge::opening, *episode.requests[0].detail, 1));
    // Unlike a reading request, a malformed check is not asked again within the episode.
    EXPECT_EQ(checking.client.sent.size(), 1u);
    EXPECT_EQ(checking.commits.back(), checking.record);
  }
  {
    SCOPED_TRACE("a failed send with two clips left");
    ScriptedChecking checking({"U4", "U5"});
    checking.client.sendFailure = [] { throw std::runtime_error("the server went away"); };
    EXPECT_FALSE(checking.run(Edge::ending));
    const Episode& episode = checking.record.episodes[0];
    EXPECT_EQ(episode.failure, "The ending check failed: the server went away. The 2 clips keep their discovery "
                               "endings; Retry checks them again.");
    EXPECT_EQ(episode.requests.at(0).outcome, Outcome::failed);
    EXPECT_EQ(episode.requests.at(0).detail, "the server went away");
    // A failed send records no check entries, so both clips still await theirs and can be checked
    // in a later episode.
    EXPECT_EQ(checking.record.awaitingEndingCheck().size(), 2u);
  }
  EXPECT_EQ(checkFailureText(Edge::opening, "no", 1),
            "The opening check failed: no. The clip keeps its discovery opening; Retry checks it again.");
  EXPECT_EQ(checkFailureText(Edge::ending, "no", 3),
            "The ending check failed: no. The 3 clips keep their discovery endings; Retry checks them again.");
  // A description that is already a sentence keeps its one full stop.
  EXPECT_EQ(checkFailureText(Edge::opening, "The server went away.", 1),
            "The opening check failed: The server went away. The clip keeps its discovery opening; Retry checks it "
            "again.");
}

TEST(TranscriptReaderChecks, CancellationAfterTheReservation) {
  ScriptedChecking checking({"U4"});
  std::stop_source stop;
  checking.task.stopToken = stop.get_token();
  // Stops the token and throws from inside the send, so the request is already reserved and must
  // end up cancelled instead of failed.
  checking.client.sendFailure = [&] {
    stop.request_stop();
    throw CancelledError();
  };
  EXPECT_THROW(checking.run(Edge::opening), CancelledError);
  const auto& request = checking.record.episodes[0].requests.at(0);
  EXPECT_EQ(request.outcome, Outcome::cancelled);
  EXPECT_EQ(request.detail, "request interrupted by task cancellation");
  EXPECT_EQ(checking.commits.back(), checking.record);

  ScriptedChecking before({"U4"});
  // This token has already been stopped, so the run ends at the count: no request is reserved, and
  // the only trace is a preflight without a token number.
  before.task.stopToken = stop.get_token();
  EXPECT_THROW(before.run(Edge::opening), CancelledError);
  EXPECT_TRUE(before.record.episodes[0].requests.empty());
  ASSERT_EQ(before.record.episodes[0].preflights.size(), 1u);
  EXPECT_EQ(before.record.episodes[0].preflights[0].inputTokens, std::nullopt);
}

// Two clips count 50000 and shrink to one, which at 25000 still exceeds 20000. Such a clip gets a
// TooLarge entry without a request, and the check still succeeds, so the episode goes on.
TEST(TranscriptReaderChecks, OneClipTooLarge) {
  ScriptedChecking checking({"U4", "U5"});
  checking.client.tokensPerClip = 25000;
  EXPECT_TRUE(checking.run(Edge::opening));
  EXPECT_TRUE(checking.record.episodes[0].requests.empty());
  ASSERT_EQ(checking.record.openingChecks.size(), 2u);
  EXPECT_EQ(checking.record.openingChecks[0].outcome,
            BoundaryCheckOutcome(BoundaryCheckOutcome::TooLarge{25000, 20000}));
  EXPECT_EQ(checking.record.openingChecks[0].request, std::nullopt);
  // Each oversized clip is committed on its own.
  EXPECT_EQ(checking.commits.size(), 2u);
}

// With 40 units of one word each, word and unit numbers coincide, so an expected line can be
// worked out from its index.
TEST(TranscriptReaderCheckTurns, Windows) {
  std::vector<std::vector<std::string>> units;
  for (int i = 0; i < 40; ++i) units.push_back({"w" + std::to_string(i)});
  const Source source(pausedUnits(units), hostAndGuest, 200.0, Parameters::production());
  const Section all{0, {0, 39}, {0, 39}, 0};
  const auto item = [&](int from, int to, std::optional<std::string> quote) {
    Clip clip;
    clip.opening = source.words[from].address();
    clip.ending = source.words[to].address();
    clip.title = "T";
    return CheckItem{clip, AnswerEntry{"U" + std::to_string(from), {"U" + std::to_string(from), quote},
                                       {"U" + std::to_string(to), std::nullopt}, "T"}};
  };
  const std::string opening = openingCheckTurn({item(2, 3, "w2 \"x\"")}, all, source);
  // The opening turn shows the two units before the clip, then the clip itself, and stops at unit
  // 3 although the section runs to 39. Quotes inside the quoted text are escaped.
  EXPECT_EQ(opening, "CLIP 0: \"T\" \u2014 opens U2 quote \"w2 \\\"x\\\"\"\n" + source.render(0) + "\n" +
                         source.render(1) + "\n" + source.render(2, 2) + "\n" + source.render(3));
  const std::string ending = endingCheckTurn({item(0, 0, std::nullopt), item(5, 24, std::nullopt)}, all, source);
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; at <= ending.size(); at = next + 1) {
    next = ending.find('\n', at);
    if (next == std::string::npos) next = ending.size();
    lines.push_back(ending.substr(at, next - at));
  }
  EXPECT_EQ(lines.at(0), "CLIP 0: \"T\" \u2014 ends U0 quote null");
  EXPECT_EQ(lines.at(1), source.render(0, 0, 0));
  // Searched for by its text because the length of the first clip's block is not fixed by this
  // test.
  const auto second = std::find(lines.begin(), lines.end(), "CLIP 1: \"T\" \u2014 ends U24 quote null");
  ASSERT_NE(second, lines.end());
  EXPECT_EQ(*(second + 1), source.render(5, 5));
  // Units 5 to 7 and 17 to 24 are shown. The nine between them, 8 to 16, are folded into this one
  // line.
  EXPECT_EQ(*(second + 4), "\u2026 (9 units inside the clip not shown) \u2026");
  EXPECT_EQ(*(second + 5), source.render(17));
  EXPECT_EQ(*(second + 12), source.render(24, std::nullopt, 24));
  // After the clip the window runs on for 15 units, from 24 to 39, which is also the last row of
  // the section.
  EXPECT_EQ(lines.back(), source.render(39));
  // An opening that matches no word in the source cannot be placed, so the clip adds no block and
  // the turn is empty.
  Clip unplaced;
  unplaced.opening = "no address";
  EXPECT_EQ(openingCheckTurn({CheckItem{unplaced, {}}}, all, source), "");
}

}  // namespace
}  // namespace dedava::TranscriptReader
