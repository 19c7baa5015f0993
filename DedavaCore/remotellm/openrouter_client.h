// The remote twin of the local llama-server client: the one completion
// interface served by the remote chat-completion service, billed to the user's
// own key, for the one pinned model and provider. Every request is counted
// exactly on this computer before it is sent and must fit the counted budget;
// a completion makes up to three attempts (one when the caller re-rolls
// answers itself), each classified like a local answer and reported to the
// task's attempt hooks.
#pragma once

#include "llmserving/llama_completing.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_account.h"
#include "remotellm/openrouter_keychain.h"
#include "remotellm/openrouter_request_encoding.h"
#include "remotellm/openrouter_resend.h"
#include "remotellm/openrouter_transport.h"
#include "remotellm/reader_token_counter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace dedava {

class OpenRouterClient final : public LlamaCompleting {
 public:
  static constexpr double defaultIdleToleranceSeconds = 300.0;
  // How long one request may take in all, waiting for a connection included.
  static constexpr std::chrono::seconds connectivityWaitLimit{3600};
  static constexpr std::int64_t attemptLimit = 3;

  // The client's settings, fixed at creation.
  struct Config {
    // The endpoint is the model's unless one is given. Throws
    // OpenRouterEndpointRefused for an endpoint that would carry the key in
    // clear (anything but HTTPS, or plain HTTP to this computer).
    Config(AuditedRemoteModel model, std::optional<std::string> endpoint, OpenRouterKeySource key,
           std::optional<std::int64_t> deterministicSeed = std::nullopt,
           double idleToleranceSeconds = defaultIdleToleranceSeconds, ResendPolicy resend = ResendPolicy::standard());

    AuditedRemoteModel model;
    std::string endpoint;  // the service's API root
    OpenRouterKeySource key;
    std::optional<std::int64_t> deterministicSeed;  // none: requests carry no seed
    double idleToleranceSeconds = defaultIdleToleranceSeconds;
    ResendPolicy resend = ResendPolicy::standard();
  };

  // How requests reach the service. The product uses the defaults; tests
  // shorten the limit, trust their own authority and take the waits in hand.
  struct Session {
    std::chrono::seconds resourceLimit = connectivityWaitLimit;
    std::string caFile;  // test services only
    bool refreshBalance = true;
    // Waits between resends; returns false when the stop token cut it short.
    std::function<bool(double seconds, const std::stop_token&)> sleeper;
    std::function<bool()> hasNetworkRoute;
    std::chrono::milliseconds routeProbeInterval{3000};
  };

  // The counter is owned by the client.
  OpenRouterClient(Config config, std::unique_ptr<ReaderTokenCounting> counter);
  OpenRouterClient(Config config, std::unique_ptr<ReaderTokenCounting> counter, Session session);

  const Config& config() const { return config_; }

  // Serving only when the key can be read, the counter counts and the service
  // accepts the key; never throws.
  LlamaServerHealthState healthState(const TaskContext& task) override;
  bool health(const TaskContext& task) override;
  std::optional<std::int64_t> reliablePromptTokenCeiling(const TaskContext& task) override;
  // The pinned setup's identity; no network traffic.
  LLMServingIdentity servingIdentity(const TaskContext& task) override;

  // The exact count of the body the first attempt of the request would send.
  LlamaExactInputCount exactInputTokens(const TaskContext& task, const LlamaCompletionRequest& request) override;
  // Counts the request itself, then as completePreflighted.
  LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) override;
  // Refuses, before anything is sent, a preflight counted for another body
  // (requestBodyDrift) or by another counter or window (foreignPreflight), and
  // one that no longer fits. Throws OpenRouterError for what the service or
  // the answers did, CancelledError when stopped.
  LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                            const LlamaCompletionRequest& request) override;

 private:
  struct Plan;

  LlamaCompletionResult completeCore(const TaskContext& task, const LlamaCompletionRequest& request,
                                     const std::optional<LlamaExactPreflight>& preflight);
  OpenRouterEncoder encoder(const TaskContext& task, const LlamaCompletionRequest& request) const;
  std::int64_t count(const TaskContext& task, const OpenRouterEncoder& encoder);
  // The preflight every attempt is held against.
  LlamaExactPreflight authorized(const TaskContext& task, const std::optional<LlamaExactPreflight>& preflight,
                                 const LlamaEncodedRequest& first, const OpenRouterEncoder& encoder);
  // The preflight of attempt n, counted again when its body differs.
  LlamaExactPreflight attemptPreflight(const TaskContext& task, const Plan& plan, const LlamaEncodedRequest& encoded,
                                       std::int64_t attempt);
  StreamedAnswer sendAttempt(const TaskContext& task, const Plan& plan, const LlamaEncodedRequest& encoded,
                             const OpenRouterAttemptProvenance& provenance, std::int64_t predictedPromptTokens);

  Config config_;
  std::unique_ptr<ReaderTokenCounting> counter_;
  Session session_;
  OpenRouterTransport transport_;
  OpenRouterListPriceCache listPrice_;
};

}  // namespace dedava
