// The canned language-model double: boundary checks kept, canned answers,
// the error object, recording, delay and cancellation.

#include "llmserving/mock_llama_client.h"

#include "foundation/core_log.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

namespace dedava {
namespace {

// Two distinct texts, because the double tells an opening check from an ending check by comparing
// the system message with these prompts.
const MockLlamaClient::CheckPrompts kPrompts{"OPENING CHECK PROMPT", "ENDING CHECK PROMPT"};

LlamaCompletionRequest request(std::vector<LlamaMessage> messages) { return {std::move(messages), 100, std::nullopt, false}; }

// Three traps for the line reader: a line that is no clip line, a title that itself contains the
// marker and a unit, and the bare word null in place of a quoted text. Clip 4 must give U12, not
// the U9 inside its title.
const std::string kOpeningTurn =
    "Check these clips.\n"
    "CLIP 1: \"Intro\" \xE2\x80\x94 opens U3 quote \"so here we go\"\n"
    "something else\n"
    "CLIP 4: \"A \xE2\x80\x94 opens U9 quote x\" \xE2\x80\x94 opens U12 quote null\n";

TEST(MockLlamaClientTest, ChecksKeepEveryBoundaryTheyAreShown) {
  MockLlamaClient mock(kPrompts, std::string(R"({"canned":true})"));
  TaskContext task;
  auto opening = mock.complete(task, request({{"system", kPrompts.openingCheckSystemPrompt}, {"user", kOpeningTurn}}));
  // "something else" leaves no entry, and the unquoted null becomes a JSON null rather than the
  // string "null".
  EXPECT_EQ(opening.content,
            R"({"clips":[{"clip":1,"opening":{"unit":"U3","quote":"so here we go"}},{"clip":4,"opening":{"unit":"U12","quote":null}}]})");
  EXPECT_EQ(opening.finishReason, "stop");
  EXPECT_EQ(opening.promptTokens, 0);
  // Completion tokens are the answer's bytes divided by four, rounded down.
  EXPECT_EQ(opening.completionTokens, static_cast<std::int64_t>(opening.content.size()) / 4);

  auto ending = mock.complete(task, request({{"system", kPrompts.endingCheckSystemPrompt},
                                             {"user", "CLIP 2: \"t\" \xE2\x80\x94 ends U5 quote \"bye\""}}));
  EXPECT_EQ(ending.content, R"({"clips":[{"clip":2,"ending":{"unit":"U5","quote":"bye"}}]})");

  auto nothing = mock.complete(task, request({{"system", kPrompts.endingCheckSystemPrompt}, {"user", "no lines"}}));
  EXPECT_EQ(nothing.content, R"({"clips":[]})");
  // The empty answer is 12 bytes long, so 12 / 4 = 3.
  EXPECT_EQ(nothing.completionTokens, 3);
}

TEST(MockLlamaClientTest, CannedAnswersAndTheErrorObject) {
  MockLlamaClient mock(kPrompts, std::nullopt);
  TaskContext task;
  mock.setCannedOpeningCheckResponse(std::string(R"({"clips":"opening"})"));
  // The canned opening answer replaces the one that would be derived from the turn; the ending
  // check below still derives its own.
  EXPECT_EQ(mock.complete(task, request({{"system", kPrompts.openingCheckSystemPrompt}, {"user", kOpeningTurn}})).content,
            R"({"clips":"opening"})");
  EXPECT_EQ(mock.complete(task, request({{"system", kPrompts.endingCheckSystemPrompt}, {"user", "x"}})).content,
            R"({"clips":[]})");

  // One added full stop is enough to make the system prompt unknown, so the match is on the whole
  // text. With no canned answer set, the error object comes back instead of an exception.
  auto unknown = mock.complete(task, request({{"system", kPrompts.openingCheckSystemPrompt + "."},
                                              {"user", "12345678"}, {"assistant", "zzzzzzzzzzzz"}}));
  EXPECT_EQ(unknown.content, R"({"mockError":"unrecognized request shape"})");
  EXPECT_EQ(unknown.content.size(), 42u);
  // 8 bytes of user text / 4 = 2: neither the system prompt nor the 12-byte assistant turn is
  // counted.
  EXPECT_EQ(unknown.promptTokens, 2);
  // The error object reports a fixed 8; the quarter rule would give 42 / 4 = 10.
  EXPECT_EQ(unknown.completionTokens, 8);
  auto empty = mock.complete(task, request({}));
  EXPECT_EQ(empty.promptTokens, 0);
  EXPECT_EQ(empty.completionTokens, 8);

  mock.setCannedResponse(std::string("[1,2,3,4]"));
  auto canned = mock.complete(task, request({}));
  EXPECT_EQ(canned.content, "[1,2,3,4]");
  // 9 bytes / 4 is cut to 2.
  EXPECT_EQ(canned.completionTokens, 2);
  EXPECT_EQ(canned.promptTokens, 0);
}

TEST(MockLlamaClientTest, RecordsCallsGenerationsAndCancelledDelays) {
  MockLlamaClient mock(kPrompts, std::string("{}"));
  TaskContext outside;
  TaskContext drawn;
  drawn.drawGeneration = 2;
  mock.complete(outside, request({{"user", "a"}}));
  mock.complete(drawn, request({{"user", "b"}}));
  // The first context never sets a generation and is recorded as 0. Values stand in call order.
  EXPECT_EQ(mock.observedDrawGenerations(), (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(mock.lastCompletionMessages(), (std::vector<LlamaMessage>{{"user", "b"}}));

  mock.setCompletionDelay(60'000'000'000ULL);
  std::stop_source stop;
  TaskContext cancelled;
  cancelled.stopToken = stop.get_token();
  // Two calls are already counted, so a count of 3 means the delayed call has begun. The double
  // must count a call before it waits, or this loop would never end and the join below would hang.
  std::thread canceller([&] {
    while (mock.completeCalls() < 3) std::this_thread::yield();
    stop.request_stop();
  });
  EXPECT_THROW(mock.complete(cancelled, request({{"user", "c"}})), CancelledError);
  canceller.join();
  EXPECT_EQ(mock.completeCalls(), 3u);
  // A call that ends in cancellation stays in both the count and the message log.
  EXPECT_EQ(mock.completionMessageLog().size(), 3u);
  EXPECT_TRUE(mock.health(outside));
  EXPECT_EQ(mock.servingIdentity(outside), offlineDoubleServingIdentity("mock-llama"));
}

TEST(MockLlamaClientTest, AHeldKindWaitsForItsStopAndTheOthersAreAnswered) {
  MockLlamaClient mock(kPrompts, std::string("{}"));
  mock.holdRequests(MockLlamaClient::heldKindFromText("opening-check"));
  std::vector<std::string> logged;
  CoreLog::setSinkForTesting([&](const std::string& line) { logged.push_back(line); });
  TaskContext task;
  // A turn without a system prompt is no opening check, so the hold does not touch it and the
  // general canned answer is returned.
  EXPECT_EQ(mock.complete(task, request({{"user", "read this"}})).content, "{}");
  EXPECT_EQ(mock.complete(task, request({{"system", kPrompts.endingCheckSystemPrompt}, {"user", "x"}})).content,
            R"({"clips":[]})");
  std::stop_source stop;
  TaskContext held;
  held.stopToken = stop.get_token();
  // The two answered calls make the count 2; the held one raises it to 3 and releases this thread.
  // The stop request is what ends the held call.
  std::thread stopper([&] {
    while (mock.completeCalls() < 3) std::this_thread::yield();
    stop.request_stop();
  });
  EXPECT_THROW(mock.complete(held, request({{"system", kPrompts.openingCheckSystemPrompt}, {"user", "x"}})),
               CancelledError);
  stopper.join();
  // The sink holds a reference to the local vector, so it is removed before the vector goes out of
  // scope.
  CoreLog::setSinkForTesting({});
  // A single line is expected: the two answered requests must log nothing.
  EXPECT_EQ(logged, (std::vector<std::string>{"Mock language model: the opening-check request waits for its stop\n"}));
  for (const char* kind : {"reading", "opening-check", "ending-check", "ordering"}) {
    ASSERT_TRUE(MockLlamaClient::heldKindFromText(kind)) << kind;
    EXPECT_EQ(MockLlamaClient::toString(*MockLlamaClient::heldKindFromText(kind)), kind);
  }
  // Kind names are case-sensitive, and an unknown one gives no value rather than a default.
  EXPECT_FALSE(MockLlamaClient::heldKindFromText("Reading"));
}

TEST(MockLlamaClientTest, PreflightedCompletionsFollowTheOfflineRules) {
  MockLlamaClient mock(kPrompts, std::string("{}"));
  TaskContext task;
  auto asked = request({{"user", "hello"}});
  auto preflight = mock.requireExactFit(task, "reader", asked);
  EXPECT_EQ(mock.completePreflighted(task, preflight, asked).content, "{}");
  // The preflight belongs to the exact request it was made for; other text under the same
  // preflight is refused.
  EXPECT_THROW(mock.completePreflighted(task, preflight, request({{"user", "other"}})), LlamaExactPreflightError);
}

}  // namespace
}  // namespace dedava
