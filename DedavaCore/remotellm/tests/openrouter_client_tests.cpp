// The remote client's completion flow against the scripted service over TLS,
// with a stand-in counter (the real one runs in the Node.js tests): the
// attempts and how each answer is classified, the refusals before sending,
// the attempt reports, health, the balance refresh, cancelling a wait and the
// time limit of one request.
#include "remotellm/openrouter_client.h"

#include "testsupport/captured_log.h"
#include "foundation/digest.h"
#include "remotellm/openrouter_endpoint.h"
#include "remotellm/openrouter_notices.h"
#include "remotellm/tests/openrouter_test_support.h"
#include "remotellm/tests/scripted_openrouter_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace dedava {
namespace {

using Service = testing::ScriptedOpenRouterService;
using testing::kKey;

// Counts a token per four bytes of content, and every call.
class StandInCounter final : public ReaderTokenCounting {
 public:
  // The client takes ownership of the counter, so the call count is shared: the fixture holds the
  // other reference and can still read the number.
  StandInCounter(std::shared_ptr<std::atomic<int>> calls, std::string identity)
      : calls_(std::move(calls)), identity_(std::move(identity)) {}
  std::string counterIdentity() const override { return identity_; }
  std::int64_t countPromptTokens(const std::vector<LlamaMessage>& messages, bool, const std::string&,
                                 const TaskContext&) override {
    ++*calls_;
    std::int64_t bytes = 0;
    for (const LlamaMessage& message : messages) bytes += static_cast<std::int64_t>(message.content.size());
    // Adding 1 keeps the count positive even when the messages are empty. The default request
    // below has two contents of 21 bytes: 42 / 4 is 10, so it counts 11.
    return bytes / 4 + 1;
  }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
  std::string identity_;
};

// Tests that need a different body pass another user text; the system message stays the same. The
// client refuses a request with thinking off, so the refusal test switches enableThinking off on a
// copy.
LlamaCompletionRequest request(const std::string& text = "Pick the best moment.") {
  return LlamaCompletionRequest{{{"system", "You read transcripts."}, {"user", text}}, 256, std::nullopt, true};
}

// GoogleTest builds a new fixture for each test, so the service, counter and reports start fresh
// there. Inside a test they accumulate, and a test that loops over cases has to reset what it
// compares.
class Client : public ::testing::Test {
 protected:
  // Copies the fixture's settings into the session, so a test must set resourceLimit_ or
  // refreshBalance_ before it calls this. Clients made in one test share the service and the call
  // count.
  std::unique_ptr<OpenRouterClient> client(std::optional<std::int64_t> seed = std::nullopt,
                                           ResendPolicy policy = ResendPolicy::none(), std::string key = kKey) {
    // No endpoint is given, so the address comes from the service's model and requests reach the
    // scripted service.
    OpenRouterClient::Config config(service_.model(), std::nullopt, OpenRouterKeySource::fixed(std::move(key)), seed,
                                    2.0, policy);
    OpenRouterClient::Session session;
    session.resourceLimit = resourceLimit_;
    // The scripted service's certificate is accepted through this file; the last test leaves it
    // out and the connection fails.
    session.caFile = service_.caFile();
    session.refreshBalance = refreshBalance_;
    session.sleeper = sleeper_;
    // A fixed answer keeps the results independent of whether the machine running the tests has a
    // network route.
    session.hasNetworkRoute = [] { return true; };
    return std::make_unique<OpenRouterClient>(std::move(config),
                                              std::make_unique<StandInCounter>(counts_, "stand-in counter"), session);
  }

  // The task with attempt hooks that note every report.
  TaskContext traced(TaskContext task = {}) {
    // Both hooks append to the same list, so reports_ keeps the order in which the client called
    // them. They capture the fixture, which therefore has to outlive any use of the returned task.
    auto trace = std::make_shared<LlamaCompletionAttemptTrace>();
    trace->observer = [this](const LlamaCompletionAttemptObservation& report) { keep(report); };
    trace->answerStarted = [this](const LlamaCompletionAttemptObservation& report) { keep(report); };
    task.attemptTrace = trace;
    return task;
  }
  void keep(const LlamaCompletionAttemptObservation& report) {
    // The lock covers the append only. Tests read reports_ without it, so they must do that after
    // complete has returned or thrown.
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
  }
  // "attempt outcome" of every report.
  std::vector<std::string> reportLines() {
    // The outcome is left out when the report has none: an answer that has just begun gives "1
    // answer-started", the finished one "1 http-response clean".
    std::vector<std::string> lines;
    for (const auto& report : reports_) {
      lines.push_back(std::to_string(report.attempt) + " " + report.transportOutcome +
                      (report.outcome ? " " + *report.outcome : std::string()));
    }
    return lines;
  }

  Service service_;
  std::shared_ptr<std::atomic<int>> counts_ = std::make_shared<std::atomic<int>>(0);
  // An hour is far longer than any scripted answer takes, so the limit plays no part until a test
  // lowers it.
  std::chrono::seconds resourceLimit_{3600};
  // Off by default, so a completion brings no background credits request with it unless a test
  // asks for one.
  bool refreshBalance_ = false;
  std::function<bool(double, const std::stop_token&)> sleeper_;
  std::mutex mutex_;
  std::vector<LlamaCompletionAttemptObservation> reports_;
  testing::CapturedLog log_;
};

// Blank and cut-off answers are sent again, up to three attempts, and the last failure decides the
// error: a persisted failure with the attempt count for blanks, a truncation with its token count
// for cuts. A 404 ends the call after one attempt.
TEST_F(Client, AnswersAreClassifiedAndFailedAttemptsRetriedUpToTheLimit) {
  using Outcome = std::variant<std::string, OpenRouterError>;  // the content returned, or the error
  struct Case {
    std::string name;
    std::vector<Service::Reply> replies;
    // When set, the caller does the re-rolling: the client gives up after the first blank answer
    // and reports 1 attempt instead of 3.
    bool producerOwnsRetries;
    Outcome expected;
    // An answered attempt leaves two reports, one when the answer starts and one when it is
    // classified. A refusal leaves only the second, because no answer ever started.
    std::vector<std::string> reports;
  };
  // Content made up of whitespace alone counts as empty, yet the spaces around a real answer are
  // returned untouched, as the " ok " case shows.
  const Service::Reply blank = Service::answer(" \n\t ");
  // The 2 in the expected truncated(2) is the completion size that came with the answer, not the
  // 256 of the request.
  const Service::Reply cut = Service::answer("The best moment is", "length");
  // The numbers in the outcomes are lengths of the scripted reasoning: "weighed" gives 7ch and
  // "hmm" gives 3ch. A cut answer is put down to reasoning when it holds reasoning but no content,
  // and to the answer when content had begun.
  const std::vector<Case> cases{
      {"clean", {Service::answer("ok")}, false, "ok", {"1 answer-started", "1 http-response clean"}},
      {"reasoned", {Service::answer(" ok ", "stop", "weighed")}, false, " ok ",
       {"1 answer-started", "1 http-response reasoned-as-requested(7ch)"}},
      {"blank three times", {blank, blank, blank}, false, OpenRouterError::stochasticFailurePersisted("empty", 3),
       {"1 answer-started", "1 http-response empty", "2 answer-started", "2 http-response empty", "3 answer-started",
        "3 http-response empty"}},
      {"blank, the caller re-rolls", {blank}, true, OpenRouterError::stochasticFailurePersisted("empty", 1),
       {"1 answer-started", "1 http-response empty"}},
      {"cut three times", {cut, cut, cut}, false, OpenRouterError::truncated(2),
       {"1 answer-started", "1 http-response truncated-by-answer(2tok)", "2 answer-started",
        "2 http-response truncated-by-answer(2tok)", "3 answer-started", "3 http-response truncated-by-answer(2tok)"}},
      {"cut while reasoning, then clean", {Service::answer("", "length", "hmm"), Service::answer("ok")}, false, "ok",
       {"1 answer-started", "1 http-response truncated-by-reasoning(3ch)", "2 answer-started",
        "2 http-response clean"}},
      {"refused", {Service::refusal(404)}, false, OpenRouterError::providerUnavailable(404, "no"),
       {"1 http-response openrouter-providerUnavailable"}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // One fixture serves the whole table, so the reports here and the recorded requests below are
    // dropped before each case; otherwise the counts of earlier cases would be added in.
    reports_.clear();
    service_.forget();
    service_.script(testCase.replies);
    TaskContext task = traced();
    task.producerOwnsRetries = testCase.producerOwnsRetries;
    // Holding either the content or the error lets one comparison cover both, and content where an
    // error was expected compares unequal.
    Outcome outcome;
    try {
      outcome = client()->complete(task, request()).content;
    } catch (const OpenRouterError& error) {
      outcome = error;
    }
    EXPECT_EQ(outcome, testCase.expected);
    EXPECT_EQ(reportLines(), testCase.reports);
    // As many requests as scripted replies means that no attempt was skipped and none was added
    // after the last expected one.
    EXPECT_EQ(service_.completionBodies().size(), testCase.replies.size());
  }
  // The log has gathered lines from the whole table, so the check searches for one line from the
  // blank case. The prompt size reads as unreported because the answer carried none.
  const std::vector<std::string> logged = log_.lines();
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "OpenRouterClient: attempt 3/3 failed as empty (prompt=unreportedtok completion=2tok)\n"),
            logged.end());
}

TEST_F(Client, EachAttemptIsReportedWithItsSeedBodyAndAnswer) {
  service_.script({Service::answer(""), Service::answer("ok")});
  // The configured seed may be negative. The checks below compare the seeds sent with each other
  // and do not expect -7 itself.
  const auto remote = client(-7);
  EXPECT_EQ(remote->complete(traced(), request()).content, "ok");
  const std::vector<std::string> bodies = service_.completionBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0], bodies[1]);  // another seed
  EXPECT_EQ(*counts_, 2);           // counted for the request, and again for the second body
  // Two attempts with two reports each: indexes 0 and 2 are the starts, 1 and 3 the finished
  // answers.
  ASSERT_EQ(reports_.size(), 4u);
  const auto& started = reports_[0];
  const auto& first = reports_[1];
  const auto& second = reports_[3];
  EXPECT_EQ(started.transportOutcome, "answer-started");
  EXPECT_TRUE(started.mayBeBilled);
  EXPECT_EQ(started.httpStatus, 200);
  EXPECT_EQ(started.requestBody, bodies[0]);
  EXPECT_EQ(first.requestBodySHA256, hexString(Sha256::of(bodies[0])));
  EXPECT_EQ(second.requestBodySHA256, hexString(Sha256::of(bodies[1])));
  // The wire index counts from 0, while the attempt number in the report lines and the log counts
  // from 1.
  EXPECT_EQ(first.wireAttemptIndex, 0);
  EXPECT_EQ(second.wireAttemptIndex, 1);
  ASSERT_TRUE(first.wireSeed && second.wireSeed);
  // Each resend uses the next seed, wrapping below 4294967295: after 4294967294 comes 0.
  EXPECT_EQ((*first.wireSeed + 1) % 4294967295, *second.wireSeed);
  // The fingerprint stays the same although the seed changes the body, so it links the attempts of
  // one request.
  EXPECT_EQ(first.requestFingerprintHex, second.requestFingerprintHex);
  EXPECT_EQ(first.seedDerivationRevision, "request-content-fnv1a-sorted-json-v4");
  // The first attempt might have been billed while its answer was arriving, but no longer once the
  // answer had ended, even though it was blank. Compare the lost connection further down, where
  // the flag stays set.
  EXPECT_FALSE(first.mayBeBilled);
  EXPECT_EQ(second.content, "ok");
  EXPECT_EQ(second.serverProvider, "Parasail");
  EXPECT_EQ(second.costUSD, 0.25);
  EXPECT_TRUE(second.countedPromptTokens.has_value());
  // The delta needs both the counted and the reported prompt size, so it stays empty although the
  // count above is there.
  EXPECT_EQ(second.promptTokenDelta, std::nullopt);  // the stream reported no prompt size
}

// A preflight holds for one exact body, one counter and one context window. A different body is
// refused as drift, a different counter or window as a foreign preflight, and in each case before
// anything is sent.
TEST_F(Client, PreflightsForAnotherBodyCounterOrWindowAreRefusedUnsent) {
  const auto remote = client(11);
  const TaskContext task;
  const LlamaExactPreflight fitted = remote->requireExactFit(task, "clipping", request());
  const LlamaExactInputCount& count = fitted.count();
  TaskContext reRolled;
  // The draw generation alone changes the body, so a preflight made without it no longer matches
  // although the messages are identical.
  reRolled.drawGeneration = 1;
  const LlamaExactPreflight otherMessages = remote->requireExactFit(task, "clipping", request("Another text."));
  // Rebuilds a preflight around an altered count. The body hash stays that of the fitted request,
  // so only the changed identity or window can cause the refusal.
  const auto with = [&](LlamaExactInputCount changed) {
    return LlamaExactPreflight(std::move(changed), 512, std::nullopt, std::string("clipping"));
  };
  LlamaExactInputCount otherCounter = count;
  otherCounter.counterIdentity = "pinned-tokenizer:other";
  LlamaExactInputCount otherWindow = count;
  otherWindow.servedContextTokens = 131072;
  struct Case {
    std::string name;
    TaskContext task;
    LlamaExactPreflight preflight;
    LlamaExactPreflightError expected;
  };
  // In both kinds of error the preflight's value comes first and the value of the request or
  // client at hand second.
  const std::vector<Case> cases{
      {"other messages", task, otherMessages,
       LlamaExactPreflightError::requestBodyDrift(otherMessages.count().requestBodySHA256, count.requestBodySHA256)},
      {"other draw generation", reRolled, fitted,
       LlamaExactPreflightError::requestBodyDrift(count.requestBodySHA256,
                                                  remote->exactInputTokens(reRolled, request()).requestBodySHA256)},
      {"other counter", task, with(otherCounter),
       LlamaExactPreflightError::foreignPreflight("pinned-tokenizer:other / 262144-token context",
                                                  "stand-in counter / 262144-token context")},
      {"other window", task, with(otherWindow),
       LlamaExactPreflightError::foreignPreflight("stand-in counter / 131072-token context",
                                                  "stand-in counter / 262144-token context")},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    try {
      remote->completePreflighted(testCase.task, testCase.preflight, request());
      // Without this line a call that wrongly went through would pass the case unnoticed.
      ADD_FAILURE() << "sent";
    } catch (const LlamaExactPreflightError& error) {
      EXPECT_EQ(error, testCase.expected);
    }
  }
  LlamaCompletionRequest thinkingOff = request();
  thinkingOff.enableThinking = false;
  // An unchanged count after both calls shows that the thinking-off refusal comes before the
  // counter is asked.
  const int countsBefore = *counts_;
  EXPECT_THROW(remote->complete(task, thinkingOff), OpenRouterError);
  EXPECT_THROW(remote->exactInputTokens(task, thinkingOff), OpenRouterError);
  EXPECT_EQ(*counts_, countsBefore);
  // Checked once at the end, this covers the preflight cases as well as the two thinking-off
  // calls.
  EXPECT_TRUE(service_.completionBodies().empty());
}

// A rejected key and a missing key both give the unauthorized state with the error's text, while a
// rate-limited check counts as unreachable. In the last row the service would answer 200, so that
// state comes from the missing key alone.
TEST_F(Client, HealthFollowsTheKeyTheCounterAndTheKeyCheck) {
  struct Case {
    std::string name;
    std::string key;
    int keyStatus;
    LlamaServerHealthState expected;
  };
  const std::vector<Case> cases{
      {"accepted", kKey, 200, LlamaServerHealthState::serving()},
      {"rejected", kKey, 401,
       LlamaServerHealthState::servingUnauthorizedModel(OpenRouterError::unauthorized("no").what())},
      {"rate limited", kKey, 429, LlamaServerHealthState::unreachable()},
      {"no key", "", 200, LlamaServerHealthState::servingUnauthorizedModel(OpenRouterError::missingKey().what())},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    service_.answerKey(testCase.keyStatus, R"({"error":{"message":"no"}})");
    const auto remote = client(std::nullopt, ResendPolicy::none(), testCase.key);
    EXPECT_EQ(remote->healthState(TaskContext{}), testCase.expected);
    // The yes-or-no form is true for the serving state only, so three of the four rows expect
    // false.
    EXPECT_EQ(remote->health(TaskContext{}), testCase.expected == LlamaServerHealthState::serving());
  }
}

TEST_F(Client, EveryCallRefreshesTheBalanceInTheBackground) {
  refreshBalance_ = true;
  service_.script({Service::answer("ok")});
  std::promise<double> posted;
  std::atomic<bool> once{false};
  OpenRouterBalance::observing([&](const double& balance) {
    // A promise throws when it is set twice, so only the first balance is passed on, whichever
    // thread brings it.
    if (!once.exchange(true)) posted.set_value(balance);
  }, [&] {
    // The reading belongs to the client: it is kept while the client lives.
    auto remote = client();
    EXPECT_EQ(remote->complete(TaskContext{}, request()).content, "ok");
    auto future = posted.get_future();
    // A failed assertion leaves the lambda here, so the get below cannot block forever when no
    // balance arrives.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), -2.5);
  });
  // The completion request is in the same list, so the loop looks for at least one credits request
  // that carried the key.
  bool askedWithKey = false;
  for (const auto& received : service_.received()) {
    askedWithKey |= received.path == "/api/v1/credits" && received.authorization == std::string("Bearer ") + kKey;
  }
  EXPECT_TRUE(askedWithKey);
}

TEST_F(Client, ACancelDuringTheWaitBeforeAResendEndsTheCallAtOnce) {
  // The refusal asks for a 7-second wait. The second answer is there to be sent if the cancel were
  // missed, and the single recorded body at the end shows that it was not.
  service_.script({Service::refusal(429, "7"), Service::answer("late")});
  std::stop_source stop;
  std::vector<std::string> notices;
  const auto started = std::chrono::steady_clock::now();
  OpenRouterConnectionNotice::observing([&](const std::optional<OpenRouterConnectionNotice>& notice) {
    notices.push_back(notice ? "resending after " + std::to_string(notice->afterSeconds) : "cleared");
    if (notice) stop.request_stop();  // the user cancels while the notice shows
  }, [&] {
    TaskContext task;
    task.stopToken = stop.get_token();
    // The fixture's default policy is none(), so this test asks for the standard one to get a wait
    // before the resend.
    EXPECT_THROW(client(std::nullopt, ResendPolicy::standard())->complete(task, request()), CancelledError);
  });
  // Staying under 6 seconds proves that the 7-second wait was cut short and did not simply run
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  // The notice has to be cleared on the cancelled path too, or it would go on announcing a resend
  // that never comes.
  EXPECT_EQ(notices, (std::vector<std::string>{"resending after 7", "cleared"}));
  EXPECT_EQ(service_.completionBodies().size(), 1u);
}

TEST_F(Client, ARequestThatOutlastsItsTimeLimitEndsAsALostConnection) {
  resourceLimit_ = std::chrono::seconds(2);
  const std::string tick =
      "data: " + std::string(R"({"model":"qwen/qwen3.8-27b","provider":"Parasail","choices":[{"delta":{"content":"a"}}]})") +
      "\n\n";
  // Twenty pieces 200 ms apart take about 4 seconds, twice the limit. Data keeps arriving
  // throughout, so it is the limit on the whole request that ends it, not a silence.
  service_.script({{200, {}, std::vector<std::string>(20, tick), std::chrono::milliseconds(200)}});
  TaskContext task = traced();
  try {
    client()->complete(task, request());
    ADD_FAILURE() << "answered";
  } catch (const OpenRouterError& error) {
    // The message gives the limit in minutes, so 2 seconds reads as 0.
    EXPECT_EQ(error, OpenRouterError::connectionLost("the request reached the 0-minute limit"));
  }
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].transportOutcome, "connection-lost");
  // Part of the answer had already arrived, so the attempt still counts as possibly billed.
  EXPECT_TRUE(reports_[1].mayBeBilled);
}

TEST(ClientSetUp, TheKeyGoesOnlyOverHttpsOrToThisComputer) {
  const AuditedRemoteModel pinned = AuditedRemoteModel::openRouterQwen38_27B();
  const auto configured = [&](const std::string& endpoint) {
    return OpenRouterClient::Config(pinned, endpoint, OpenRouterKeySource::fixed(kKey));
  };
  // The refusal comes from building the configuration, before there is a client that could connect
  // or send the key.
  EXPECT_THROW(configured("http://example.com/api/v1"), OpenRouterEndpointRefused);
  EXPECT_EQ(configured("http://127.0.0.1:9/api/v1").endpoint, "http://127.0.0.1:9/api/v1");
  EXPECT_EQ(OpenRouterClient::Config(pinned, std::nullopt, OpenRouterKeySource::fixed(kKey)).endpoint,
            "https://openrouter.ai/api/v1");
}

TEST(ClientSetUp, AServiceCertifiedByAnUnknownAuthorityIsUnreachable) {
  Service service;
  service.script({Service::answer("ok")});
  OpenRouterClient::Session session;
  session.refreshBalance = false;
  session.hasNetworkRoute = [] { return true; };  // no caFile: the system's authorities
  // Built by hand because the fixture's helper would pass the service's certificate file.
  OpenRouterClient remote(OpenRouterClient::Config(service.model(), std::nullopt, OpenRouterKeySource::fixed(kKey),
                                                   std::nullopt, 2.0, ResendPolicy::none()),
                          std::make_unique<StandInCounter>(std::make_shared<std::atomic<int>>(0), "stand-in counter"),
                          session);
  try {
    remote.complete(TaskContext{}, request());
    ADD_FAILURE() << "an unknown authority was trusted";
  } catch (const OpenRouterError& error) {
    EXPECT_EQ(error.kind(), OpenRouterError::Kind::unreachable);
  }
  // The connection fails while the certificate is checked, so the request with its transcript text
  // and key never goes out.
  EXPECT_TRUE(service.completionBodies().empty());
}

}  // namespace
}  // namespace dedava
