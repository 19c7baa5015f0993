// Why an answer of the local server was not trusted: the served prompt-token
// count contradicted the exact preflight. Also the small descriptions of one
// completion attempt that go into its attempt record.
#pragma once

#include "foundation/json_value.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace dedava {

struct ServedPromptUsageDiagnostic {
  std::string stage;  // "unlabeled-exact-preflight" when the preflight has none
  std::string logicalRequestID;
  std::int64_t attempt = 0;
  std::int64_t attemptBound = 0;
  std::int64_t predictedPromptTokens = 0;
  std::optional<std::int64_t> servedPromptTokens;
  std::optional<std::int64_t> signedDelta;  // none when nothing was served or it overflows
  std::string requestBodySHA256;
  std::int64_t wireMaxTokens = 0;
  std::int64_t allowedInputTokens = 0;
  std::int64_t servedContextTokens = 0;
  std::int64_t safetyReserveTokens = 0;
  std::optional<std::string> servedModelName;         // as the completion answer named it
  std::optional<std::string> counterServedModelName;  // as the counting server's /props named it
  std::optional<std::string> modelGGUFSHA256;
  std::optional<std::string> tokenizerIdentity;
  std::optional<std::string> chatTemplateSHA256;
  std::string counterServerBuild;
  std::int64_t servedNCtx = 0;
  std::string samplingProfileDigest;
  std::optional<std::string> systemFingerprint;
  TimePoint timestamp{};
  std::optional<std::string> identityUnavailableReason;

  friend bool operator==(const ServedPromptUsageDiagnostic&, const ServedPromptUsageDiagnostic&) = default;

  static constexpr const char* unlabeledStage = "unlabeled-exact-preflight";

  // One sentence for error descriptions.
  std::string summaryLine() const;
  // Space-separated key=value items for the log. Values that came from the
  // server have their control characters escaped, so one diagnostic is always
  // one line.
  std::string logLine() const;

  Json toJson() const;
  static ServedPromptUsageDiagnostic fromJson(const Json& json, const JsonPath& path);
};

// Whether the reasoning budget's wrap-up message fired on one attempt.
struct ReasoningWrapUpObservation {
  std::int64_t budgetTokens = 0;
  std::string message;
  bool fired = false;

  friend bool operator==(const ReasoningWrapUpObservation&, const ReasoningWrapUpObservation&) = default;
  Json toJson() const;
  static ReasoningWrapUpObservation fromJson(const Json& json, const JsonPath& path);

  // The trimmed reasoning ends with the trimmed message; a blank message never fires.
  static bool didFire(const std::optional<std::string>& reasoning, const std::string& message);
};

struct LlamaAttemptFailureLabels {
  LlamaAttemptFailureLabels() = delete;
  // "http-response", "decode-failure", "unreachable-no-response",
  // "timeout-no-response", "transport-no-response", "cancelled-no-response" or
  // "client-error-no-response".
  static std::string transportOutcome(const std::exception_ptr& error);
  // The body an http failure carried, or the text of a decode failure other
  // than the "not HTTP" marker.
  static std::optional<std::string> rawResponseBody(const std::exception_ptr& error);
};

}  // namespace dedava
