#include "remotellm/openrouter_transport.h"

#include "testsupport/captured_log.h"
#include "remotellm/openrouter_endpoint.h"
#include "remotellm/openrouter_notices.h"
#include "remotellm/tests/openrouter_test_support.h"
#include "remotellm/tests/scripted_openrouter_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace dedava {
namespace {

using testing::event;
using testing::kKey;

const std::string kBody = R"({"messages":[],"model":"qwen/qwen3.8-27b"})";

const std::string kAnswerStream =
    event(R"({"model":"qwen/qwen3.8-27b","provider":"Parasail","choices":[{"delta":{"content":"Hel"}}]})") +
    event(R"({"model":"qwen/qwen3.8-27b","provider":"Parasail","choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1000,"completion_tokens":2,"cost":0.5}})") +
    "data: [DONE]\n\n";

using Service = testing::ScriptedOpenRouterService;
using Reply = Service::Reply;

Reply answered() { return {200, {}, {kAnswerStream}}; }
Reply refused(int status, std::optional<std::string> retryAfter = std::nullopt, std::string body = R"({"error":{"message":"no"}})") {
  Reply reply{status, {}, {std::move(body)}};
  if (retryAfter) reply.headers.emplace_back("Retry-After", *retryAfter);
  return reply;
}

class Transport : public ::testing::Test {
 protected:
  OpenRouterTransport transport(ResendPolicy policy = ResendPolicy::standard()) {
    OpenRouterTransport::Config config{.model = AuditedRemoteModel::openRouterQwen38_27B()};
    config.model.endpoint = service_.endpoint();
    config.caFile = service_.caFile();
    config.idleToleranceSeconds = 2;
    config.resend = policy;
    config.refreshBalance = false;
    config.hasNetworkRoute = [this] { return routeProbe_ ? routeProbe_() : true; };
    config.routeProbeInterval = std::chrono::milliseconds(10);
    config.resourceLimit = resourceLimit_;
    config.sleeper = [this](double seconds, const std::stop_token&) {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(seconds);
      events_.push_back("sleep");
      return true;
    };
    return OpenRouterTransport(config);
  }

  // Sends once through the resend loop, noting notices, progress, spend and failures in order.
  std::variant<StreamedAnswer, OpenRouterError> run(const OpenRouterTransport& sender) {
    OpenRouterTransport::AttemptHooks hooks;
    hooks.answerStarted = [this] { note("answer started"); };
    hooks.observeFailure = [this](const std::exception_ptr&, std::optional<std::int64_t> status,
                                  const std::optional<StreamedAnswer>&, bool billed) {
      note("failure " + std::to_string(status.value_or(0)) + (billed ? " billed" : ""));
    };
    const auto noticeObserver = [this](const std::optional<OpenRouterConnectionNotice>& notice) {
      if (!notice) return note("notice cleared");
      note(notice->kind == OpenRouterConnectionNotice::Kind::resending
               ? "resending " + notice->reason + " " + std::to_string(notice->resend) + "/" + std::to_string(notice->of) +
                     " after " + std::to_string(notice->afterSeconds)
               : std::string("waiting"));
    };
    return OpenRouterConnectionNotice::observing(noticeObserver, [&] {
      return OpenRouterSpend::observing([this](const OpenRouterSpend& spend) {
        note(spend.isBilled() ? "spend " + std::to_string(*spend.billedUSD) : std::string("spend unreported"));
      }, [&]() -> std::variant<StreamedAnswer, OpenRouterError> {
        return LLMStreamProgress::observing(TaskContext{}, [this](const std::optional<LLMStreamProgress::Reading>& reading) {
          note(reading ? "progress " + std::to_string(reading->tokens) : std::string("progress ended"));
        }, [&](const TaskContext& task) -> std::variant<StreamedAnswer, OpenRouterError> {
          try {
            return sender.sendResending(task, kBody, kKey, 1000, ListPrice{0.001, 0.01}, hooks);
          } catch (const OpenRouterError& error) {
            return error;
          }
        });
      });
    });
  }

  void script(std::vector<Reply> replies) { service_.script(std::move(replies)); }
  void note(const std::string& text) {
    std::lock_guard lock(mutex_);
    events_.push_back(text);
  }
  std::size_t requestCount() { return service_.completionBodies().size(); }

  Service service_;
  std::function<bool()> routeProbe_;
  std::chrono::seconds resourceLimit_{3600};
  std::mutex mutex_;
  std::vector<double> sleeps_;
  std::vector<std::string> events_;
  testing::CapturedLog log_;
};

TEST_F(Transport, AnAnswerArrivesWithItsProgressAndSpendInOrder) {
  script({answered()});
  const auto outcome = run(transport());
  ASSERT_TRUE(std::holds_alternative<StreamedAnswer>(outcome));
  const StreamedAnswer& answer = std::get<StreamedAnswer>(outcome);
  EXPECT_EQ(answer.content, "Hello");
  EXPECT_EQ(answer.countedPromptTokens, 1000);
  EXPECT_EQ(answer.costUSD, 0.5);
  EXPECT_EQ(service_.completionBodies(), std::vector<std::string>{kBody});
  const Service::Received sent = service_.received().front();
  EXPECT_EQ((std::vector<std::string>{sent.contentType, sent.accept, sent.authorization}),
            (std::vector<std::string>{"application/json", "text/event-stream", std::string("Bearer ") + kKey}));
  const std::vector<std::string> expected{"answer started", "progress 0", "progress 1", "progress 2", "progress ended",
                                          "spend 0.500000", "notice cleared", "progress ended"};
  EXPECT_EQ(events_, expected);
}

TEST_F(Transport, RefusalsAreResentAsThePolicyAndTheServiceSay) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::vector<double> sleeps;  // negative: any exponential delay
    std::optional<OpenRouterError> failure;
  };
  const std::vector<Case> cases{
      {"retry-after 7", {refused(429, "7"), answered()}, {7}, std::nullopt},
      {"retry-after 600", {refused(429, "600")}, {}, OpenRouterError::rateLimited("no")},
      {"no retry-after", std::vector<Reply>(5, refused(429)), {-1, -1, -1, -1}, OpenRouterError::rateLimited("no")},
      {"402 with retry-after", {refused(402, "30"), answered()}, {30}, std::nullopt},
      {"402 without", {refused(402)}, {}, OpenRouterError::insufficientCredits("no")},
      {"503", {refused(503), answered()}, {-1}, std::nullopt},
      {"404", {refused(404)}, {}, OpenRouterError::providerUnavailable(404, "no")},
      {"comments only", {{200, {}, {": a\n\n", ": b\n\n", ": c\n\n", ": d\n\n", ": e\n\n", ": f\n\n"}, std::chrono::milliseconds(500)}, answered()},
       {-1}, std::nullopt},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    sleeps_.clear();
    service_.forget();
    script(testCase.replies);
    const auto outcome = run(transport());
    if (testCase.failure) {
      ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
      EXPECT_EQ(std::get<OpenRouterError>(outcome), *testCase.failure);
    } else {
      ASSERT_TRUE(std::holds_alternative<StreamedAnswer>(outcome)) << std::get<OpenRouterError>(outcome).what();
    }
    EXPECT_EQ(requestCount(), testCase.replies.size());
    EXPECT_EQ(service_.completionBodies(), std::vector<std::string>(testCase.replies.size(), kBody));
    ASSERT_EQ(sleeps_.size(), testCase.sleeps.size());
    for (std::size_t i = 0; i < sleeps_.size(); ++i) {
      if (testCase.sleeps[i] >= 0) EXPECT_EQ(sleeps_[i], testCase.sleeps[i]);
      else EXPECT_LE(sleeps_[i], 2.0 * std::pow(2.0, double(i)));
    }
  }
}

TEST_F(Transport, AResendIsNoticedLoggedAndCleared) {
  script({refused(429, "7"), answered()});
  run(transport());
  const std::vector<std::string> expected{"failure 429", "progress ended", "resending OpenRouter asked to wait 1/4 after 7",
                                          "sleep", "notice cleared", "answer started", "progress 0", "progress 1",
                                          "progress 2", "progress ended", "spend 0.500000", "notice cleared",
                                          "progress ended"};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{
                      "OpenRouterClient: OpenRouter asked to wait; sending the same request again in 7 s (resend 1/4)\n"});

  events_.clear();
  script({refused(503)});
  run(transport(ResendPolicy::none()));
  EXPECT_EQ(events_, (std::vector<std::string>{"failure 503", "progress ended", "notice cleared", "progress ended"}));
}

TEST_F(Transport, AStallAfterTheAnswerBeganMayBeBilled) {
  script({{200, {}, {": a\n\n", ": b\n\n", ": c\n\n", ": d\n\n", ": e\n\n", ": f\n\n"}, std::chrono::milliseconds(500)}});
  const auto outcome = run(transport(ResendPolicy::none()));
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome), OpenRouterError::stalled(2));
  const std::vector<std::string> expected{"answer started", "progress 0", "spend unreported", "failure 0 billed",
                                          "progress ended", "notice cleared", "progress ended"};
  EXPECT_EQ(events_, expected);
}

TEST_F(Transport, ALongRefusalEchoingTheKeyShowsOnlyThePlaceholder) {
  const std::string body = std::string(290, 'x') + kKey + std::string(70000 - 290 - 41, 'y');
  script({refused(400, std::nullopt, body)});
  const auto outcome = run(transport());
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  const OpenRouterError& error = std::get<OpenRouterError>(outcome);
  EXPECT_EQ(error.kind(), OpenRouterError::Kind::http);
  EXPECT_NE(error.payload().detail.find("[key]"), std::string::npos);
  EXPECT_EQ(std::string(error.what()).find("sk-or"), std::string::npos);
}

TEST_F(Transport, NothingListeningIsUnreachableAndAnUnsafeEndpointIsRefused) {
  service_.stop();
  const auto outcome = run(transport(ResendPolicy::none()));
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome).kind(), OpenRouterError::Kind::unreachable);

  OpenRouterTransport::Config config{.model = AuditedRemoteModel::openRouterQwen38_27B()};
  config.model.endpoint = "http://example.com/api/v1";
  config.hasNetworkRoute = [] { return true; };
  EXPECT_THROW(OpenRouterTransport{config}, OpenRouterEndpointRefused);
}

TEST_F(Transport, WithoutANetworkRouteTheAttemptWaitsThenEndsOffline) {
  service_.stop();
  routeProbe_ = [] { return false; };
  resourceLimit_ = std::chrono::seconds(1);
  auto outcome = run(transport());
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome), OpenRouterError::offline(0));
  EXPECT_EQ(events_, (std::vector<std::string>{"waiting", "failure 0", "notice cleared", "progress ended"}));

  // A route that returns ends the wait and the request is sent again at once.
  events_.clear();
  int probes = 0;
  routeProbe_ = [&probes] { return ++probes > 3; };
  resourceLimit_ = std::chrono::seconds(3600);
  outcome = run(transport(ResendPolicy::none()));
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome).kind(), OpenRouterError::Kind::unreachable);
  EXPECT_EQ(events_, (std::vector<std::string>{"waiting", "notice cleared", "failure 0", "progress ended", "notice cleared", "progress ended"}));
}

}  // namespace
}  // namespace dedava
