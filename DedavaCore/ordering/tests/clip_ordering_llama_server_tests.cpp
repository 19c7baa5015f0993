// The ordering against the real llama-server on the tiny random-weight test
// model, through the real local client: the budget test is the server's own
// count of the very request, and with a served window too small for one
// request nothing is sent at all; with room for it, a model that answers
// nothing usable is asked twice and the second draw's error ends the run.
#include "llmserving/llama_server_client.h"
#include "llmserving/tests/llama_server_fixture.h"
#include "ordering/clip_ordering_order.h"
#include "ordering/clip_ordering_prompts.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace CO = ClipOrdering;

// Passes everything to the real client and keeps what the ordering asked:
// how many counts, and each completion's messages and label.
class RecordingClient : public LlamaCompleting {
 public:
  struct Completion {
    std::vector<LlamaMessage> messages;
    std::string label;
  };

  explicit RecordingClient(LlamaCompleting& inner) : inner_(inner) {}

  std::vector<Completion> completions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }
  std::size_t counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

  bool health(const TaskContext& task) override { return inner_.health(task); }
  LlamaServerHealthState healthState(const TaskContext& task) override { return inner_.healthState(task); }
  std::optional<std::int64_t> reliablePromptTokenCeiling(const TaskContext& task) override {
    return inner_.reliablePromptTokenCeiling(task);
  }
  LLMServingIdentity servingIdentity(const TaskContext& task) override { return inner_.servingIdentity(task); }
  LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) override {
    return recorded(task, request, [&] { return inner_.complete(task, request); });
  }
  LlamaExactInputCount exactInputTokens(const TaskContext& task, const LlamaCompletionRequest& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++counts_;
    }
    return inner_.exactInputTokens(task, request);
  }
  LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                            const LlamaCompletionRequest& request) override {
    return recorded(task, request, [&] { return inner_.completePreflighted(task, preflight, request); });
  }

 private:
  template <typename Send>
  LlamaCompletionResult recorded(const TaskContext& task, const LlamaCompletionRequest& request, Send send) {
    remember({request.messages, task.journalLabel});
    return send();
  }
  void remember(Completion completion) {
    std::lock_guard<std::mutex> lock(mutex_);
    completions_.push_back(std::move(completion));
  }

  LlamaCompleting& inner_;
  mutable std::mutex mutex_;
  std::vector<Completion> completions_;
  std::size_t counts_ = 0;
};

std::vector<CO::Input> twoClips() {
  const Uuid source = Uuid::random();
  return {
      {Uuid::random(), source, "The bridge story", "ALEX: We built the bridge in one night, nobody believed us.", 10, 25},
      {Uuid::random(), source, "Coffee rant", "SAM: Cold coffee is a crime and I will not be taking questions.", 40, 52},
  };
}

// A served window smaller than the answer allowance alone.
class CrampedLlamaServer : public testing::LlamaServerTest {
 protected:
  int contextTokens() const override { return 1024; }
};

TEST_F(CrampedLlamaServer, TwoClipsCannotBeComparedAndNothingIsSent) {
  ASSERT_TRUE(server_);
  auto real = tinyModelClient("tiny-ordering");
  RecordingClient client(real);
  const auto inputs = twoClips();
  std::vector<CO::Checkpoint> saves;
  try {
    CO::order({}, inputs, client, std::nullopt, [&](const CO::Checkpoint& saved) { saves.push_back(saved); });
    ADD_FAILURE() << "ordered";
  } catch (const CO::OrderingError& error) {
    EXPECT_EQ(error, CO::OrderingError::cannotCompareWithinBudget());
  }
  EXPECT_TRUE(client.completions().empty());
  EXPECT_EQ(client.counts(), 1u);  // the server counted the one request that would have been sent
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_TRUE(saves[0].comparisons.empty());
  EXPECT_EQ(saves[0].servingIdentity.servedContextTokens(), contextTokens());
}

// Three clips on the steered model, served with room for the whole answer
// allowance: it answers "{}" and stops, so a draw is quick whatever the
// allowance the request carries.
class RoomyLlamaServer : public testing::LlamaServerTest {
 protected:
  int contextTokens() const override { return 24576; }
  const char* modelVariable() const override { return "ZAREVE_TERSE_MODEL"; }
};

TEST_F(RoomyLlamaServer, ThreeClipsEndWithTheSecondDrawsError) {
  ASSERT_TRUE(server_);
  auto real = tinyModelClient("tiny-ordering");
  RecordingClient client(real);
  std::vector<CO::Input> inputs = twoClips();
  inputs.push_back({Uuid::random(), inputs[0].sourceID, "The long drive",
                    "ALEX: Nine hours in the van and the radio only played one song.", 70, 84});
  std::optional<CO::OrderingError> expected;
  try {
    CO::decode("{}", inputs.size(), std::nullopt);
  } catch (const CO::OrderingError& error) {
    expected = error;
  }
  ASSERT_TRUE(expected);

  std::vector<CO::Checkpoint> saves;
  try {
    CO::order({}, inputs, client, std::nullopt, [&](const CO::Checkpoint& saved) { saves.push_back(saved); });
    ADD_FAILURE() << "ordered";
  } catch (const CO::OrderingError& error) {
    EXPECT_EQ(error, *expected);
    EXPECT_EQ(error.kind(), CO::OrderingError::Kind::invalidAnswer);
  }
  // The server counted the set once to see that it fits, and each request
  // again before it was sent; the second draw carries the feedback on the first.
  const auto completions = client.completions();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(client.counts(), 3u);
  EXPECT_EQ(completions[0].label, "pass 1 order draw 1");
  EXPECT_EQ(completions[1].label, "pass 1 order draw 2");
  std::vector<LlamaMessage> redrawn = completions[0].messages;
  redrawn.push_back(CO::retryFeedbackMessage(expected->description()));
  EXPECT_EQ(completions[1].messages, redrawn);
  ASSERT_FALSE(saves.empty());
  EXPECT_TRUE(saves.back().comparisons.empty());
  EXPECT_EQ(saves.back().servingIdentity.servedContextTokens(), contextTokens());
}

}  // namespace
}  // namespace dedava
