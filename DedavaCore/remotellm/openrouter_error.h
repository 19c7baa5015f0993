// The one error of everything that talks to the remote language-model service:
// reading the API key, measuring a request, the transport, the checks of what
// was served and the outcome of all attempts. Each text is a full sentence for
// the user saying what happened, whether anything was sent or kept, and what
// to do.
#pragma once

#include "llmserving/llm_serving_refusal.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava {

class OpenRouterError : public std::runtime_error, public AutomaticRetryClassified {
 public:
  enum class Kind {
    keychainUnreadable,          // detail: the keyring library's message
    counterUnavailable,          // detail
    unauthorized,                // detail
    insufficientCredits,         // detail
    forbidden,                   // detail
    rateLimited,                 // detail
    providerUnavailable,         // status, detail
    providerFailed,              // optional status, detail
    http,                        // status, detail
    unreachable,                 // detail
    offline,                     // minutes
    connectionLost,              // detail
    stalled,                     // idleSeconds
    streamEndedEarly,            // detail
    malformedStream,             // detail
    servedIdentityMismatch,      // expected and served model and provider
    unexpectedFinish,            // finishReason
    truncated,                   // completionTokens
    stochasticFailurePersisted,  // lastOutcome, attempts
    missingKey,
    thinkingOffUnsupported,
  };

  // Every kind's payload; fields a kind does not carry stay empty or 0.
  struct Payload {
    std::string detail{};
    std::optional<std::int64_t> status{};
    std::int64_t count = 0;  // minutes, idleSeconds, completionTokens or attempts
    std::string expectedModel{};
    std::string expectedProvider{};
    std::optional<std::string> servedModel{};
    std::optional<std::string> servedProvider{};
    std::string text{};  // finishReason or lastOutcome
    friend bool operator==(const Payload&, const Payload&) = default;
  };

  // The site named in the texts that send the user to their account.
  static constexpr std::string_view serviceWebAddress = "https://openrouter.ai";

  static OpenRouterError keychainUnreadable(std::string libraryMessage);
  static OpenRouterError counterUnavailable(std::string detail);
  static OpenRouterError unauthorized(std::string detail);
  static OpenRouterError insufficientCredits(std::string detail);
  static OpenRouterError forbidden(std::string detail);
  static OpenRouterError rateLimited(std::string detail);
  static OpenRouterError providerUnavailable(std::int64_t status, std::string detail);
  static OpenRouterError providerFailed(std::optional<std::int64_t> status, std::string detail);
  static OpenRouterError http(std::int64_t status, std::string detail);
  static OpenRouterError unreachable(std::string detail);
  static OpenRouterError offline(std::int64_t minutes);
  static OpenRouterError connectionLost(std::string detail);
  static OpenRouterError stalled(std::int64_t idleSeconds);
  static OpenRouterError streamEndedEarly(std::string detail);
  static OpenRouterError malformedStream(std::string detail);
  static OpenRouterError servedIdentityMismatch(std::string expectedModel, std::string expectedProvider,
                                                std::optional<std::string> servedModel,
                                                std::optional<std::string> servedProvider);
  static OpenRouterError unexpectedFinish(std::string finishReason);
  static OpenRouterError truncated(std::int64_t completionTokens);
  static OpenRouterError stochasticFailurePersisted(std::string lastOutcome, std::int64_t attempts);
  static OpenRouterError missingKey();
  static OpenRouterError thinkingOffUnsupported();

  Kind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }

  // The user text (also what()).
  std::string errorDescription() const { return what(); }
  // The same request may simply be sent again.
  bool isTransient() const;
  // The caller may repeat the whole request without asking the user.
  bool allowsAutomaticRetry() const override;

  friend bool operator==(const OpenRouterError& a, const OpenRouterError& b) {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  OpenRouterError(Kind kind, Payload payload);
  static std::string describe(Kind kind, const Payload& payload);

  Kind kind_;
  Payload payload_;
};

std::string toString(OpenRouterError::Kind kind);

// The keyring library's message as the reason of a sentence: without one
// trailing full stop, and "the keyring gave no reason" when it is empty.
std::string keyringFailureReason(std::string_view libraryMessage);

}  // namespace dedava
