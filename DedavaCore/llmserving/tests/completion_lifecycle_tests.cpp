// The local client's request path against a stand-in server: classification,
// the retry table, seeds of retries, the served prompt usage test and the
// attempt observations. The real server's path is in launcher_tests.cpp.

#include "llmserving/llama_completion_outcome.h"
#include "llmserving/tests/fake_llama_server.h"
#include "foundation/core_log.h"

#include <gtest/gtest.h>

#include <deque>

namespace dedava {
namespace {

using testing::completionAnswer;
using OutcomeKind = LlamaCompletionOutcome::Kind;
using Verdict = LlamaCompletionClassification::Verdict;
using Last = LlamaCompletionClassification::LastTruncated;

// The default of 900 completion tokens shows up again in the "truncated-by-answer(900tok)" labels
// below.
LlamaRawCompletion raw(std::string content, std::optional<std::string> reasoning, std::string finish,
                       std::int64_t completionTokens = 900) {
  LlamaRawCompletion r;
  r.content = std::move(content);
  r.reasoning = std::move(reasoning);
  r.finishReason = std::move(finish);
  r.promptTokens = 40;
  r.completionTokens = completionTokens;
  return r;
}

TEST(CompletionOutcomeTest, ClassificationTable) {
  // A prefix of 33 bytes and an eight-letter piece four times, 65 bytes in all. It has to stay
  // long enough for the tail test, which does not fire on the 63 bytes tried in DegenerateTails.
  const std::string loop = "an answer that falls into a loop:abcdefghabcdefghabcdefghabcdefgh";
  struct Case {
    LlamaRawCompletion answer;
    bool thinking;
    // Holds, in order, the outcome, the verdict, what happens to the remembered truncated answer,
    // and the number of reasoning characters.
    LlamaCompletionClassification expected;
    std::string label;
  };
  const std::string reasoning120(120, 'r');
  // The finish reason is matched exactly: "LENGTH" is not a cut, so that row is clean. A looping
  // tail counts only in a cut answer; the same loop ending in "stop" is accepted. The thinking
  // flag turns the same five reasoning characters from a leak into a truncation by reasoning, and
  // it decides whether a cut answer is retried or fails at once.
  const std::vector<Case> cases{
      {raw(" \n\t", std::nullopt, "length"), false, {LlamaCompletionOutcome::degenerate(false), Verdict::retry, Last::cleared, 0}, "degenerate"},
      {raw("", std::string(5, 'r'), "length"), true, {LlamaCompletionOutcome::of(OutcomeKind::truncatedByReasoning, 5), Verdict::retry, Last::thisAnswer, 5}, "truncated-by-reasoning(5ch)"},
      {raw("", std::string(5, 'r'), "length"), false, {LlamaCompletionOutcome::of(OutcomeKind::truncatedByLeak, 5), Verdict::retry, Last::thisAnswer, 5}, "truncated-by-leak(5ch)"},
      {raw(loop, std::nullopt, "length"), false, {LlamaCompletionOutcome::degenerate(true), Verdict::retry, Last::thisAnswer, 0}, "degenerate-truncated-answer"},
      {raw("{\"a\":1", std::nullopt, "length"), true, {LlamaCompletionOutcome::of(OutcomeKind::truncatedByAnswer, 900), Verdict::retry, Last::thisAnswer, 0}, "truncated-by-answer(900tok)"},
      {raw("{\"a\":1", std::nullopt, "length"), false, {LlamaCompletionOutcome::of(OutcomeKind::truncatedByAnswer, 900), Verdict::failNow, Last::unchanged, 0}, "truncated-by-answer(900tok)"},
      {raw("  ", std::string(500, 'r'), "stop"), true, {LlamaCompletionOutcome::of(OutcomeKind::empty), Verdict::retry, Last::cleared, 500}, "empty"},
      {raw("{}", reasoning120, "stop"), false, {LlamaCompletionOutcome::of(OutcomeKind::leakSurvived, 120), Verdict::accept, Last::unchanged, 120}, "leak-survived(120ch)"},
      {raw("{}", reasoning120, "stop"), true, {LlamaCompletionOutcome::of(OutcomeKind::reasonedAsRequested, 120), Verdict::accept, Last::unchanged, 120}, "reasoned-as-requested(120ch)"},
      {raw(loop, std::nullopt, "stop"), false, {LlamaCompletionOutcome::of(OutcomeKind::clean), Verdict::accept, Last::unchanged, 0}, "clean"},
      {raw("{}", std::nullopt, "LENGTH"), false, {LlamaCompletionOutcome::of(OutcomeKind::clean), Verdict::accept, Last::unchanged, 0}, "clean"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto got = LlamaCompletionOutcomes::classify(cases[i].answer, cases[i].thinking);
    EXPECT_EQ(got, cases[i].expected) << i;
    EXPECT_EQ(got.outcome.label(), cases[i].label) << i;
  }
}

TEST(CompletionOutcomeTest, DegenerateTails) {
  const std::string piece8 = "abcdefgh";
  std::string repeated8 = std::string(40, 'x');
  // 40 bytes of filler and four pieces of eight make 72 bytes, which is degenerate. The next text
  // is longer, 60 + 24 = 84 bytes, but has only three repeats and is not, so length alone does not
  // decide.
  for (int i = 0; i < 4; ++i) repeated8 += piece8;
  std::string threeTimes = std::string(60, 'x');
  for (int i = 0; i < 3; ++i) threeTimes += piece8;
  std::string sevens;
  // A seven-letter piece repeated 40 times gives 280 bytes. Such text also repeats every 14
  // letters.
  for (int i = 0; i < 40; ++i) sevens += "abcdefg";
  std::string accented;  // "é" written decomposed repeats like the composed one
  // The two spellings take ten and nine bytes but are both eight characters to a reader, so
  // neighbouring pieces match only if equivalent forms compare equal. The letter after each escape
  // must not be a hex digit, or it would become part of the escape.
  for (int i = 0; i < 40; ++i) accented += (i % 2 == 0) ? "e\xCC\x81xyzwvut" : "\xC3\xA9xyzwvut";
  const std::vector<std::pair<std::string, bool>> cases{
      {std::string(63, 'a'), false},
      {repeated8, true},
      {threeTimes, false},
      {sevens, true},
      {accented, true},
  };
  for (const auto& [text, degenerate] : cases) EXPECT_EQ(LlamaCompletionOutcomes::hasDegenerateTail(text), degenerate) << text.size();
}

// ---- the request path against a stand-in server ----------------------------

class CompletionLifecycleTest : public ::testing::Test {
 protected:
  // Handlers read the script when a request arrives, so tests may fill it after the server has
  // started. The counter reports 40 prompt tokens, and a served answer has to name the same
  // number: the retry table shows 41 being refused.
  void SetUp() override {
    server_.serveProps([](int) { return testing::propsFor("/models/tiny.gguf"); });
    server_.serveJson("GET", "/slots", 200, R"([{"id":0,"is_processing":false}])");
    server_.http().Post("/v1/chat/completions/input_tokens", [this](const httplib::Request& req, httplib::Response& res) {
      server_.count("/v1/chat/completions/input_tokens");
      // Handlers run on the server's threads while the test thread reads and refills these
      // containers, so both sides take the mutex.
      std::lock_guard lock(mutex_);
      countedBodies_.push_back(req.body);
      res.set_content(R"({"input_tokens":40})", "application/json");
    });
    server_.http().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      server_.count("/v1/chat/completions");
      std::lock_guard lock(mutex_);
      sentBodies_.push_back(req.body);
      // With nothing scripted the server gives a clean "{}" answer. The last check of
      // RefusalsBeforeAnythingIsSent relies on this.
      std::string next = answers_.empty() ? completionAnswer("{}", std::nullopt, "stop") : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      res.set_content(next, "application/json");
    });
    server_.start();
    CoreLog::setSinkForTesting([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  // The sink is shared by the whole process and captures this fixture, so it must be removed
  // before the fixture is destroyed.
  void TearDown() override { CoreLog::setSinkForTesting({}); }

  // An empty seed means no seed schedule at all. Zero is a real seed and does start one.
  LlamaServerClient client(std::optional<std::int64_t> seed) {
    ModelSamplingProfile profile;
    profile.id = "configured";
    auto config = LlamaServerClientConfig::make(server_.endpoint(), nullptr, "configured-model", false, 5, 600, true,
                                                seed, profile);
    return LlamaServerClient(std::move(config), {});
  }
  // Replaces the queue rather than adding to it, so answers left over from an earlier case cannot
  // reach the next one.
  void script(std::vector<std::string> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  // Counts over the whole test, not since the last script. Expected numbers must sum up the cases
  // that ran before.
  int logged(const std::string& piece) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& line) { return line.find(piece) != std::string::npos; }));
  }
  static LlamaCompletionRequest request(bool thinking) { return {{{"user", "hello"}}, 100, std::nullopt, thinking}; }

  // Catches only LlamaServerClientError. A preflight error passes through and fails the test by
  // itself.
  LlamaServerClientError failure(LlamaServerClient& c, const TaskContext& task, bool thinking) {
    try {
      c.complete(task, request(thinking));
    } catch (const LlamaServerClientError& error) {
      return error;
    }
    ADD_FAILURE() << "answered";
    return LlamaServerClientError::schemaWithoutUserTurn();
  }

  testing::FakeLlamaServer server_;
  std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<std::string> sentBodies_;
  std::vector<std::string> countedBodies_;
  std::vector<std::string> lines_;
};

TEST_F(CompletionLifecycleTest, RetryTable) {
  const auto empty = completionAnswer("  ", std::nullopt, "stop");
  const auto cutReasoning = completionAnswer("", std::string("thinking"), "length");
  const auto cutAnswer = completionAnswer("{\"partial\":", std::nullopt, "length");
  // Erases the whole object, unlike the "no usage" case, which goes through the answer builder
  // with an absent count. The two end in different error kinds.
  Json answerWithoutUsage = parseJson(completionAnswer("{}", std::nullopt, "stop"), JsonPath("answer"));
  answerWithoutUsage.erase("usage");
  const std::string withoutUsage = answerWithoutUsage.dump();
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    bool thinking;
    bool producerOwnsRetries;
    LlamaServerClientError::Kind kind;
    // This and the attempt count are compared only for stochasticFailurePersisted; the other rows
    // carry fillers.
    std::string lastOutcome;
    std::int64_t attempts;
    int completions;
  };
  using K = LlamaServerClientError::Kind;
  // In "empty clears the cut" the first answer is remembered as truncated, the second is empty and
  // clears that memory, and the third is empty too. After three attempts nothing truncated is left
  // to report, so the error is a persisted failure. Three cut reasonings keep the memory and end
  // as truncated. A cut answer with thinking off, or a producer that owns the retries, stops after
  // one request.
  const std::vector<Case> cases{
      {"producer owns retries", {empty}, false, true, K::stochasticFailurePersisted, "empty", 1, 1},
      {"cut answer, thinking off", {cutAnswer}, false, false, K::truncated, "", 0, 1},
      {"three cut reasonings", {cutReasoning, cutReasoning, cutReasoning}, true, false, K::truncated, "", 0, 3},
      {"empty clears the cut", {cutReasoning, empty, empty}, true, false, K::stochasticFailurePersisted, "empty", 3, 3},
      {"no usage", {completionAnswer("{}", std::nullopt, "stop", std::nullopt)}, false, false, K::servedPromptUsageRefused, "", 0, 1},
      {"other usage", {completionAnswer("{}", std::nullopt, "stop", 41)}, false, false, K::servedPromptUsageRefused, "", 0, 1},
      // Without "usage" the answer has no completion shape and names no
      // served count to contradict the preflight: it is undecodable.
      {"no usage object", {withoutUsage}, false, false, K::decode, "", 0, 1},
  };
  for (const auto& testCase : cases) {
    script(testCase.answers);
    // The server's hit counter runs on across cases, so each case is judged by the difference.
    const int before = server_.hits("/v1/chat/completions");
    auto c = client(std::nullopt);
    TaskContext task;
    task.producerOwnsRetries = testCase.producerOwnsRetries;
    auto error = failure(c, task, testCase.thinking);
    EXPECT_EQ(error.kind(), testCase.kind) << testCase.name << ": " << error.what();
    if (testCase.kind == K::stochasticFailurePersisted) {
      EXPECT_EQ(error.lastOutcome(), testCase.lastOutcome) << testCase.name;
      EXPECT_EQ(error.count(), testCase.attempts) << testCase.name;
    }
    if (testCase.name == "three cut reasonings") {
      // The cut answers had no content. The error carries that empty text and not the reasoning.
      EXPECT_EQ(error.text(), "");
    }
    EXPECT_EQ(server_.hits("/v1/chat/completions") - before, testCase.completions) << testCase.name;
  }
  // A cut answer with thinking off fails at once, without the log line that goes with a retry.
  EXPECT_EQ(logged("failed as truncated-by-answer"), 0);
  // One line each from "no usage" and "other usage". The answer without a usage object fails as a
  // decode error and adds none.
  EXPECT_EQ(logged("ERROR: LlamaServerClient: served prompt usage contradicts the exact preflight"), 2);
}

TEST_F(CompletionLifecycleTest, AnAcceptedAnswerAfterARetryIsReturnedAndObserved) {
  // The first answer is empty and triggers a retry. The second is accepted although it holds 12
  // reasoning characters nobody asked for, which makes it "leak-survived(12ch)".
  script({completionAnswer("", std::nullopt, "stop"), completionAnswer("{\"ok\":true}", std::string(12, 'r'), "stop")});
  auto c = client(std::nullopt);
  std::vector<LlamaCompletionAttemptObservation> observed;
  auto trace = std::make_shared<LlamaCompletionAttemptTrace>();
  trace->observer = [&](const LlamaCompletionAttemptObservation& o) { observed.push_back(o); };
  TaskContext task;
  task.attemptTrace = trace;
  auto result = c.complete(task, request(false));
  EXPECT_EQ(result.content, "{\"ok\":true}");
  EXPECT_EQ(result.promptTokens, 40);
  ASSERT_EQ(observed.size(), 2u);
  EXPECT_EQ(observed[0].outcome, "empty");
  EXPECT_EQ(observed[1].outcome, "leak-survived(12ch)");
  // The index counts from zero, while the log text below counts the same attempts from one.
  EXPECT_EQ(observed[1].wireAttemptIndex, 1);
  EXPECT_EQ(observed[1].transportOutcome, "http-response");
  EXPECT_EQ(observed[1].seedDerivationRevision, "request-content-fnv1a-sorted-json-v4");
  EXPECT_TRUE(observed[1].rawResponseBody.has_value());
  // Without a seed a retry sends exactly the same bytes.
  EXPECT_EQ(observed[0].requestBody, observed[1].requestBody);
  EXPECT_EQ(logged("LlamaServerClient: attempt 1/3 failed as empty — retrying (prompt=40tok completion=7tok)"), 1);
  EXPECT_EQ(logged("LlamaServerClient: reasoning leak survived (12 chars routed to reasoning_content, answer intact)"), 1);
}

TEST_F(CompletionLifecycleTest, RetriesCarryTheNextSeedsOnlyWithASchedule) {
  const auto empty = completionAnswer("", std::nullopt, "stop");
  script({empty, empty, empty});
  auto unseeded = client(std::nullopt);
  TaskContext task;
  EXPECT_THROW(unseeded.complete(task, request(false)), LlamaServerClientError);
  {
    // The lock lives in its own block because the handlers need the same mutex. Holding it into
    // the second run would block the server's answers.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(sentBodies_.size(), 3u);
    EXPECT_EQ(sentBodies_[0], sentBodies_[1]);
    EXPECT_EQ(sentBodies_[1], sentBodies_[2]);
    EXPECT_EQ(sentBodies_[0].find("\"seed\""), std::string::npos);
    // One token count serves all three attempts, since their bodies are identical.
    EXPECT_EQ(countedBodies_.size(), 1u);
    sentBodies_.clear();
    countedBodies_.clear();
  }
  script({empty, empty, empty});
  auto seeded = client(0);
  EXPECT_THROW(seeded.complete(task, request(false)), LlamaServerClientError);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(sentBodies_.size(), 3u);
  EXPECT_NE(sentBodies_[0], sentBodies_[1]);
  EXPECT_NE(sentBodies_[1], sentBodies_[2]);
  EXPECT_NE(sentBodies_[1].find("\"seed\""), std::string::npos);
  EXPECT_EQ(countedBodies_, sentBodies_);  // every re-seeded body is counted again
}

TEST_F(CompletionLifecycleTest, RefusalsBeforeAnythingIsSent) {
  auto c = client(0);
  // With a seed in place, both a negative and a very large draw generation are refused, while 5
  // and 6 below are accepted.
  for (std::int64_t generation : {std::int64_t{-1}, std::int64_t{1431655765}}) {
    TaskContext task;
    task.drawGeneration = generation;
    auto error = failure(c, task, false);
    EXPECT_EQ(error.kind(), LlamaServerClientError::Kind::drawGenerationRefused);
  }
  TaskContext generation5;
  generation5.drawGeneration = 5;
  // The preflight result stands for one exact body. Generation 6 gives another seed and so another
  // body, and the client refuses to send it under the count made for generation 5.
  auto preflight = c.requireExactFit(generation5, "reader", request(false));
  TaskContext generation6;
  generation6.drawGeneration = 6;
  try {
    c.completePreflighted(generation6, preflight, request(false));
    ADD_FAILURE() << "sent a drifted body";
  } catch (const LlamaExactPreflightError& error) {
    EXPECT_EQ(error.kind(), LlamaExactPreflightError::Kind::requestBodyDrift);
  }
  // Covers everything above: neither the refused generations nor the drifted body reached the
  // completion route.
  EXPECT_EQ(server_.hits("/v1/chat/completions"), 0);
  auto unseeded = client(std::nullopt);
  // Without a seed the draw generation does not enter the body, so a preflight made for generation
  // 5 still fits generation 6.
  auto unseededPreflight = unseeded.requireExactFit(generation5, "reader", request(false));
  EXPECT_EQ(unseeded.completePreflighted(generation6, unseededPreflight, request(false)).content, "{}");
}

}  // namespace
}  // namespace dedava
