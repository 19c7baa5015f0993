// The one completion interface every language-model backend implements, and
// the exact preflight that must pass before any request is sent: the input is
// counted exactly by the backend that will serve it and must fit the served
// window (and the model's audited prompt depth). An estimate never authorises.
#pragma once

#include "foundation/cancellation.h"
#include "foundation/json_value.h"
#include "llmserving/llm_serving_identity.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// One chat message of a request.
struct LlamaMessage {
  std::string role;
  std::string content;
  friend bool operator==(const LlamaMessage&, const LlamaMessage&) = default;
  Json toJson() const;
  static LlamaMessage fromJson(const Json& json, const JsonPath& path);
};

// A response schema attached to a request: the rendered JSON schema text and
// the path of the first value JSON cannot hold, when there is one.
class LlamaOrderedValue;  // llmserving/llama_request_encoding.h

struct LlamaJSONSchema {
  using OrderedValue = LlamaOrderedValue;
  std::string payload;
  std::optional<std::string> unrenderableValue;
  // The payload is the value's rendering; the unrenderable value its first one JSON cannot hold.
  static LlamaJSONSchema ordered(const OrderedValue& value);
  friend bool operator==(const LlamaJSONSchema&, const LlamaJSONSchema&) = default;
};

// One logical request as the caller states it.
struct LlamaCompletionRequest {
  std::vector<LlamaMessage> messages;
  std::int64_t maxTokens = 0;  // the answer budget the caller wants
  std::optional<LlamaJSONSchema> jsonSchema;
  bool enableThinking = false;
  friend bool operator==(const LlamaCompletionRequest&, const LlamaCompletionRequest&) = default;
};

// The answer of one completion.
struct LlamaCompletionResult {
  std::string content;
  std::optional<std::string> reasoning;
  std::optional<std::int64_t> promptTokens;
  std::int64_t completionTokens = 0;
  std::optional<std::string> finishReason;
  friend bool operator==(const LlamaCompletionResult&, const LlamaCompletionResult&) = default;
};

// The exact count of one encoded request, made by the backend that will serve it.
struct LlamaExactInputCount {
  std::int64_t inputTokens = 0;
  std::int64_t wireMaxTokens = 0;        // max_tokens as sent, which can exceed the caller's
  std::int64_t servedContextTokens = 0;  // window of the server that counted
  std::string requestBodySHA256;         // of the exact body that was counted
  std::string counterIdentity;           // two counts compare only when this is equal
  friend bool operator==(const LlamaExactInputCount&, const LlamaExactInputCount&) = default;
  Json toJson() const;
  static LlamaExactInputCount fromJson(const Json& json, const JsonPath& path);
};

struct LLMContextBudget {
  LLMContextBudget() = delete;
  static constexpr std::int64_t defaultSafetyReserveTokens = 512;
  static constexpr std::int64_t auditedDefaultContextTokens = 131072;
  static constexpr const char* contextTokensOverrideVariable = "DEDAVA_LLAMA_CONTEXT_TOKENS";
  // The context size the launcher passes to the local server, read once per
  // process: DEDAVA_LLAMA_CONTEXT_TOKENS when set (with a warning line), else
  // 131072. None when the variable holds anything but a positive integer: such
  // a value is refused, never clamped or replaced by the default.
  static std::optional<std::int64_t> launcherConfiguredContextTokens();
};

// A refusal before anything was sent.
class LlamaExactPreflightError : public std::runtime_error {
 public:
  enum class Kind {
    counterUnavailable,
    serverIdentityUnavailable,
    requestBodyDrift,
    foreignPreflight,
    overBudget,
    overReliablePromptDepth,
    infeasible,
  };
  // Payload of every kind; fields a kind does not carry stay empty or 0.
  struct Payload {
    std::string detail{};
    std::string counted{};
    std::string other{};  // `submitted` of requestBodyDrift, `serving` of foreignPreflight
    std::string stage{};
    std::int64_t inputTokens = 0;
    std::int64_t allowedInputTokens = 0;
    std::int64_t reliablePromptTokenCeiling = 0;
    std::int64_t contextAllowanceTokens = 0;
    std::int64_t wireMaxTokens = 0;
    std::int64_t servedContextTokens = 0;
    std::int64_t safetyReserveTokens = 0;
    friend bool operator==(const Payload&, const Payload&) = default;
  };

  static LlamaExactPreflightError counterUnavailable(std::string detail);
  static LlamaExactPreflightError serverIdentityUnavailable(std::string detail);
  static LlamaExactPreflightError requestBodyDrift(std::string counted, std::string submitted);
  static LlamaExactPreflightError foreignPreflight(std::string counted, std::string serving);
  static LlamaExactPreflightError overBudget(std::string stage, std::int64_t inputTokens,
                                             std::int64_t allowedInputTokens, std::int64_t wireMaxTokens,
                                             std::int64_t servedContextTokens, std::int64_t safetyReserveTokens);
  static LlamaExactPreflightError overReliablePromptDepth(std::string stage, std::int64_t inputTokens,
                                                          std::int64_t reliablePromptTokenCeiling,
                                                          std::int64_t contextAllowanceTokens,
                                                          std::int64_t wireMaxTokens,
                                                          std::int64_t servedContextTokens,
                                                          std::int64_t safetyReserveTokens);
  static LlamaExactPreflightError infeasible(std::string stage, std::int64_t wireMaxTokens,
                                             std::int64_t servedContextTokens, std::int64_t safetyReserveTokens);

  Kind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  friend bool operator==(const LlamaExactPreflightError& a, const LlamaExactPreflightError& b) {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  LlamaExactPreflightError(Kind kind, Payload payload);
  static std::string describe(Kind kind, const Payload& payload);
  Kind kind_;
  Payload payload_;
};

// The budget decision for one request.
class LlamaExactPreflight {
 public:
  // The reserve is raised to 512 when smaller.
  LlamaExactPreflight(LlamaExactInputCount count, std::int64_t safetyReserveTokens,
                      std::optional<std::int64_t> promptTokenCeiling, std::optional<std::string> stage);

  const LlamaExactInputCount& count() const { return count_; }
  std::int64_t allowedInputTokens() const { return allowedInputTokens_; }
  std::int64_t safetyReserveTokens() const { return safetyReserveTokens_; }
  const std::optional<std::int64_t>& promptTokenCeiling() const { return promptTokenCeiling_; }
  const std::optional<std::string>& stage() const { return stage_; }

  std::int64_t contextAllowanceTokens() const;
  bool fits() const { return allowedInputTokens_ >= count_.inputTokens; }
  bool isFeasible() const { return allowedInputTokens_ > 0; }
  bool promptCeilingBinds() const;

  // The staged preflight, or the refusal (infeasible, overReliablePromptDepth, overBudget).
  LlamaExactPreflight requireFit(const std::string& stage) const;
  // Refuses with foreignPreflight unless the count was made by this counter for this window.
  void requireCounter(const std::string& counter, std::int64_t window) const;

  friend bool operator==(const LlamaExactPreflight&, const LlamaExactPreflight&) = default;

 private:
  LlamaExactInputCount count_;
  std::int64_t allowedInputTokens_ = 0;
  std::int64_t safetyReserveTokens_ = 0;
  std::optional<std::int64_t> promptTokenCeiling_;
  std::optional<std::string> stage_;
};

// How a server answers a health probe.
struct LlamaServerHealthState {
  enum class Kind { serving, unreachable, answeredNotReady, servingUnauthorizedModel, servingUnwatchable };
  Kind kind = Kind::unreachable;
  std::int64_t status = 0;  // answeredNotReady: the HTTP status
  std::string reason;       // servingUnauthorizedModel, servingUnwatchable

  static LlamaServerHealthState serving() { return {Kind::serving, 0, {}}; }
  static LlamaServerHealthState unreachable() { return {Kind::unreachable, 0, {}}; }
  static LlamaServerHealthState answeredNotReady(std::int64_t status) { return {Kind::answeredNotReady, status, {}}; }
  static LlamaServerHealthState servingUnauthorizedModel(std::string reason) {
    return {Kind::servingUnauthorizedModel, 0, std::move(reason)};
  }
  static LlamaServerHealthState servingUnwatchable(std::string reason) {
    return {Kind::servingUnwatchable, 0, std::move(reason)};
  }
  friend bool operator==(const LlamaServerHealthState&, const LlamaServerHealthState&) = default;
};

std::string toString(LlamaServerHealthState::Kind kind);

// The completion interface of every backend: the local server client, the
// remote service client and the offline doubles. Each call may block; it
// observes the context's stop token.
class LlamaCompleting {
 public:
  virtual ~LlamaCompleting() = default;

  virtual bool health(const TaskContext& task) = 0;
  // Default: serving when health() is true, else unreachable.
  virtual LlamaServerHealthState healthState(const TaskContext& task);
  // The served model's audited reliable prompt depth; default none.
  virtual std::optional<std::int64_t> reliablePromptTokenCeiling(const TaskContext& task);
  virtual LLMServingIdentity servingIdentity(const TaskContext& task) = 0;
  // One completion for which the caller made no preflight.
  virtual LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) = 0;
  // Counts the request exactly as it would be encoded and sent.
  virtual LlamaExactInputCount exactInputTokens(const TaskContext& task, const LlamaCompletionRequest& request) = 0;
  // Sends one completion under a preflight made earlier. Before sending, every
  // implementation refuses a drifted body (requestBodyDrift), re-runs
  // requireFit and runs requireCounter with its own counter and window.
  virtual LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                                    const LlamaCompletionRequest& request) = 0;

  // Counts exactly and builds the preflight with the default reserve and no
  // stage. Never refuses on its own: a preflight that does not fit is returned.
  LlamaExactPreflight exactPreflight(const TaskContext& task, const LlamaCompletionRequest& request);
  // exactPreflight, then requireFit(stage).
  LlamaExactPreflight requireExactFit(const TaskContext& task, const std::string& stage,
                                      const LlamaCompletionRequest& request);
};

}  // namespace dedava
