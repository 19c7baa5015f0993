// The client of the local llama-server on the loopback interface: the served
// identity and budget read from the server itself, the exact token count, the
// completion exchange with its answer parsing, the slot watchdog that bounds a
// completion instead of a clock, the health check and the usage diagnostics.
//
// Every call blocks and observes the task's stop token. The caches are guarded
// by one lock that is never held across a request, so calls from several
// threads may interleave between requests as the identity rules expect.
#pragma once

#include "foundation/cancellation.h"
#include "foundation/http_client.h"
#include "foundation/json_value.h"
#include "llmserving/audited_model.h"
#include "llmserving/llama_client_error.h"
#include "llmserving/llama_completing.h"
#include "llmserving/llama_request_encoding.h"
#include "llmserving/llama_server_client_config.h"
#include "llmserving/llama_slot_progress.h"
#include "llmserving/llm_serving_identity.h"
#include "llmserving/model_bytes.h"
#include "llmserving/served_prompt_usage.h"
#include "llmserving/llm_stream_progress.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dedava {

// The parsed answer of one successful completion exchange.
struct LlamaRawCompletion {
  std::string content;  // empty when missing or not text
  std::optional<std::string> reasoning;
  std::string finishReason;
  std::optional<std::int64_t> promptTokens;
  std::int64_t completionTokens = 0;
  std::int64_t httpStatus = 0;
  std::optional<std::string> rawResponseBody;  // only when asked to retain it
  std::optional<std::string> serverModel;
  std::optional<std::string> systemFingerprint;
  std::string responseBodySHA256;
  friend bool operator==(const LlamaRawCompletion&, const LlamaRawCompletion&) = default;
};

// A 2xx answer that is JSON but lacks a member every answer must have.
class LlamaMalformedCompletionShape : public std::runtime_error {
 public:
  struct Facts {
    std::string body;  // "<binary>" when not valid UTF-8
    std::optional<std::int64_t> servedPromptTokens;
    std::string responseBodySHA256;
    std::int64_t httpStatus = 0;
    std::optional<std::string> serverModel;
    std::optional<std::string> systemFingerprint;
  };
  explicit LlamaMalformedCompletionShape(Facts facts);
  const Facts& facts() const { return facts_; }

 private:
  Facts facts_;
};

// What one wire attempt produced, for attempt observers (the reasoning journal).
struct LlamaCompletionAttemptObservation {
  std::int64_t attempt = 0;
  std::int64_t wireMaxTokens = 0;
  std::optional<std::int64_t> httpStatus;
  std::string transportOutcome;
  std::optional<std::string> rawResponseBody;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::int64_t> promptTokens;
  std::optional<std::int64_t> completionTokens;
  std::optional<std::string> finishReason;
  std::optional<std::string> outcome;
  std::optional<std::string> serverModel;
  std::optional<std::string> systemFingerprint;
  std::string requestBodySHA256;
  std::optional<std::string> responseBodySHA256;
  std::optional<std::string> errorDescription;
  std::int64_t drawGeneration = 0;
  std::optional<std::int64_t> wireAttemptIndex;
  std::optional<std::int64_t> wireSeed;
  std::optional<std::string> seedDerivationRevision;
  std::optional<std::string> requestFingerprintHex;
  std::optional<ReasoningWrapUpObservation> reasoningWrapUp;
  std::optional<std::string> requestBody;
  std::optional<std::string> serverProvider;  // remote only
  std::optional<double> costUSD;              // remote only
  bool mayBeBilled = false;                   // remote only
  std::optional<std::int64_t> countedPromptTokens;  // remote only
  std::optional<std::int64_t> promptTokenDelta;     // remote only
  friend bool operator==(const LlamaCompletionAttemptObservation&, const LlamaCompletionAttemptObservation&) = default;
};

// The per-operation attempt hooks a caller hands to a completion client.
struct LlamaCompletionAttemptTrace {
  using Hook = std::function<void(const LlamaCompletionAttemptObservation&)>;
  Hook observer;
  Hook answerStarted;  // remote client only

  // How a client calls a hook (when set) for an attempt of work labelled
  // `label` (its TaskContext::journalLabel): while the hook runs,
  // reportingLabel() gives that label on this thread. A hook's failure is
  // logged and goes no further.
  static void deliver(const Hook& hook, const std::string& label, const LlamaCompletionAttemptObservation& report);
  static const std::string& reportingLabel();
};

class LlamaServerClient : public LlamaCompleting {
 public:
  // What one "/props" reading yielded.
  struct PropsSnapshot {
    std::optional<std::int64_t> contextTokens;
    std::optional<std::string> build;
    std::optional<std::string> chatTemplateSHA256;
    std::optional<std::string> modelPath;
    std::optional<std::string> reportedModelReference;
    std::optional<std::string> reportedModelName;
    friend bool operator==(const PropsSnapshot&, const PropsSnapshot&) = default;
  };

  // One generation of the serving stack; any change discards the cached identity.
  struct ServerGeneration {
    std::int64_t launcherLifecycle = 0;
    std::optional<std::string> build;
    std::optional<std::string> modelPath;
    std::optional<std::int64_t> contextTokens;
    std::optional<std::string> chatTemplateSHA256;
    std::optional<ModelBytes::Fingerprint> modelFileFingerprint;
    friend bool operator==(const ServerGeneration&, const ServerGeneration&) = default;
  };

  class PropsReadFailure : public std::runtime_error {
   public:
    enum class Kind { transport, status, malformedJSON, notAnObject };
    static PropsReadFailure transport(std::exception_ptr error);
    static PropsReadFailure status(std::int64_t code);  // -1: not an HTTP response
    static PropsReadFailure malformedJSON(std::exception_ptr error);
    static PropsReadFailure notAnObject();
    Kind kind() const { return kind_; }
    std::int64_t code() const { return code_; }
    const std::exception_ptr& error() const { return error_; }

   private:
    PropsReadFailure(Kind kind, std::int64_t code, std::exception_ptr error, const std::string& text);
    Kind kind_;
    std::int64_t code_;
    std::exception_ptr error_;
  };

  struct BudgetIdentity {
    std::int64_t contextTokens = 0;
    std::string build;
    PropsSnapshot snapshot;
  };

  struct ReportedModel {
    std::string key;
    std::string value;
    friend bool operator==(const ReportedModel&, const ReportedModel&) = default;
  };

  // What the usage diagnostic reads of one attempt and its request.
  struct AttemptFacts {
    LlamaServerClientConfig resolvedConfig;  // the config the request was encoded with
    std::string logicalRequestID;
    std::int64_t attemptLimit = 0;
    std::int64_t attempt = 0;  // from 1
    std::int64_t wireMaxTokens = 0;
    std::string requestBodySHA256;
    LlamaExactPreflight preflight;
  };

  static constexpr double noTransportTimeoutSeconds = 2147483647;
  static constexpr double probeTimeoutSeconds = 3;
  // JSON from the server is searched no deeper than this many levels.
  static constexpr int maximumSearchDepth = 64;

  explicit LlamaServerClient(LlamaServerClientConfig config);
  // Tests pass their own audited registry; the product always uses the live one.
  LlamaServerClient(LlamaServerClientConfig config, std::vector<AuditedModel> registry);

  const LlamaServerClientConfig& config() const { return config_; }

  // ---- health -------------------------------------------------------------
  // Never fails: every failure becomes a state.
  LlamaServerHealthState healthState(const TaskContext& task) override;
  bool health(const TaskContext& task) override;

  // ---- served identity ------------------------------------------------------
  LLMServingIdentity servingIdentity(const TaskContext& task) override;
  BudgetIdentity serverBudgetIdentity(const TaskContext& task);
  LlamaServerClientConfig effectiveConfig(const TaskContext& task);
  std::optional<std::string> servedModelName(const TaskContext& task);
  std::optional<std::string> modelsServedModelName(const TaskContext& task);
  // Throws PropsReadFailure.
  PropsSnapshot readProps(const TaskContext& task, double timeoutSeconds);
  PropsSnapshot readPropsSnapshot(const TaskContext& task, double timeoutSeconds);
  LLMServingIdentity composeServingIdentity(const TaskContext& task, const PropsSnapshot& snapshot);

  // The absolute path a reported reference names; throws servedModelUnresolvable.
  static std::string servedModelFileURL(const std::string& reportedReference);
  static std::optional<ReportedModel> propsReportedModel(const Json& props);
  static std::optional<std::string> findString(std::string_view name, const Json& value);
  static std::optional<std::int64_t> findInt(std::string_view name, const Json& value);
  static std::vector<const Json*> orderedChildren(const Json& object);
  static std::string canonical(const std::string& reference);
  static std::string compositionRaceProblem(const std::optional<std::pair<ServerGeneration, ServerGeneration>>& observed);

  // ---- completion requests -------------------------------------------------
  static constexpr std::int64_t boundedRetryMaxAttempts = 3;

  // One logical request's plan: its encoder, the body of attempt 1 and the
  // preflight that authorised it.
  struct CompletionPlan {
    LlamaSeededRequestEncoder encoder;
    std::string logicalRequestID;
    LlamaEncodedRequest firstEncoded;
    LlamaExactPreflight submittedPreflight;
    std::int64_t attemptLimit = 0;
  };
  // What one wire attempt is sent under.
  struct AttemptContext {
    LlamaEncodedRequest encoded;
    std::int64_t attempt = 0;
    std::optional<std::int64_t> wireSeed;
    std::optional<std::string> requestFingerprintHex;
    LlamaExactPreflight preflight;
  };

  // The served model's audited reliable prompt depth.
  std::optional<std::int64_t> reliablePromptTokenCeiling(const TaskContext& task) override;
  // Counts, authorises and sends up to three attempts (one when the task's
  // producer re-rolls answers itself); only classified stochastic failures
  // are retried, thrown errors never are.
  LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) override;
  LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                            const LlamaCompletionRequest& request) override;
  // The exact count of the body attempt 1 of the same request would send.
  LlamaExactInputCount exactInputTokens(const TaskContext& task, const LlamaCompletionRequest& request) override;

  // ---- transport --------------------------------------------------------------
  LlamaExactInputCount exactInputTokens(const TaskContext& task, const LlamaEncodedRequest& encoded);
  LlamaRawCompletion postCompletion(const TaskContext& task, const std::string& body, bool retainRawResponseBody);
  // A JSON number with an exact integer value in the 64-bit range; booleans are no count.
  static std::optional<std::int64_t> count(const Json* value);

  // ---- slot watchdog ------------------------------------------------------------
  LlamaSlotProgress readSlotProgress(const TaskContext& task, double timeoutSeconds);
  // None when the server can be watched.
  std::optional<LlamaServerHealthState> slotsRefusal(const TaskContext& task);
  // The completion exchange with the stall watch and the decode-progress
  // reporter beside it; the first to finish decides. Readings go to the
  // task's progress observer (LLMStreamProgress::post).
  LlamaRawCompletion sendCompletion(const TaskContext& task, const std::string& body, bool retainRawResponseBody,
                                    std::int64_t promptTokens);

  // ---- readers of the server's answers ------------------------------------------
  // Pure: the bytes of one answer in, a typed value or an error out.
  // "/props": throws PropsReadFailure (malformedJSON, notAnObject).
  static PropsSnapshot parseProps(std::string_view body);
  static PropsSnapshot snapshotOf(const Json& props);
  // "/v1/models": the first listed model's id; none for any other shape.
  // Throws JsonDecodeError for text that is no JSON.
  static std::optional<std::string> parseModelsList(std::string_view body);
  // A completion answer. Throws LlamaServerClientError::decode or LlamaMalformedCompletionShape.
  static LlamaRawCompletion parseCompletion(std::string_view data, std::int64_t httpStatus, bool retainRawResponseBody);

  // ---- usage diagnostics ----------------------------------------------------------
  ServedPromptUsageDiagnostic servedPromptUsageDiagnostic(const TaskContext& task, const AttemptFacts& facts,
                                                          std::optional<std::int64_t> servedPromptTokens,
                                                          const std::optional<std::string>& serverModel,
                                                          const std::optional<std::string>& systemFingerprint);

 private:
  LlamaCompletionResult completeCore(const TaskContext& task, const LlamaCompletionRequest& request,
                                     const std::optional<LlamaExactPreflight>& preflight);
  LlamaSeededRequestEncoder seededEncoder(const TaskContext& task, const LlamaCompletionRequest& request);
  LlamaExactPreflight authorizedPreflight(const TaskContext& task, const std::optional<LlamaExactPreflight>& preflight,
                                          const LlamaEncodedRequest& firstEncoded,
                                          const LlamaServerClientConfig& resolvedConfig);
  AttemptContext prepareAttempt(const TaskContext& task, const CompletionPlan& plan, std::int64_t attempt);
  LlamaRawCompletion executeAttempt(const TaskContext& task, const CompletionPlan& plan,
                                    const AttemptContext& context);
  // Refuses an answer whose served prompt size is not the exact count.
  void requireServedPromptUsage(const TaskContext& task, const CompletionPlan& plan, const AttemptContext& context,
                                std::optional<std::int64_t> servedPromptTokens,
                                const std::optional<std::string>& serverModel,
                                const std::optional<std::string>& systemFingerprint,
                                std::optional<std::int64_t> completionTokens, std::optional<std::string> finishReason,
                                std::optional<std::int64_t> httpStatus, std::optional<std::string> responseBodySHA256);
  LlamaCompletionAttemptObservation observationBase(const CompletionPlan& plan, const AttemptContext& context) const;

  HttpResponse exchange(const TaskContext& task, const std::string& method, std::string_view path,
                        double timeoutSeconds, const std::optional<std::string>& body) const;
  ServerGeneration generationOf(const PropsSnapshot& snapshot) const;
  [[noreturn]] void watchCompletionProgress(const TaskContext& task, std::int64_t promptTokens);
  [[noreturn]] void reportDecodeProgress(const TaskContext& task, std::int64_t promptTokens);

  LlamaServerClientConfig config_;
  std::vector<AuditedModel> registry_;

  mutable std::mutex cacheMutex_;
  std::optional<LlamaServerClientConfig> servedEffectiveConfig_;
  std::optional<PropsSnapshot> cachedPropsSnapshot_;
  std::optional<LLMServingIdentity> cachedServingIdentity_;
  std::optional<ServerGeneration> cachedServingGeneration_;
};

}  // namespace dedava
