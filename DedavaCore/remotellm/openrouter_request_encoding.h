// The exact bytes of one remote chat-completion attempt: the request checked
// and prepared once (its encoder), the seed of each attempt, the body built
// from the pinned model and its audited sampling profile, and its SHA-256, so
// that a count made before sending matches what is sent.
#pragma once

#include "foundation/json_value.h"
#include "llmserving/llama_completing.h"
#include "llmserving/llama_request_encoding.h"
#include "llmserving/llama_server_client.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_stream_reader.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

// One logical remote request as the caller states it.
struct OpenRouterRequest {
  std::vector<LlamaMessage> messages;
  std::int64_t maxTokens = 0;  // sent as "max_tokens"
  std::optional<LlamaJSONSchema> jsonSchema;
  bool enableThinking = true;
  friend bool operator==(const OpenRouterRequest&, const OpenRouterRequest&) = default;
};

// One request's encoder: the same attempt index always gives the same bytes.
struct OpenRouterEncoder {
  AuditedRemoteModel model;
  OpenRouterRequest request;
  std::vector<LlamaMessage> wireMessages;  // with the schema placed in-band
  std::int64_t drawGeneration = 0;
  std::optional<std::int64_t> baseSeed;
  std::optional<std::uint64_t> fingerprint;  // present only with a base seed

  // Checks the request, in this order, before anything is counted or sent:
  // an unrenderable schema (LlamaServerClientError::schemaUnrenderable),
  // thinking off (OpenRouterError::thinkingOffUnsupported), a draw generation
  // of 1431655765 or more as an unsigned number, which takes in every negative
  // one (LlamaServerClientError::drawGenerationRefused, bound 1431655764).
  static OpenRouterEncoder make(const AuditedRemoteModel& model, const OpenRouterRequest& request,
                                std::optional<std::int64_t> deterministicSeed, std::int64_t drawGeneration);

  // The wire seed of attempt index i (0 for the first): three consecutive
  // seeds per request, each re-roll generation moving the window on by three.
  std::optional<std::int64_t> seed(std::int64_t attemptIndex) const;
  // Compact JSON with sorted keys, its SHA-256 and the answer budget.
  LlamaEncodedRequest encoded(std::int64_t attemptIndex) const;
  // The fingerprint as lower-case hexadecimal without leading zeros.
  std::optional<std::string> fingerprintHex() const;

  // The body of one attempt. "presence_penalty" only when it is not 0, "seed"
  // only with a seed; min_p is never sent; the pinned provider is the only
  // one allowed and must honour every parameter.
  static Json requestBody(const AuditedRemoteModel& model, const std::vector<LlamaMessage>& wireMessages,
                          std::int64_t maxTokens, std::optional<std::int64_t> seed);
};

// The request side of one wire attempt, carried into every report of it.
struct OpenRouterAttemptProvenance {
  std::int64_t attempt = 1;  // from 1
  std::int64_t wireMaxTokens = 0;
  std::string requestBodySHA256;
  std::int64_t drawGeneration = 0;
  std::optional<std::int64_t> wireSeed;
  std::optional<std::string> requestFingerprintHex;
  friend bool operator==(const OpenRouterAttemptProvenance&, const OpenRouterAttemptProvenance&) = default;
};

// The reports of one attempt for the attempt hooks (the reasoning journal):
// the answer began streaming (it may be billed from then on), the attempt
// answered with an outcome, or it failed.
struct OpenRouterAttemptReport {
  OpenRouterAttemptReport() = delete;

  static LlamaCompletionAttemptObservation answerStarted(const OpenRouterAttemptProvenance& provenance,
                                                         const LlamaEncodedRequest& encoded);
  static LlamaCompletionAttemptObservation answered(const OpenRouterAttemptProvenance& provenance,
                                                    const LlamaEncodedRequest& encoded, const StreamedAnswer& answer,
                                                    const std::string& outcome);
  // A partial answer that reported its cost is not "may be billed": its cost is known.
  static LlamaCompletionAttemptObservation failed(const OpenRouterAttemptProvenance& provenance,
                                                  const LlamaEncodedRequest& encoded, const std::exception_ptr& error,
                                                  std::optional<std::int64_t> httpStatus,
                                                  const std::optional<StreamedAnswer>& partial, bool mayBeBilled);

  // How an attempt's failure is named in its report: "cancelled-no-response",
  // "http-response" (a status is known), "stalled", "connection-lost",
  // "unreachable-no-response" or "client-error-no-response".
  static std::string transportOutcome(const std::exception_ptr& error, std::optional<std::int64_t> httpStatus);
  // The outcome of a failed attempt: "openrouter-" and the error's case name;
  // none for other errors.
  static std::optional<std::string> failureOutcome(const std::exception_ptr& error);
};

}  // namespace dedava
