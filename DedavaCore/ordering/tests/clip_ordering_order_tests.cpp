// The strongest-first driver and its checkpointed comparisons against the
// scripted client: request counts and labels, splits and merge windows,
// redraws, identity changes, resumption and seeding.
#include "ordering/clip_ordering_comparison.h"
#include "ordering/clip_ordering_digests.h"
#include "ordering/clip_ordering_order.h"
#include "ordering/clip_ordering_prompts.h"

#include "scripted_llama_client.h"
#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace CO = ClipOrdering;
using testing_support::clipsOfStrength;
using testing_support::ScriptedLlamaClient;
using testing_support::ScriptedRequest;

LLMServingIdentity identityNamed(std::string name) {
  return dedava::testing::sampleServingIdentity(std::move(name));
}

// The order a judge ranking by strength gives: clips of equal strength
// keep their places.
std::vector<Uuid> strongestFirst(std::vector<CO::Input> inputs) {
  // The strength is read as a number from index 5 of the title, and stoi throws if there is none.
  // The vector is taken by value, so sorting leaves the caller's inputs alone.
  std::stable_sort(inputs.begin(), inputs.end(), [](const CO::Input& a, const CO::Input& b) {
    return std::stoi(a.title.substr(5)) > std::stoi(b.title.substr(5));
  });
  std::vector<Uuid> ids;
  for (const CO::Input& input : inputs) ids.push_back(input.id);
  return ids;
}

// Collects the checkpoints a run saves and can simulate a failing disk. The saver captures this
// object by pointer, so the object must stay in place and outlive the run that uses the saver.
struct Saves {
  std::vector<CO::Checkpoint> checkpoints;
  std::optional<std::size_t> failOnCall;  // 1-based
  CO::CheckpointSaver saver() {
    return [this](const CO::Checkpoint& checkpoint) {
      // The current call is numbered from what is already stored. With failOnCall at 2 the first
      // call is stored, and the second finds 1 + 1 == 2 and throws before storing, so the failed
      // checkpoint is absent from the list.
      if (failOnCall && checkpoints.size() + 1 == *failOnCall) throw std::runtime_error("disk full");
      checkpoints.push_back(checkpoint);
    };
  }
};

// Whole-set requests fit up to `orderLimit` excerpts, merges up to `mergeLimit`.
void limitFits(ScriptedLlamaClient& client, std::size_t orderLimit, std::size_t mergeLimit) {
  // A request with a split is a merge, one without is a whole-set order. In these tests 1000
  // tokens pass the budget and 50000 do not. With limits 2 and 4, a whole set of three excerpts is
  // too large while a merge of 2+2 still fits.
  client.countTokens = [=](const ScriptedRequest& request) -> std::int64_t {
    const std::size_t limit = request.split ? mergeLimit : orderLimit;
    return request.excerpts <= limit ? 1000 : 50000;
  };
}

TEST(ClipOrderingOrder, FewerThanTwoClipsAndInvalidInputsNeverReachTheClient) {
  ScriptedLlamaClient client(identityNamed("local"));
  Saves saves;
  // Zero or one clip is already ordered, so the call returns at once and does not even save a
  // starting checkpoint. The same client and saves serve the whole test, so the empty checks at
  // its end cover these calls as well as the rejected inputs.
  EXPECT_TRUE(CO::order({}, {}, client, std::nullopt, saves.saver()).empty());
  const auto one = clipsOfStrength({5});
  EXPECT_EQ(CO::order({}, one, client, std::nullopt, saves.saver()), std::vector<Uuid>{one[0].id});

  auto duplicate = clipsOfStrength({1, 2});
  duplicate[1].id = duplicate[0].id;
  auto blank = clipsOfStrength({1, 2});
  // Speech made only of whitespace counts as missing.
  blank[1].speech = " \n\t ";
  auto empty = clipsOfStrength({1, 2});
  // A clip of zero length is rejected: its end must lie after its start.
  empty[0].start = empty[0].end;
  auto infinite = clipsOfStrength({1, 2});
  infinite[0].end = std::numeric_limits<double>::infinity();
  // A single clip on purpose: it must be rejected as well, which shows that validation comes
  // before the shortcut for fewer than two clips.
  auto notANumber = clipsOfStrength({1});
  notANumber[0].start = std::numeric_limits<double>::quiet_NaN();
  for (const auto& inputs : {duplicate, blank, empty, infinite, notANumber}) {
    try {
      CO::order({}, inputs, client, std::nullopt, saves.saver());
      ADD_FAILURE() << "accepted";
    } catch (const CO::OrderingError& error) {
      EXPECT_EQ(error, CO::OrderingError::invalidInput("duplicate identities, missing speech or invalid bounds"));
    }
  }
  EXPECT_TRUE(client.counted().empty());
  EXPECT_TRUE(client.completions().empty());
  EXPECT_TRUE(saves.checkpoints.empty());
}

TEST(ClipOrderingOrder, AFittingSetCostsOneRequestPerPass) {
  ScriptedLlamaClient client(identityNamed("local"));
  Saves saves;
  const auto inputs = clipsOfStrength({3, 9, 1, 7, 5});
  EXPECT_EQ(CO::order({}, inputs, client, std::nullopt, saves.saver()), strongestFirst(inputs));
  EXPECT_EQ(client.completionLabels(),
            (std::vector<std::string>{"pass 1 order draw 1", "pass 2 order draw 1", "pass 3 order draw 1"}));
  std::vector<std::int64_t> generations;
  for (const ScriptedRequest& request : client.completions()) {
    generations.push_back(request.drawGeneration);
    EXPECT_EQ(request.maxTokens, 20480);
    EXPECT_TRUE(request.enableThinking);
    EXPECT_EQ(request.schema, CO::answerSchema().payload);
  }
  // A comparison reserves two generations per pass, one for each possible draw. The first draws of
  // passes 0, 1 and 2 therefore run under 0, 2 and 4, and the odd numbers stay free for redraws.
  EXPECT_EQ(generations, (std::vector<std::int64_t>{0, 2, 4}));
  ASSERT_EQ(saves.checkpoints.size(), 4u);  // the start, then one per answered comparison
  EXPECT_TRUE(saves.checkpoints[0].comparisons.empty());
  EXPECT_EQ(saves.checkpoints[3].comparisons.size(), 3u);
  EXPECT_EQ(saves.checkpoints[0].inputDigest, CO::inputDigest(inputs));
}

TEST(ClipOrderingOrder, RotationsOfThePasses) {
  // With two clips passes 0 and 1 present the same order, yet are distinct comparisons.
  ScriptedLlamaClient client(identityNamed("local"));
  Saves saves;
  const auto two = clipsOfStrength({1, 2});
  EXPECT_EQ(CO::order({}, two, client, std::nullopt, saves.saver()), strongestFirst(two));
  const auto requests = client.completions();
  ASSERT_EQ(requests.size(), 3u);
  // The saved comparisons still number three below, so the pass index must be part of what
  // identifies a comparison. If the messages alone did, the first two passes would share one entry
  // and one of them would never be asked.
  EXPECT_EQ(requests[0].messages, requests[1].messages);
  EXPECT_NE(requests[0].messages, requests[2].messages);
  EXPECT_EQ(saves.checkpoints.back().comparisons.size(), 3u);
}

TEST(ClipOrderingOrder, ARedrawCarriesTheFeedbackAndTheReplacementGeneration) {
  ScriptedLlamaClient client(identityNamed("local"));
  Saves saves;
  const auto inputs = clipsOfStrength({1, 2});
  // Passes 1 and 2 answer properly; pass 3's first draw holds only C0. Its
  // redraw (pass index 2, draw index 1) runs under generation 1 x 6 + 2 x 2 + 1.
  client.scriptedAnswers.push_back(ScriptedLlamaClient::judge);
  client.scriptedAnswers.push_back(ScriptedLlamaClient::judge);
  client.scriptedAnswers.push_back([](const ScriptedRequest&) { return std::string(R"({"order":["C0"]})"); });
  TaskContext outer;
  // An outer generation spans six inner ones, three passes of two draws. Outer 0 covers 0 to 5 and
  // outer 1 covers 6 to 11, so a replacement run never repeats a generation of the run it
  // replaces. Here the first draws get 6, 8 and 10, and the redraw of the last pass gets 11.
  outer.drawGeneration = 1;
  EXPECT_EQ(CO::order(outer, inputs, client, std::nullopt, saves.saver()), strongestFirst(inputs));
  const auto requests = client.completions();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::int64_t> generations;
  for (const ScriptedRequest& request : requests) generations.push_back(request.drawGeneration);
  EXPECT_EQ(generations, (std::vector<std::int64_t>{6, 8, 10, 11}));
  EXPECT_EQ(requests[2].label, "pass 3 order draw 1");
  EXPECT_EQ(requests[3].label, "pass 3 order draw 2");
  // The redraw is the first draw's system and user messages plus one feedback message. The
  // rejected answer itself is not sent back; the model sees only the reason it failed.
  ASSERT_EQ(requests[3].messages.size(), 3u);
  EXPECT_EQ(requests[3].messages[2],
            (LlamaMessage{"user",
                          "The previous response failed validation: The clip order was not an exact strongest-first "
                          "permutation: every label C0 through C1 must occur once. Return a fresh complete order "
                          "under the same contract."}));
  EXPECT_EQ(requests[3].messages[0], requests[2].messages[0]);
  EXPECT_EQ(requests[3].messages[1], requests[2].messages[1]);
  EXPECT_EQ(saves.checkpoints.size(), 4u);  // the bad draw left nothing
}

TEST(ClipOrderingOrder, TwoBadDrawsEndWithTheSecondDrawsError) {
  ScriptedLlamaClient client(identityNamed("local"));
  Saves saves;
  // The two draws fail for different reasons, so the error caught below tells which one was
  // reported. The first is not JSON at all; the second has the right shape but names C1 twice and
  // leaves out C0.
  client.scriptedAnswers.push_back([](const ScriptedRequest&) { return std::string("not json"); });
  client.scriptedAnswers.push_back([](const ScriptedRequest&) { return std::string(R"({"order":["C1","C1"]})"); });
  try {
    CO::order({}, clipsOfStrength({1, 2}), client, std::nullopt, saves.saver());
    ADD_FAILURE() << "ordered";
  } catch (const CO::OrderingError& error) {
    EXPECT_EQ(error, CO::OrderingError::invalidAnswer("every label C0 through C1 must occur once"));
  }
  EXPECT_EQ(client.completions().size(), 2u);
  // Only the starting checkpoint exists, because an answer is saved after it has passed
  // validation.
  EXPECT_EQ(saves.checkpoints.size(), 1u);
}

TEST(ClipOrderingOrder, APreflightRefusalIsNotDrawnAgain) {
  ScriptedLlamaClient client(identityNamed("local"));
  Saves saves;
  // The budget test passes; the comparison's own count no longer fits.
  client.countTokens = [&client](const ScriptedRequest&) -> std::int64_t {
    // The client's list already includes the request being counted. The budget test sees a size of
    // 1 and fits; the count made just before sending sees 2 and gets 200000.
    return client.counted().size() <= 1 ? 1000 : 200000;
  };
  // The refusal comes out as its own exception type and not as an OrderingError, because only an
  // invalid answer earns a second draw. Another draw would carry the same messages plus feedback
  // and could not be smaller. The two counts below confirm that no further attempt was prepared.
  EXPECT_THROW(CO::order({}, clipsOfStrength({1, 2}), client, std::nullopt, saves.saver()), LlamaExactPreflightError);
  EXPECT_TRUE(client.completions().empty());
  EXPECT_EQ(client.counted().size(), 2u);
}

TEST(ClipOrderingOrder, AnIdentityChangeFailsAndSavesNothing) {
  ScriptedLlamaClient client(identityNamed("local"));
  // The client takes on the other identity after its first completion, so the answer arrives but
  // the identity no longer matches the one the run started under.
  client.switchIdentityAfter = 1;
  client.switchedIdentity = identityNamed("replacement");
  Saves saves;
  try {
    CO::order({}, clipsOfStrength({1, 2, 3}), client, std::nullopt, saves.saver());
    ADD_FAILURE() << "ordered";
  } catch (const CO::OrderingError& error) {
    EXPECT_EQ(error, CO::OrderingError::invalidInput("the local serving identity changed during ordering"));
  }
  EXPECT_EQ(client.completions().size(), 1u);
  // The one checkpoint is the start, with no comparisons. The answer received around the switch is
  // dropped, since a checkpoint belongs to one serving identity and must not mix answers of two
  // models.
  ASSERT_EQ(saves.checkpoints.size(), 1u);
  EXPECT_TRUE(saves.checkpoints[0].comparisons.empty());
}

TEST(ClipOrderingOrder, ForcedSplitsAndMergesFollowTheLabelGrammar) {
  ScriptedLlamaClient client(identityNamed("local"));
  // Eight clips exceed the whole-set limit of 2, so they are halved to 4 and again to 2. Merging
  // 2+2 gives four excerpts and fits; merging 4+4 does not, so the top merge works through smaller
  // numbered windows.
  limitFits(client, 2, 4);
  Saves saves;
  const auto inputs = clipsOfStrength({4, 8, 1, 6, 3, 7, 2, 5});
  EXPECT_EQ(CO::order({}, inputs, client, std::nullopt, saves.saver()), strongestFirst(inputs));
  const auto labels = client.completionLabels();
  const std::vector<std::string> firstPass(labels.begin(), labels.begin() + 6);
  // The recursion is depth first: both quarters of a half are ordered and merged before the other
  // half begins. A merge needs finished groups, so the top merge comes last in the pass.
  EXPECT_EQ(firstPass, (std::vector<std::string>{"pass 1 order.a.a draw 1", "pass 1 order.a.b draw 1",
                                                 "pass 1 order.a.merge.0 draw 1", "pass 1 order.b.a draw 1",
                                                 "pass 1 order.b.b draw 1", "pass 1 order.b.merge.0 draw 1"}));
  EXPECT_EQ(labels[6], "pass 1 order.merge.0 draw 1");
  for (const std::string& label : labels) {
    // The pattern allows nested a, b and merge parts and a window number at the end. It accepts
    // only draw 1, so it also proves that no answer had to be redrawn.
    EXPECT_TRUE(std::regex_match(label, std::regex(R"(pass [123] order(\.(a|b|merge))*(\.[0-9]+)? draw 1)")))
        << label;
  }
}

TEST(ClipOrderingOrder, MergeWindowsShrinkUntilTheyFitOrFail) {
  ScriptedLlamaClient client(identityNamed("local"));
  // The two halves of four can be ordered, so the run gets as far as the first merge and fails
  // there.
  limitFits(client, 4, 0);  // no merge ever fits
  Saves saves;
  try {
    CO::order({}, clipsOfStrength({1, 2, 3, 4, 5, 6, 7, 8}), client, std::nullopt, saves.saver());
    ADD_FAILURE() << "ordered";
  } catch (const CO::OrderingError& error) {
    EXPECT_EQ(error, CO::OrderingError::cannotCompareWithinBudget());
    EXPECT_EQ(std::string(error.what()),
              "Two excerpts could not be compared within the local reading budget. The clips are saved, but their "
              "strongest-first order is unfinished.");
  }
  std::vector<std::string> windows;
  for (const ScriptedRequest& request : client.counted()) {
    // The split is the size of the left group and the remaining excerpts form the right one.
    // Whole-set requests carry no split and are skipped.
    if (request.split) windows.push_back(std::to_string(*request.split) + "+" + std::to_string(request.excerpts - *request.split));
  }
  // The larger side gives up one excerpt at a time, and on a tie the left side does: 4+4 becomes
  // 3+4, then 3+3. Once 1+1 does not fit there is nothing left to shrink, and the run ends with
  // the budget error.
  EXPECT_EQ(windows, (std::vector<std::string>{"4+4", "3+4", "3+3", "2+3", "2+2", "1+2", "1+1"}));
}

TEST(ClipOrderingOrder, TwoClipsThatDoNotFitFailBeforeAnyCompletion) {
  ScriptedLlamaClient client(identityNamed("local"));
  // Both limits lie below two excerpts, so neither a whole-set request nor a merge can hold the
  // pair.
  limitFits(client, 1, 1);
  Saves saves;
  EXPECT_THROW(CO::order({}, clipsOfStrength({1, 2}), client, std::nullopt, saves.saver()), CO::OrderingError);
  EXPECT_TRUE(client.completions().empty());
}

TEST(ClipOrderingOrder, AnInterruptedRunResumesWithTheRequestsNotYetAnswered) {
  const auto inputs = clipsOfStrength({4, 8, 1, 6, 3, 7, 2, 5});
  ScriptedLlamaClient reference(identityNamed("local"));
  limitFits(reference, 2, 4);
  Saves referenceSaves;
  // An uninterrupted run supplies the order, the request labels and the final checkpoint that the
  // resumed runs must reproduce.
  const std::vector<Uuid> expected = CO::order({}, inputs, reference, std::nullopt, referenceSaves.saver());
  const std::vector<std::string> allLabels = reference.completionLabels();
  ASSERT_GT(allLabels.size(), 10u);

  // The run is cut at its first request, early on, and at the last but one.
  for (const std::size_t k : {std::size_t{1}, std::size_t{4}, allLabels.size() - 1}) {
    ScriptedLlamaClient first(identityNamed("local"));
    limitFits(first, 2, 4);
    Saves interrupted;
    // For k = 4 the start and three answers are stored, and the fifth save throws while it holds
    // the fourth answer. The client has then completed four requests, of which one is lost.
    interrupted.failOnCall = k + 1;  // the start and k - 1 answers are saved
    EXPECT_THROW(CO::order({}, inputs, first, std::nullopt, interrupted.saver()), std::runtime_error) << k;
    EXPECT_EQ(first.completions().size(), k);

    ScriptedLlamaClient second(identityNamed("local"));
    limitFits(second, 2, 4);
    Saves resumed;
    // Resuming starts from the last checkpoint that was stored. For k = 4 the first three answers
    // are reused and the fourth request is asked again, which is why the expected labels begin at
    // index k - 1. For k = 1 only the start was stored, so the whole list is asked.
    EXPECT_EQ(CO::order({}, inputs, second, interrupted.checkpoints.back(), resumed.saver()), expected) << k;
    EXPECT_EQ(second.completionLabels(),
              std::vector<std::string>(allLabels.begin() + static_cast<std::ptrdiff_t>(k - 1), allLabels.end()))
        << k;
    // The final checkpoint equals the uninterrupted one, so an interruption leaves no trace in the
    // saved state.
    EXPECT_EQ(resumed.checkpoints.back(), referenceSaves.checkpoints.back()) << k;
  }
}

TEST(ClipOrderingOrder, ASeededRerunWithoutChangesAsksNothing) {
  const auto inputs = clipsOfStrength({4, 8, 1, 6, 3, 7, 2, 5});
  ScriptedLlamaClient client(identityNamed("local"));
  limitFits(client, 2, 4);
  Saves saves;
  const std::vector<Uuid> ordered = CO::order({}, inputs, client, std::nullopt, saves.saver());
  // A record can seed a later run only with its completion flag, its serving identity and its
  // per-clip digests in place, so these are filled in after the order.
  CO::Record record = CO::Record::make(CO::inputDigest(inputs), ordered);
  record.isComplete = true;
  record.servingIdentity = identityNamed("local");
  record.clipInputDigests = CO::clipInputDigests(inputs);

  auto fewer = inputs;
  // Removes the weakest clip, strength 1. The other clips are unchanged, so their relative order
  // can be taken from the record without a request.
  fewer.erase(fewer.begin() + 2);
  const auto seeded = CO::Checkpoint::seeded(record, CO::inputDigest(fewer));
  ASSERT_TRUE(seeded);
  ScriptedLlamaClient rerun(identityNamed("local"));
  limitFits(rerun, 2, 4);
  Saves rerunSaves;
  EXPECT_EQ(CO::order({}, fewer, rerun, seeded, rerunSaves.saver()), strongestFirst(fewer));
  EXPECT_TRUE(rerun.completions().empty());
  // The starting checkpoint is the only save, because no comparison was answered.
  EXPECT_EQ(rerunSaves.checkpoints.size(), 1u);

  // One new clip is sorted alone and merged into the kept order.
  auto more = inputs;
  // Strength 9 is above the existing ones, so the new clip has to end up at the front and cannot
  // simply be appended to the kept order.
  more.push_back(clipsOfStrength({9})[0]);
  ScriptedLlamaClient update(identityNamed("local"));
  limitFits(update, 2, 4);
  Saves updateSaves;
  EXPECT_EQ(CO::order({}, more, update, CO::Checkpoint::seeded(record, CO::inputDigest(more)), updateSaves.saver()),
            strongestFirst(more));
  // A single new clip needs no ordering request of its own, so the labels contain only merges
  // under the update path.
  for (const std::string& label : update.completionLabels()) {
    EXPECT_NE(label.find("order.update.merge."), std::string::npos) << label;
  }

  // Under another model the seed is not used.
  ScriptedLlamaClient otherModel(identityNamed("other"));
  Saves otherSaves;
  CO::order({}, fewer, otherModel, seeded, otherSaves.saver());
  EXPECT_EQ(otherModel.completions().size(), 3u);
  EXPECT_FALSE(otherSaves.checkpoints.front().seedInputDigests);
}

TEST(ClipOrderingComparison, SavedAnswersAreCheckedBeforeUse) {
  const auto inputs = clipsOfStrength({1, 2, 3});
  Saves saves;
  CO::Progress progress(CO::Checkpoint::make("digest", identityNamed("local")), saves.saver());
  ScriptedLlamaClient unused(identityNamed("local"));
  // The first call asks the client and saves the answer. The repeat with the same inputs, split
  // and pass finds that answer in the progress, so the completion and checkpoint counts both stay
  // at 1.
  const auto answered = CO::compare({}, inputs, std::nullopt, unused, "order", progress, 0);
  EXPECT_EQ(unused.completions().size(), 1u);
  EXPECT_EQ(CO::compare({}, inputs, std::nullopt, unused, "order", progress, 0), answered);
  EXPECT_EQ(unused.completions().size(), 1u);
  EXPECT_EQ(saves.checkpoints.size(), 1u);
  // The key covers the pass, the split and the content of the clips. Even a space added to one
  // title gives another key, so an answer is never reused for text the model did not see.
  EXPECT_NE(CO::Progress::key(inputs, std::nullopt, 0), CO::Progress::key(inputs, std::nullopt, 1));
  EXPECT_NE(CO::Progress::key(inputs, std::nullopt, 0), CO::Progress::key(inputs, 1, 0));
  auto retitled = inputs;
  retitled[2].title += " ";
  EXPECT_NE(CO::Progress::key(inputs, std::nullopt, 0), CO::Progress::key(retitled, std::nullopt, 0));

  CO::Checkpoint corrupt = CO::Checkpoint::make("digest", identityNamed("local"));
  // Two ids stored for three inputs: not a permutation.
  corrupt.comparisons[CO::Progress::key(inputs, std::nullopt, 0)] = {inputs[0].id, inputs[1].id};
  // With a split of 1 the groups are {0} and {1, 2}, and the saved order 2, 1, 0 reverses the
  // right one. With a split of 2 they are {0, 1} and {2}, and the same order reverses the left
  // one. Both sides of a merge are thus checked, though each entry is a valid permutation.
  corrupt.comparisons[CO::Progress::key(inputs, 1, 0)] = {inputs[2].id, inputs[1].id, inputs[0].id};
  corrupt.comparisons[CO::Progress::key(inputs, 2, 0)] = {inputs[2].id, inputs[1].id, inputs[0].id};
  CO::Progress corrupted(corrupt, saves.saver());
  EXPECT_EQ(CO::Progress::key(inputs, std::nullopt, 0).size(), 64u);
  try {
    // A damaged entry raises an error; it is not treated as absent and asked again.
    corrupted.restored(inputs, std::nullopt, 0);
    ADD_FAILURE();
  } catch (const CO::OrderingError& error) {
    EXPECT_EQ(error, CO::OrderingError::invalidInput("a saved comparison is not an exact permutation"));
  }
  for (const std::size_t split : {1u, 2u}) {
    try {
      corrupted.restored(inputs, split, 0);
      ADD_FAILURE() << split;
    } catch (const CO::OrderingError& error) {
      EXPECT_EQ(error, CO::OrderingError::invalidInput("a saved merge reverses an ordered group")) << split;
    }
  }
}

// Clips are ordered by their summed position over the passes, lowest first. In the first case p
// has 0+1+2 = 3, q has 1+0+1 = 2 and r has 2+2+0 = 4, giving q, p, r. The input is refused when
// there are no passes, when the passes hold different ids, or when a pass repeats an id.
TEST(ClipOrderingComparison, MeanRank) {
  const Uuid p = Uuid::random();
  const Uuid q = Uuid::random();
  const Uuid r = Uuid::random();
  EXPECT_EQ(CO::meanRank({{p, q, r}, {q, p, r}, {r, q, p}}), (std::vector<Uuid>{q, p, r}));
  EXPECT_EQ(CO::meanRank({{p, q}, {q, p}, {p, q}}), (std::vector<Uuid>{p, q}));
  EXPECT_EQ(CO::meanRank({{p, q}, {q, p}}), (std::vector<Uuid>{p, q}));  // a tie keeps the first pass
  EXPECT_THROW(CO::meanRank({}), CO::OrderingError);
  EXPECT_THROW(CO::meanRank({{p, q}, {p, r}}), CO::OrderingError);
  EXPECT_THROW(CO::meanRank({{p, p}}), CO::OrderingError);
}

}  // namespace
}  // namespace dedava
