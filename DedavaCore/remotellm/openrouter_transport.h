// Sending one encoded chat-completion request to the remote service and
// sending it again when the failure allows: one wire attempt reads the event
// stream (with the idle rule: no "data:" line for the tolerance is a stall),
// maps refusals and transport failures onto the service errors, posts the
// progress and spend, and reports every failed attempt; the resend loop waits
// as the policy or the service says, with a notice and a log line each time.
#pragma once

#include "foundation/cancellation.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_account.h"
#include "remotellm/openrouter_error.h"
#include "remotellm/openrouter_resend.h"
#include "remotellm/openrouter_stream_reader.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dedava {

// A refusal for which the service named a wait.
struct OpenRouterTurnedAway {
  OpenRouterError error;
  double retryAfter = 0;
};

class OpenRouterTransport {
 public:
  struct Config {
    AuditedRemoteModel model;  // its endpoint, model and provider
    double idleToleranceSeconds = 300;
    ResendPolicy resend = ResendPolicy::standard();
    std::chrono::seconds resourceLimit{3600};
    bool refreshBalance = true;  // ask for the balance in the background at every call
    std::string caFile;          // test services only: their own certificate authority
    // Waits between resends; returns false when the stop token cut it short.
    std::function<bool(double seconds, const std::stop_token&)> sleeper;
    // Whether this computer has a network route; when a request cannot reach
    // the service without one, the attempt waits (the idle rule paused) and
    // asks again every `routeProbeInterval` until a route returns or the
    // resource limit ends it as offline.
    std::function<bool()> hasNetworkRoute;
    std::chrono::milliseconds routeProbeInterval{3000};
  };

  // What one call tells about its attempts.
  struct AttemptHooks {
    std::function<void()> answerStarted;  // once per attempt, when a 2xx answer begins
    // Every failed attempt, with its status when one was read, the partial
    // answer of a stream that failed its check, and whether it may be billed.
    std::function<void(const std::exception_ptr& error, std::optional<std::int64_t> httpStatus,
                       const std::optional<StreamedAnswer>& partial, bool mayBeBilled)>
        observeFailure;
  };

  explicit OpenRouterTransport(Config config);

  // Sends `body` until an attempt succeeds or the failure may not be resent.
  // Throws OpenRouterError, CancelledError or another attempt's error unchanged.
  StreamedAnswer sendResending(const TaskContext& task, const std::string& body, const std::string& key,
                               std::int64_t predictedPromptTokens, const std::optional<ListPrice>& price,
                               const AttemptHooks& hooks) const;

  // One wire attempt. Throws OpenRouterError, OpenRouterTurnedAway or CancelledError.
  StreamedAnswer send(const TaskContext& task, const std::string& body, const std::string& key,
                      std::int64_t predictedPromptTokens, const std::optional<ListPrice>& price,
                      const AttemptHooks& hooks) const;

  static constexpr std::size_t refusalBodyBytes = 65536;

  // A default route that leaves this computer (up, not a reject route, not
  // on the loopback device) in the kernel's tables: "route" and "ipv6_route"
  // of /proc/net, as their texts or read from the folder holding them.
  static bool hasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes);
  static bool defaultRouteExists(const std::filesystem::path& routeTables = "/proc/net");

 private:
  Config config_;
  // Shared by the copies of a transport; the last one stops and joins it.
  std::shared_ptr<OpenRouterBalanceRefresher> balance_ = std::make_shared<OpenRouterBalanceRefresher>();
};

}  // namespace dedava
