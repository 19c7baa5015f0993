/*
 * Runs OpenRouterTransport against a scripted local service and checks the requests it sends, its
 * waits and the order of its callbacks. The fixture builds a transport aimed at that service,
 * replaces sleeping and the route probe with its own functions, and gathers events from all
 * callbacks into one list. A test scripts the replies, calls run and compares the outcome, the
 * bodies received and that list. The route tests at the end need no service: they parse routing
 * tables, then one of them drives the offline path.
 */
#include "remotellm/openrouter_transport.h"

#include "testsupport/captured_log.h"
#include "testsupport/scratch_folder.h"
#include "remotellm/openrouter_account.h"
#include "remotellm/openrouter_endpoint.h"
#include "remotellm/openrouter_notices.h"
#include "remotellm/tests/openrouter_test_support.h"
#include "remotellm/tests/scripted_openrouter_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace dedava {
namespace {

using testing::event;
using testing::kKey;

const std::string kBody = R"({"messages":[],"model":"qwen/qwen3.8-27b"})";

// The two texts join to "Hello". The last event has both text and the finish reason, so progress
// reaches 2 with no separate closing event.
const std::string kAnswerStream =
    event(R"({"model":"qwen/qwen3.8-27b","provider":"Parasail","choices":[{"delta":{"content":"Hel"}}]})") +
    event(R"({"model":"qwen/qwen3.8-27b","provider":"Parasail","choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1000,"completion_tokens":2,"cost":0.5}})") +
    "data: [DONE]\n\n";

using Service = testing::ScriptedOpenRouterService;
using Reply = Service::Reply;

Reply answered() { return {200, {}, {kAnswerStream}}; }
Reply refused(int status, std::optional<std::string> retryAfter = std::nullopt, std::string body = R"({"error":{"message":"no"}})") {
  Reply reply{status, {}, {std::move(body)}};
  // The header is added only when asked for, because its absence is what selects the exponential
  // wait.
  if (retryAfter) reply.headers.emplace_back("Retry-After", *retryAfter);
  return reply;
}

// The state shared by a transport and its observers. The callbacks hold `this`, so a transport
// must not outlive the test that made it.
class Transport : public ::testing::Test {
 protected:
  // Service address, resource limit and policy are copied in here, so a test must change them
  // before calling this. The route probe is looked up again on each call through `this`.
  OpenRouterTransport transport(ResendPolicy policy = ResendPolicy::standard()) {
    OpenRouterTransport::Config config{.model = AuditedRemoteModel::openRouterQwen38_27B()};
    config.model.endpoint = service_.endpoint();
    config.caFile = service_.caFile();
    // Two seconds keeps the stall tests short, and it is the number they expect in
    // OpenRouterError::stalled.
    config.idleToleranceSeconds = 2;
    config.resend = policy;
    config.refreshBalance = false;
    // Without a probe set by the test the network counts as up, so the tests don't depend on the
    // routes of the computer they run on.
    config.hasNetworkRoute = [this] { return routeProbe_ ? routeProbe_() : true; };
    config.routeProbeInterval = std::chrono::milliseconds(10);
    config.resourceLimit = resourceLimit_;
    // Records the wait and returns at once, so a resend after 30 seconds takes no time. Putting
    // "sleep" into the event list shows where the wait falls among the notices.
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
      // A missing status is written as 0, so "failure 0" means the error came without one.
      note("failure " + std::to_string(status.value_or(0)) + (billed ? " billed" : ""));
    };
    const auto noticeObserver = [this](const std::optional<OpenRouterConnectionNotice>& notice) {
      if (!notice) return note("notice cleared");
      note(notice->kind == OpenRouterConnectionNotice::Kind::resending
               ? "resending " + notice->reason + " " + std::to_string(notice->resend) + "/" + std::to_string(notice->of) +
                     " after " + std::to_string(notice->afterSeconds)
               : std::string("waiting"));
    };
    // The three observers are nested so that all are in place while the request runs. In these
    // tests each run ends with "notice cleared" and then "progress ended", whether it succeeded or
    // not.
    return OpenRouterConnectionNotice::observing(noticeObserver, [&] {
      return OpenRouterSpend::observing([this](const OpenRouterSpend& spend) {
        note(spend.isBilled() ? "spend " + std::to_string(*spend.billedUSD) : std::string("spend unreported"));
      }, [&]() -> std::variant<StreamedAnswer, OpenRouterError> {
        return LLMStreamProgress::observing(TaskContext{}, [this](const std::optional<LLMStreamProgress::Reading>& reading) {
          note(reading ? "progress " + std::to_string(reading->tokens) : std::string("progress ended"));
        }, [&](const TaskContext& task) -> std::variant<StreamedAnswer, OpenRouterError> {
          try {
            // 1000 is the local prompt count that the answer is checked against. The streams
            // report the same number, so no difference is logged.
            return sender.sendResending(task, kBody, kKey, 1000, ListPrice{0.001, 0.01}, hooks);
          } catch (const OpenRouterError& error) {
            // Service errors become a return value that tests can compare; any other exception
            // escapes and fails the test.
            return error;
          }
        });
      });
    });
  }

  void script(std::vector<Reply> replies) { service_.script(std::move(replies)); }
  void note(const std::string& text) {
    // Callbacks and sleeper write under this mutex. The tests read the lists without it, after run
    // has returned.
    std::lock_guard lock(mutex_);
    events_.push_back(text);
  }
  // Counts the completion requests that reached the service since forget was last called.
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
  // The prepared body must arrive byte for byte, since the transport is handed finished JSON and
  // not a request to encode.
  EXPECT_EQ(service_.completionBodies(), std::vector<std::string>{kBody});
  const Service::Received sent = service_.received().front();
  EXPECT_EQ((std::vector<std::string>{sent.contentType, sent.accept, sent.authorization}),
            (std::vector<std::string>{"application/json", "text/event-stream", std::string("Bearer ") + kKey}));
  // Progress starts at 0 when the answer begins and then rises with each text event. The spend
  // follows once the stream has ended, and to_string prints its 0.5 with six decimals.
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
  // Five refusals without a header mean the first send plus the four resends of the standard
  // policy. In the comment case the pieces come every half second, yet the request counts as
  // stalled after two seconds because comments are no sign of life; the resend then gets the
  // answer.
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
    // The service is shared by all cases, so its record is cleared to let the counts below speak
    // for one case.
    service_.forget();
    script(testCase.replies);
    const auto outcome = run(transport());
    if (testCase.failure) {
      ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
      EXPECT_EQ(std::get<OpenRouterError>(outcome), *testCase.failure);
    } else {
      ASSERT_TRUE(std::holds_alternative<StreamedAnswer>(outcome)) << std::get<OpenRouterError>(outcome).what();
    }
    // As many requests as scripted replies: none was left over and none was asked for beyond the
    // script.
    EXPECT_EQ(requestCount(), testCase.replies.size());
    EXPECT_EQ(service_.completionBodies(), std::vector<std::string>(testCase.replies.size(), kBody));
    ASSERT_EQ(sleeps_.size(), testCase.sleeps.size());
    for (std::size_t i = 0; i < sleeps_.size(); ++i) {
      // Exponential waits contain a random part, so only their upper bound is fixed: 2, 4, 8 and
      // 16 seconds for the four resends. A wait given by the service must match exactly.
      if (testCase.sleeps[i] >= 0) EXPECT_EQ(sleeps_[i], testCase.sleeps[i]);
      else EXPECT_LE(sleeps_[i], 2.0 * std::pow(2.0, double(i)));
    }
  }
}

TEST_F(Transport, AResendIsNoticedLoggedAndCleared) {
  script({refused(429, "7"), answered()});
  run(transport());
  // The failure is reported before the wait is announced, and the notice is cleared after the
  // sleep but before the next answer starts. No spend appears for the refused attempt.
  const std::vector<std::string> expected{"failure 429", "progress ended", "resending OpenRouter asked to wait 1/4 after 7",
                                          "sleep", "notice cleared", "answer started", "progress 0", "progress 1",
                                          "progress 2", "progress ended", "spend 0.500000", "notice cleared",
                                          "progress ended"};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{
                      "OpenRouterClient: OpenRouter asked to wait; sending the same request again in 7 s (resend 1/4)\n"});

  events_.clear();
  script({refused(503)});
  // With no resends allowed, the same kind of failure ends the run without a resending notice or a
  // sleep.
  run(transport(ResendPolicy::none()));
  EXPECT_EQ(events_, (std::vector<std::string>{"failure 503", "progress ended", "notice cleared", "progress ended"}));
}

TEST_F(Transport, AStallAfterTheAnswerBeganMayBeBilled) {
  // The status 200 and the comments open the answer, but no data ever comes. The gaps of half a
  // second are far below the tolerance, so the stall shows that comments don't reset the idle
  // clock.
  script({{200, {}, {": a\n\n", ": b\n\n", ": c\n\n", ": d\n\n", ": e\n\n", ": f\n\n"}, std::chrono::milliseconds(500)}});
  const auto outcome = run(transport(ResendPolicy::none()));
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome), OpenRouterError::stalled(2));
  // Once an answer has started, a failure is marked as billed and its spend is noted as
  // unreported, unlike the refusals above. The status shows as 0 although the service had replied
  // with 200.
  const std::vector<std::string> expected{"answer started", "progress 0", "spend unreported", "failure 0 billed",
                                          "progress ended", "notice cleared", "progress ended"};
  EXPECT_EQ(events_, expected);
}

TEST_F(Transport, ALongRefusalEchoingTheKeyShowsOnlyThePlaceholder) {
  // 41 is the length of the key, which makes the body 70000 bytes long. The key starts at byte
  // 290, so a cut at 300 ahead of the scrubbing would leave part of it.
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
  // The endpoint keeps its address but nothing accepts connections there, which gives a real
  // refused connection.
  service_.stop();
  const auto outcome = run(transport(ResendPolicy::none()));
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome).kind(), OpenRouterError::Kind::unreachable);

  OpenRouterTransport::Config config{.model = AuditedRemoteModel::openRouterQwen38_27B()};
  config.model.endpoint = "http://example.com/api/v1";
  // The network counts as up, so what the constructor throws is about the endpoint and not the
  // route.
  config.hasNetworkRoute = [] { return true; };
  // The braces matter: with parentheses the statement would declare a new variable named `config`
  // instead of building a transport from this one.
  EXPECT_THROW(OpenRouterTransport{config}, OpenRouterEndpointRefused);
}

TEST_F(Transport, WithoutANetworkRouteTheAttemptWaitsThenEndsOffline) {
  service_.stop();
  routeProbe_ = [] { return false; };
  // The resource limit ends the wait for a route, so one second keeps the test short.
  resourceLimit_ = std::chrono::seconds(1);
  auto outcome = run(transport());
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome), OpenRouterError::offline(0));
  // A single "waiting" stands for the whole wait, however many probes it took. The policy would
  // allow resends, but being offline is not resent, so one failure ends the run.
  EXPECT_EQ(events_, (std::vector<std::string>{"waiting", "failure 0", "notice cleared", "progress ended"}));

  // A route that returns ends the wait and the request is sent again at once.
  events_.clear();
  int probes = 0;
  // The first three probes say no and the fourth says yes, so at 10 ms between probes the wait
  // lasts only a moment.
  routeProbe_ = [&probes] { return ++probes > 3; };
  resourceLimit_ = std::chrono::seconds(3600);
  outcome = run(transport(ResendPolicy::none()));
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome).kind(), OpenRouterError::Kind::unreachable);
  // The waiting notice is cleared before the next step is tried. The service is still stopped, so
  // the attempt then fails as unreachable rather than offline.
  EXPECT_EQ(events_, (std::vector<std::string>{"waiting", "notice cleared", "failure 0", "progress ended", "notice cleared", "progress ended"}));
}

// The kernel's routing tables as /proc/net shows them. The first lines are
// those of a machine with its network up (IPv4 and IPv6 defaults on eth0);
// the kernel keeps its IPv6 reject route "::/0" on lo whether or not there
// is a network, so that one alone is no route.
const std::string kIpv4Names =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT                \n";
// A default route has an all-zero destination and an all-zero mask. The flags are hexadecimal
// bits: 1 means the route is up, 2 that it goes through a gateway.
const std::string kIpv4Default = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0           \n";
// The route to the local subnet is up too, but its destination and mask are not zero, so it must
// not count as a default.
const std::string kIpv4Subnet = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0           \n";
const std::string kIpv6Link =
    "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "00000100 00000001 00000000 00000001     eth0\n"
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "00000100 00000002 00000000 00000001     eth0\n";
// In the IPv6 table the prefix length follows the destination in hexadecimal. Length 00 with an
// all-zero destination makes the default, and the flags stand just before the device name.
const std::string kIpv6Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fd000000000000000000000000000001 "
    "00000400 00000002 00000000 00000003     eth0\n";
// Routes for the computer itself and for multicast, with lengths 80 (128 bits) and 08. They exist
// without any outside network, so they prove nothing about one.
const std::string kIpv6Local =
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "00000000 00000002 00000000 80200001       lo\n"
    "ff000000000000000000000000000000 08 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "00000100 00000003 00000000 00000001     eth0\n";
// Looks like a default by destination and length, but it has the reject bit 200, lacks the up bit
// and lies on lo.
const std::string kIpv6Reject =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "ffffffff 00000001 00000000 00200200       lo\n";

// Writes the two tables into a folder laid out like /proc/net.
std::filesystem::path routeTables(const testing::ScratchFolder& scratch, const std::string& name,
                                  const std::string& ipv4, const std::string& ipv6) {
  const std::filesystem::path folder = scratch.path() / name;
  // create_directories is needed because one case name below contains a slash and so becomes two
  // nested folders.
  std::filesystem::create_directories(folder);
  // The unnamed stream closes at the end of the statement, so the table is written in full before
  // a probe reads it.
  std::ofstream(folder / "route") << ipv4;
  std::ofstream(folder / "ipv6_route") << ipv6;
  return folder;
}

TEST(RouteProbe, ADefaultRouteCountsOnlyWhenItLeavesThisComputer) {
  const testing::ScratchFolder scratch("routes");
  // Each failing case spoils one condition: flags 0201 are up but rejected, 0002 has a gateway but
  // is not up, and mask 000000FF covers only part of the address space. The IPv6 cases separate
  // the reject flag from the lo device, since either one alone rules a route out. Short or garbled
  // lines are passed over without an exception.
  const struct {
    const char* name;
    std::string ipv4;
    std::string ipv6;
    bool routed;
  } cases[] = {
      {"network up", kIpv4Names + kIpv4Default + kIpv4Subnet, kIpv6Link + kIpv6Default + kIpv6Local + kIpv6Reject, true},
      {"network down: the reject route on lo alone", kIpv4Names, kIpv6Local + kIpv6Reject, false},
      {"only IPv4", kIpv4Names + kIpv4Default, kIpv6Local + kIpv6Reject, true},
      {"only IPv6", kIpv4Names, kIpv6Link + kIpv6Default + kIpv6Reject, true},
      {"an IPv6 reject route on a device", kIpv4Names,
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
       "00000400 00000001 00000000 00000201     eth0\n",
       false},
      {"an IPv6 default on lo", kIpv4Names,
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
       "00000400 00000001 00000000 00000001       lo\n",
       false},
      {"an IPv4 unreachable default", kIpv4Names + "*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n", "",
       false},
      {"an IPv4 default that is down", kIpv4Names + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       "", false},
      {"an IPv4 route to 0.0.0.0/8 is no default", kIpv4Names + "eth0\t00000000\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n",
       "", false},
      {"lines cut short or garbled", kIpv4Names + "eth0\t00000000\n" + "eth0 00000000 0 zz 0 0 0 00000000\n",
       "00000000000000000000000000000000 00 short\n" + kIpv6Reject, false},
      {"no tables at all", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same tables go through the version that reads files and the one that takes text, so both
    // must agree on each case.
    EXPECT_EQ(OpenRouterTransport::defaultRouteExists(routeTables(scratch, c.name, c.ipv4, c.ipv6)), c.routed);
    EXPECT_EQ(OpenRouterTransport::hasDefaultRoute(c.ipv4, c.ipv6), c.routed);
  }
  // A folder without tables means no route, not an error.
  EXPECT_FALSE(OpenRouterTransport::defaultRouteExists(scratch.path() / "missing"));
}

// With the network down the kernel's tables hold only the reject route: the
// request waits for a connection and ends offline, and the key check answers
// offline, both through the route probe reading the tables.
TEST_F(Transport, WithTheNetworkDownTheRouteProbeMakesTheRequestWaitAndEndOffline) {
  const testing::ScratchFolder scratch("routes");
  const auto down = routeTables(scratch, "down", kIpv4Names, kIpv6Local + kIpv6Reject);
  service_.stop();
  // `down` is captured by value, so the probe keeps its own path and reads the files anew at each
  // call.
  routeProbe_ = [down] { return OpenRouterTransport::defaultRouteExists(down); };
  resourceLimit_ = std::chrono::seconds(1);
  const auto outcome = run(transport());
  ASSERT_TRUE(std::holds_alternative<OpenRouterError>(outcome));
  EXPECT_EQ(std::get<OpenRouterError>(outcome), OpenRouterError::offline(0));
  // The wait comes before any sending, so the service has no completion request on record.
  EXPECT_EQ(requestCount(), 0u);
  EXPECT_EQ(events_, (std::vector<std::string>{"waiting", "failure 0", "notice cleared", "progress ended"}));

  // The key check takes the probe directly and reports offline instead of trying the stopped
  // service, which would have looked unreachable.
  const std::optional<OpenRouterError> keyCheck =
      OpenRouterAccount::checkKey(kKey, service_.endpoint(), service_.caFile(), {}, routeProbe_);
  ASSERT_TRUE(keyCheck);
  EXPECT_EQ(keyCheck->kind(), OpenRouterError::Kind::offline) << keyCheck->what();
}

}  // namespace
}  // namespace dedava
