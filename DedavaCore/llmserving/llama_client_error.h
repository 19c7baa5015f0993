// The failures of the local llama-server client, and how a failure of the HTTP
// layer becomes one of them. A cancelled task is never reported, logged or
// retried as a transport fault: it stays a CancelledError.
#pragma once

#include "llmserving/served_prompt_usage.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace dedava {

class LlamaServerClientError : public std::runtime_error {
 public:
  enum class Kind {
    http,                        // status, body
    decode,                      // text ("not HTTP" for an answer that was no HTTP response)
    unreachable,                 // endpoint, underlying
    timeout,                     // endpoint, underlying
    stalled,                     // endpoint, idleSeconds, detail
    progressUnobservable,        // detail
    transport,                   // endpoint, underlying
    truncated,                   // content, completionTokens
    servedModelUnresolvable,     // detail
    stochasticFailurePersisted,  // detail, lastOutcome, attempts, thinkingEnabled
    servedPromptUsageRefused,    // diagnostic
    drawGenerationRefused,       // generation, bound
    schemaUnrenderable,          // detail
    schemaWithoutUserTurn,
  };

  static LlamaServerClientError http(std::int64_t status, std::string body);
  static LlamaServerClientError decode(std::string text);
  static LlamaServerClientError unreachable(std::string endpoint, std::exception_ptr underlying);
  static LlamaServerClientError timeout(std::string endpoint, std::exception_ptr underlying);
  static LlamaServerClientError stalled(std::string endpoint, double idleSeconds, std::string lastProgress);
  static LlamaServerClientError progressUnobservable(std::string detail);
  static LlamaServerClientError transport(std::string endpoint, std::exception_ptr underlying);
  static LlamaServerClientError truncated(std::string content, std::int64_t completionTokens);
  static LlamaServerClientError servedModelUnresolvable(std::string detail);
  static LlamaServerClientError stochasticFailurePersisted(std::string detail, std::string lastOutcome,
                                                           std::int64_t attempts, bool thinkingEnabled);
  static LlamaServerClientError servedPromptUsageRefused(ServedPromptUsageDiagnostic diagnostic);
  static LlamaServerClientError drawGenerationRefused(std::int64_t generation, std::int64_t bound);
  static LlamaServerClientError schemaUnrenderable(std::string detail);
  static LlamaServerClientError schemaWithoutUserTurn();

  Kind kind() const { return kind_; }
  std::int64_t status() const { return status_; }
  // The body of http, the text of decode, the detail of the detail-carrying
  // kinds and the content of truncated.
  const std::string& text() const { return text_; }
  const std::string& endpoint() const { return endpoint_; }
  const std::exception_ptr& underlying() const { return underlying_; }
  double idleSeconds() const { return idleSeconds_; }
  const std::string& lastOutcome() const { return lastOutcome_; }
  std::int64_t count() const { return count_; }  // completionTokens, attempts or generation
  std::int64_t bound() const { return bound_; }
  bool thinkingEnabled() const { return thinkingEnabled_; }
  const std::optional<ServedPromptUsageDiagnostic>& diagnostic() const { return diagnostic_; }

  // The user-facing text (also what()).
  std::string errorDescription() const { return what(); }

 private:
  explicit LlamaServerClientError(Kind kind);
  LlamaServerClientError& finish();
  std::string describe() const;

  Kind kind_;
  std::int64_t status_ = 0;
  std::string text_;
  std::string endpoint_;
  std::exception_ptr underlying_;
  double idleSeconds_ = 0;
  std::string lastOutcome_;
  std::int64_t count_ = 0;
  std::int64_t bound_ = 0;
  bool thinkingEnabled_ = false;
  std::optional<ServedPromptUsageDiagnostic> diagnostic_;
  std::string description_;
};

std::string toString(LlamaServerClientError::Kind kind);

// How a failed HTTP exchange of the client is reported.
struct LlamaTransportFailure {
  LlamaTransportFailure() = delete;

  // A cancellation becomes a new CancelledError; an HTTP time-out becomes
  // `timeout`; nothing listening (refused, no such host) becomes
  // `unreachable`; anything else becomes `transport`. The failure is kept
  // inside the result.
  static std::exception_ptr transportError(std::exception_ptr failure, const std::string& endpoint);
  // A CancelledError, or an HTTP failure of kind cancelled.
  static bool isCancellation(const std::exception_ptr& failure);
  // The failure's own text ("unknown failure" for something that is no exception).
  static std::string describe(const std::exception_ptr& failure);
};

}  // namespace dedava
