/*
 * Checks the account questions put to OpenRouter: the provider's list price, whether a key is
 * accepted, and the credits left. Price parsing is tested on plain strings; the rest goes over TLS
 * to a local fake service that looks replies up in a table by path and notes each request with its
 * Authorization header. Tests change the table between calls, and a mutex guards it because the
 * service answers on other threads. Failures come back as an error value or as an absent result,
 * not as an exception.
 */
#include "remotellm/openrouter_account.h"

#include "remotellm/openrouter_notices.h"
#include "remotellm/tests/openrouter_test_support.h"
#include "testsupport/fake_https_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace dedava {
namespace {

using testing::kKey;

TEST(OpenRouterAccount, ListPriceIsTheFirstEndpointOfTheProvider) {
  const auto listing = [](const std::string& endpoints) { return R"({"data":{"endpoints":[)" + endpoints + "]}}"; };
  const std::string other = R"({"tag":"deepinfra/fp8","pricing":{"prompt":"0.5","completion":"0.6"}})";
  struct Case {
    std::string name;
    std::string body;
    std::optional<ListPrice> expected;
  };
  // A tag matches by its first non-empty part, ignoring letter case, so "/Parasail/bf16" fits
  // parasail. Prices must be numbers written as strings. The first matching endpoint decides: if
  // its price cannot be read the result is absent, even when a later one would do.
  const std::vector<Case> cases{
      {"tag letter case and suffix", listing(other + R"(,{"tag":"/Parasail/bf16","pricing":{"prompt":"0.0000003","completion":"0.0000024"}})"),
       ListPrice{0.0000003, 0.0000024}},
      {"first match wins, no later try",
       listing(R"({"tag":"parasail","pricing":{"prompt":"x","completion":"1"}},{"tag":"parasail","pricing":{"prompt":"1","completion":"1"}})"),
       std::nullopt},
      {"numeric prices", listing(R"({"tag":"parasail","pricing":{"prompt":0.1,"completion":0.2}})"), std::nullopt},
      {"no pricing", listing(R"({"tag":"parasail"})"), std::nullopt},
      {"tags skipped", listing(R"({"tag":7},{"tag":"//"},{"tag":"parasail","pricing":{"prompt":"1","completion":"2"}})"),
       ListPrice{1, 2}},
      {"no match", listing(other), std::nullopt},
      {"an endpoint not an object", listing(R"(1,{"tag":"parasail","pricing":{"prompt":"1","completion":"2"}})"), std::nullopt},
      {"no data", R"({"endpoints":[]})", std::nullopt},
      {"not json", "<html>", std::nullopt},
  };
  // Damage is handled at two levels. A tag that is a number or just slashes skips that endpoint,
  // but an element that is not an object makes the whole listing void, although a good endpoint
  // follows it.
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(OpenRouterAccount::listPrice(testCase.body, "parasail"), testCase.expected);
  }
}

class AccountService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The captured part after /api/v1/ is the key into answers_, such as "key" or "credits". The
    // route is set up before the service starts, so no request can arrive without it.
    server_.server().Get(R"(/api/v1/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      // A missing Authorization header reads as an empty string, so a request sent without a key
      // is noted as its path followed by a single space.
      requests_.push_back(request.path + " " + request.get_header_value("Authorization"));
      const auto found = answers_.find(request.matches[1]);
      // A path without a prepared answer gives 404, which the price test uses as its not yet
      // listed state.
      if (found == answers_.end()) {
        response.status = 404;
        return;
      }
      response.status = found->second.first;
      response.set_content(found->second.second, "application/json");
    });
    server_.start();
  }
  void answer(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    answers_[path] = {status, body};
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string endpoint() { return server_.url("/api/v1"); }
  std::string ca() { return server_.caFile(); }
  // The endpoint alone is redirected to the local service; the other properties stay those of the
  // pinned model.
  AuditedRemoteModel model() {
    AuditedRemoteModel pinned = AuditedRemoteModel::openRouterQwen38_27B();
    pinned.endpoint = endpoint();
    return pinned;
  }

  testing::FakeHttpsService server_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<std::string> requests_;
};

TEST_F(AccountService, TheKeyCheckReportsTheRefusalWithoutTheKey) {
  answer("key", 200, R"({"data":{}})");
  EXPECT_EQ(OpenRouterAccount::checkKey(kKey, endpoint(), ca()), std::nullopt);
  EXPECT_EQ(requests(), std::vector<std::string>{std::string("/api/v1/key Bearer ") + kKey});
  const std::vector<std::pair<int, OpenRouterError>> cases{
      {401, OpenRouterError::unauthorized("bad [key]")},
      {402, OpenRouterError::insufficientCredits("bad [key]")},
      {429, OpenRouterError::rateLimited("bad [key]")},
  };
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    // The service echoes the key in its message, and the expected errors hold [key] in its place.
    // The key must therefore be masked before the message enters the error.
    answer("key", status, std::string(R"({"error":{"message":"bad )") + kKey + "\"}}");
    EXPECT_EQ(OpenRouterAccount::checkKey(kKey, endpoint(), ca()), expected);
  }
}

TEST_F(AccountService, NothingAnsweringIsOfflineWithoutARouteAndUnreachableWithOne) {
  answer("key", 200, R"({"data":{}})");
  struct Row {
    const char* name;
    bool serviceRunning;
    bool trusted;
    bool routed;
    std::optional<OpenRouterError::Kind> expected;
  };
  // The service's certificate untrusted, then its port closed (connection refused).
  const Row rows[] = {
      {"answering", true, true, false, std::nullopt},
      {"untrusted, routed", true, false, true, OpenRouterError::Kind::unreachable},
      {"untrusted, no route", true, false, false, OpenRouterError::Kind::offline},
      {"refused, routed", false, true, true, OpenRouterError::Kind::unreachable},
      {"refused, no route", false, true, false, OpenRouterError::Kind::offline},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The service is not started again, so the rows that need it running have to come first.
    if (!row.serviceRunning) server_.stop();
    int routeQuestions = 0;
    // An empty CA file leaves the service's certificate untrusted, so the TLS handshake fails
    // although the port answers.
    const std::optional<OpenRouterError> refusal =
        OpenRouterAccount::checkKey(kKey, endpoint(), row.trusted ? ca() : std::string(), {}, [&] {
          ++routeQuestions;
          return row.routed;
        });
    ASSERT_EQ(refusal.has_value(), row.expected.has_value()) << (refusal ? refusal->what() : "accepted");
    // The answering row ends here. It has no route, yet the key is accepted, so a missing route
    // does not matter once the service has replied.
    if (!refusal) continue;
    EXPECT_EQ(refusal->kind(), *row.expected);
    // The route is asked about once per failure, and its answer alone separates offline from
    // unreachable.
    EXPECT_EQ(routeQuestions, 1);
    EXPECT_EQ(std::string(refusal->what()).find(kKey), std::string::npos);
    if (refusal->kind() == OpenRouterError::Kind::offline) {
      // The check does not wait for a connection, so it names no duration.
      EXPECT_EQ(std::string(refusal->what()),
                "There was no internet connection, so OpenRouter couldn't be reached. Reconnect, then retry. Nothing "
                "was sent, and nothing done on this computer was lost.");
    }
  }
}

TEST_F(AccountService, TheBalanceIsCreditsLessUsageAndUnknownOnAnyFailure) {
  answer("credits", 200, R"({"data":{"total_credits":10,"total_usage":12.5}})");
  // 10 credits less 12.5 used is -2.5; an overdrawn account is reported as negative, not raised to
  // zero.
  EXPECT_EQ(OpenRouterAccount::remainingCredits(kKey, endpoint(), ca()), -2.5);
  std::promise<double> posted;
  // The refresher lives inside the callback, so its destructor has waited for the reading before
  // the observer is taken away.
  OpenRouterBalance::observing([&](const double& balance) { posted.set_value(balance); }, [&] {
    // The refresher's reading is its own: a second ask while it runs is
    // dropped, and the refresher's end waits for the reading.
    OpenRouterBalanceRefresher refresher;
    refresher.refresh(kKey, endpoint(), ca());
    refresher.refresh(kKey, endpoint(), ca());
    auto future = posted.get_future();
    // The time limit turns a missing post into a test failure instead of an endless wait.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), -2.5);
  });
  // A total sent as a string, totals outside data and an error status with a well-formed body all
  // give no balance, which callers can tell from a balance of zero.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {200, R"({"data":{"total_credits":"10","total_usage":1}})"},
           {200, R"({"total_credits":10,"total_usage":1})"},
           {500, R"({"data":{"total_credits":10,"total_usage":1}})"},
       }) {
    SCOPED_TRACE(body);
    answer("credits", status, body);
    EXPECT_EQ(OpenRouterAccount::remainingCredits(kKey, endpoint(), ca()), std::nullopt);
  }
}

TEST_F(AccountService, TheListPriceIsAskedWithoutKeyAndKeptOnlyOnceKnown) {
  OpenRouterListPriceCache cache(model(), ca());
  EXPECT_EQ(cache.listPrice(), std::nullopt);  // not listed yet
  answer("models/qwen/qwen3.8-27b/endpoints", 200,
         R"({"data":{"endpoints":[{"tag":"parasail","pricing":{"prompt":"0.5","completion":"2"}}]}})");
  // The earlier failure was not kept, so the cache asks again and now finds the price.
  EXPECT_EQ(cache.listPrice(), (ListPrice{0.5, 2}));
  answer("models/qwen/qwen3.8-27b/endpoints", 500, "");
  EXPECT_EQ(cache.listPrice(), (ListPrice{0.5, 2}));
  // Two requests for three calls: the failed one and the one that found the price. The third call
  // was served from the cache and never met the 500. The trailing space shows that no key was
  // sent.
  const std::vector<std::string> expected(2, "/api/v1/models/qwen/qwen3.8-27b/endpoints ");
  EXPECT_EQ(requests(), expected);
}

}  // namespace
}  // namespace dedava
