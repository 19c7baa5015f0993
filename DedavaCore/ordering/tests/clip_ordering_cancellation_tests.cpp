// Stopping an ordering: a stop is honoured at the next check (start of a
// sort, a merge window or a draw), a draw that fails or is cut short while
// stopped ends as a cancellation and is never drawn again, nothing unanswered
// is saved, and the saved checkpoint resumes to the uninterrupted order.
#include "ordering/clip_ordering_comparison.h"
#include "ordering/clip_ordering_order.h"

#include "scripted_llama_client.h"
#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace CO = ClipOrdering;
using testing_support::clipsOfStrength;
using testing_support::ScriptedLlamaClient;
using testing_support::ScriptedRequest;

// Whole sets fit up to two excerpts, merge windows up to four, so eight
// clips take splits and merges.
void splitAboveTwo(ScriptedLlamaClient& client) {
  client.countTokens = [](const ScriptedRequest& request) -> std::int64_t {
    return request.excerpts <= (request.split ? 4u : 2u) ? 1000 : 50000;
  };
}

struct Outcome {
  std::string ending;  // "ordered", "cancelled" or the error text
  std::vector<Uuid> order;
  std::size_t completions = 0;
  std::size_t counted = 0;
  std::vector<CO::Checkpoint> saves;
};

Outcome run(const std::vector<CO::Input>& inputs, ScriptedLlamaClient& client, const TaskContext& task,
            const std::optional<CO::Checkpoint>& checkpoint = std::nullopt) {
  Outcome outcome;
  try {
    outcome.order = CO::order(task, inputs, client, checkpoint,
                              [&](const CO::Checkpoint& saved) { outcome.saves.push_back(saved); });
    outcome.ending = "ordered";
  } catch (const CancelledError&) {
    outcome.ending = "cancelled";
  } catch (const std::exception& error) {
    outcome.ending = error.what();
  }
  outcome.completions = client.completions().size();
  outcome.counted = client.counted().size();
  return outcome;
}

TEST(ClipOrderingCancellation, AStopBeforeTheFirstSortAsksNothing) {
  std::stop_source stop;
  stop.request_stop();
  TaskContext task;
  task.stopToken = stop.get_token();
  ScriptedLlamaClient client(dedava::testing::sampleServingIdentity("local"));
  const Outcome outcome = run(clipsOfStrength({1, 2, 3}), client, task);
  EXPECT_EQ(outcome.ending, "cancelled");
  EXPECT_EQ(outcome.completions, 0u);
  EXPECT_EQ(outcome.counted, 0u);
  ASSERT_EQ(outcome.saves.size(), 1u);  // the checkpoint in use was handed over first
  EXPECT_TRUE(outcome.saves[0].comparisons.empty());
}

TEST(ClipOrderingCancellation, AStopDuringADrawEndsTheOrderingWithoutARedraw) {
  struct Case {
    std::string name;
    std::function<std::string(const ScriptedRequest&)> answer;  // called after the stop
    std::size_t answersSaved;
  };
  const std::vector<Case> cases = {
      // The answer arrived; it is kept, and the stop is noticed at the next check.
      {"valid answer", ScriptedLlamaClient::judge, 1},
      // A bad answer would be drawn again, but not under a stop.
      {"invalid answer", [](const ScriptedRequest&) { return std::string(R"({"order":["C0"]})"); }, 0},
      {"client error", [](const ScriptedRequest&) -> std::string { throw std::runtime_error("connection reset"); }, 0},
      {"client's own cancellation", [](const ScriptedRequest&) -> std::string { throw CancelledError(); }, 0},
  };
  for (const Case& test : cases) {
    std::stop_source stop;
    TaskContext task;
    task.stopToken = stop.get_token();
    ScriptedLlamaClient client(dedava::testing::sampleServingIdentity("local"));
    client.scriptedAnswers.push_back([&](const ScriptedRequest& request) {
      stop.request_stop();
      return test.answer(request);
    });
    const Outcome outcome = run(clipsOfStrength({1, 2, 3}), client, task);
    EXPECT_EQ(outcome.ending, "cancelled") << test.name;
    EXPECT_EQ(outcome.completions, 1u) << test.name;
    EXPECT_EQ(outcome.counted, 2u) << test.name;  // the budget test and the draw's own preflight
    ASSERT_EQ(outcome.saves.size(), 1 + test.answersSaved) << test.name;
    EXPECT_EQ(outcome.saves.back().comparisons.size(), test.answersSaved) << test.name;
  }
}

TEST(ClipOrderingCancellation, AClientCancellationWithoutAStopIsNotDrawnAgain) {
  ScriptedLlamaClient client(dedava::testing::sampleServingIdentity("local"));
  client.scriptedAnswers.push_back([](const ScriptedRequest&) -> std::string { throw CancelledError(); });
  const Outcome outcome = run(clipsOfStrength({1, 2}), client, TaskContext{});
  EXPECT_EQ(outcome.ending, "cancelled");
  EXPECT_EQ(outcome.completions, 1u);
  EXPECT_EQ(outcome.saves.size(), 1u);
}

TEST(ClipOrderingCancellation, AStoppedSplitRunResumesWhereItStopped) {
  const auto inputs = clipsOfStrength({4, 8, 1, 6, 3, 7, 2, 5});
  ScriptedLlamaClient reference(dedava::testing::sampleServingIdentity("local"));
  splitAboveTwo(reference);
  const Outcome uninterrupted = run(inputs, reference, TaskContext{});
  ASSERT_EQ(uninterrupted.ending, "ordered");
  const std::vector<std::string> allLabels = reference.completionLabels();

  // Stops land after a sorted half (next check: the merge's window), inside a
  // merge (next check: the following window or sort) and in a later pass.
  for (const std::size_t stopAt : {std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{12}}) {
    std::stop_source stop;
    TaskContext task;
    task.stopToken = stop.get_token();
    ScriptedLlamaClient first(dedava::testing::sampleServingIdentity("local"));
    splitAboveTwo(first);
    for (std::size_t k = 1; k <= stopAt; ++k) {
      first.scriptedAnswers.push_back([&stop, k, stopAt](const ScriptedRequest& request) {
        if (k == stopAt) stop.request_stop();
        return ScriptedLlamaClient::judge(request);
      });
    }
    std::size_t countedAtStop = 0;
    const auto countTokens = first.countTokens;
    first.countTokens = [&](const ScriptedRequest& request) {
      EXPECT_FALSE(stop.stop_requested()) << "counted after the stop at " << stopAt;
      ++countedAtStop;
      return countTokens(request);
    };
    const Outcome stopped = run(inputs, first, task);
    EXPECT_EQ(stopped.ending, "cancelled") << stopAt;
    EXPECT_EQ(stopped.completions, stopAt) << stopAt;
    EXPECT_EQ(stopped.counted, countedAtStop) << stopAt;
    ASSERT_EQ(stopped.saves.size(), stopAt + 1) << stopAt;

    ScriptedLlamaClient second(dedava::testing::sampleServingIdentity("local"));
    splitAboveTwo(second);
    const Outcome resumed = run(inputs, second, TaskContext{}, stopped.saves.back());
    EXPECT_EQ(resumed.ending, "ordered") << stopAt;
    EXPECT_EQ(resumed.order, uninterrupted.order) << stopAt;
    EXPECT_EQ(second.completionLabels(),
              std::vector<std::string>(allLabels.begin() + static_cast<std::ptrdiff_t>(stopAt), allLabels.end()))
        << stopAt;
    EXPECT_EQ(resumed.saves.back(), uninterrupted.saves.back()) << stopAt;
  }
}

}  // namespace
}  // namespace dedava
