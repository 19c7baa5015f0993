/*
 * Decides whether an exactly counted request may be sent, and words the refusal when it may not.
 * exactPreflight() takes the backend's own token count and prompt ceiling and builds a
 * LlamaExactPreflight, which works out the allowed input once in its constructor. requireFit()
 * then either returns a copy marked with the stage or throws a LlamaExactPreflightError, and
 * requireCounter() ties the count to one server and one window. The errors carry their numbers in
 * a Payload from which the message is composed. Messages and counts also convert to and from JSON
 * here.
 */
#include "llmserving/llama_completing.h"
#include "llmserving/llama_server_launch_config.h"

#include "foundation/format.h"
#include "foundation/core_log.h"
#include "foundation/json_codec.h"

#include <cstdlib>

namespace dedava {

Json LlamaMessage::toJson() const { return JsonObjectWriter().set("role", role).set("content", content).take(); }

// Braced initialisation evaluates left to right, so role is read before content, and the order
// must follow the member order of the struct.
LlamaMessage LlamaMessage::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return {reader.required<std::string>("role"), reader.required<std::string>("content")};
}

// These key names must stay the same as those in fromJson(), or a stored count can no longer be
// read back.
Json LlamaExactInputCount::toJson() const {
  return JsonObjectWriter()
      .set("inputTokens", inputTokens)
      .set("wireMaxTokens", wireMaxTokens)
      .set("servedContextTokens", servedContextTokens)
      .set("requestBodySHA256", requestBodySHA256)
      .set("counterIdentity", counterIdentity)
      .take();
}

// All five fields are read as required, with no fallback to the struct's defaults: a zero window
// or an empty identity filled in silently would distort the later budget and counter checks.
LlamaExactInputCount LlamaExactInputCount::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return {
      .inputTokens = reader.required<std::int64_t>("inputTokens"),
      .wireMaxTokens = reader.required<std::int64_t>("wireMaxTokens"),
      .servedContextTokens = reader.required<std::int64_t>("servedContextTokens"),
      .requestBodySHA256 = reader.required<std::string>("requestBodySHA256"),
      .counterIdentity = reader.required<std::string>("counterIdentity"),
  };
}

// An empty result is passed through unchanged, so callers have to handle the case where no context
// size is configured.
std::optional<std::int64_t> LLMContextBudget::launcherConfiguredContextTokens() {
  return LlamaServerLaunchConfig::resolvedContextSize();
}

// ---- refusals ---------------------------------------------------------------

LlamaExactPreflightError::LlamaExactPreflightError(Kind kind, Payload payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

// Designated initialisers set only the fields this kind carries; the rest keep the Payload
// defaults, which also keeps equality between two errors meaningful.
LlamaExactPreflightError LlamaExactPreflightError::counterUnavailable(std::string detail) {
  return {Kind::counterUnavailable, Payload{.detail = std::move(detail)}};
}
LlamaExactPreflightError LlamaExactPreflightError::serverIdentityUnavailable(std::string detail) {
  return {Kind::serverIdentityUnavailable, Payload{.detail = std::move(detail)}};
}
// Both digests are stored whole in the payload; only the message shortens them.
LlamaExactPreflightError LlamaExactPreflightError::requestBodyDrift(std::string counted, std::string submitted) {
  return {Kind::requestBodyDrift, Payload{.counted = std::move(counted), .other = std::move(submitted)}};
}
// Shares the counted and other fields with requestBodyDrift, but here they hold descriptions of a
// server and its window, already formatted by requireCounter().
LlamaExactPreflightError LlamaExactPreflightError::foreignPreflight(std::string counted, std::string serving) {
  return {Kind::foreignPreflight, Payload{.counted = std::move(counted), .other = std::move(serving)}};
}
// Five integers of the same type follow one another, so the compiler cannot notice swapped
// arguments at a call; check the order against the declaration.
LlamaExactPreflightError LlamaExactPreflightError::overBudget(std::string stage, std::int64_t inputTokens,
                                                              std::int64_t allowedInputTokens,
                                                              std::int64_t wireMaxTokens,
                                                              std::int64_t servedContextTokens,
                                                              std::int64_t safetyReserveTokens) {
  return {Kind::overBudget, Payload{.stage = std::move(stage),
                                    .inputTokens = inputTokens,
                                    .allowedInputTokens = allowedInputTokens,
                                    .wireMaxTokens = wireMaxTokens,
                                    .servedContextTokens = servedContextTokens,
                                    .safetyReserveTokens = safetyReserveTokens}};
}
// Carries the model's ceiling and the larger window allowance together, so that the message can
// show the window was not what stopped the request.
LlamaExactPreflightError LlamaExactPreflightError::overReliablePromptDepth(
    std::string stage, std::int64_t inputTokens, std::int64_t reliablePromptTokenCeiling,
    std::int64_t contextAllowanceTokens, std::int64_t wireMaxTokens, std::int64_t servedContextTokens,
    std::int64_t safetyReserveTokens) {
  return {Kind::overReliablePromptDepth, Payload{.stage = std::move(stage),
                                                 .inputTokens = inputTokens,
                                                 .reliablePromptTokenCeiling = reliablePromptTokenCeiling,
                                                 .contextAllowanceTokens = contextAllowanceTokens,
                                                 .wireMaxTokens = wireMaxTokens,
                                                 .servedContextTokens = servedContextTokens,
                                                 .safetyReserveTokens = safetyReserveTokens}};
}
// Has no input count, because no prompt length could make such a request fit.
LlamaExactPreflightError LlamaExactPreflightError::infeasible(std::string stage, std::int64_t wireMaxTokens,
                                                              std::int64_t servedContextTokens,
                                                              std::int64_t safetyReserveTokens) {
  return {Kind::infeasible, Payload{.stage = std::move(stage),
                                    .wireMaxTokens = wireMaxTokens,
                                    .servedContextTokens = servedContextTokens,
                                    .safetyReserveTokens = safetyReserveTokens}};
}

namespace {

// The first characters of a digest for a message; digests are ASCII.
std::string digestHead(const std::string& digest) { return digest.substr(0, 12) + "…"; }

// "(131072 context − 20480 response − 512 reserve)" without the parentheses.
std::string windowArithmetic(const LlamaExactPreflightError::Payload& p) {
  // Only the terms are written out here, not their result; in the example above the allowance
  // comes to 110080 tokens.
  return formatInteger(p.servedContextTokens) + " context − " + formatInteger(p.wireMaxTokens) + " response − " +
         formatInteger(p.safetyReserveTokens) + " reserve";
}

}  // namespace

// Static and given its data as arguments because the constructor calls it while initialising the
// base class, before kind_ and payload_ exist. The payload is moved into its member only after
// that. Without a default case, a kind added later needs its own text here or what() will be
// empty.
std::string LlamaExactPreflightError::describe(Kind kind, const Payload& p) {
  using Int = std::int64_t;
  auto n = [](Int value) { return formatInteger(value); };
  switch (kind) {
    case Kind::counterUnavailable:
      return "Exact input-token counting failed: " + p.detail +
             ". Nothing was sent — an approximate estimate is not an authorization path.";
    case Kind::serverIdentityUnavailable:
      return "The llama-server did not report the identity needed to budget a request: " + p.detail + ".";
    case Kind::requestBodyDrift:
      // Two digests that differ only after their twelfth character look alike in this message;
      // compare the payload to tell them apart.
      return "Request body changed between preflight and submission (counted " + digestHead(p.counted) +
             ", submitting " + digestHead(p.other) + "). Nothing was sent.";
    case Kind::foreignPreflight:
      return "This request was authorized against " + p.counted + " but is being sent to " + p.other +
             ". A count is evidence about ONE server and ONE window; nothing was sent.";
    case Kind::overBudget:
      // With a 131072 window, a 20480 response and a 512 reserve, a prompt of 110081 tokens is
      // reported against an allowance of 110080.
      return p.stage + " does not fit the served context: " + n(p.inputTokens) + " exact input tokens exceed the " +
             n(p.allowedInputTokens) + "-token allowance (" + windowArithmetic(p) + "). Nothing was sent.";
    case Kind::overReliablePromptDepth:
      // The ceiling appears twice, first as the limit that was exceeded and again as the depth up
      // to which the model has been measured.
      return p.stage + " exceeds the model's reliable prompt depth (" + n(p.reliablePromptTokenCeiling) +
             " tokens, audited): " + n(p.inputTokens) + " exact input tokens. The served window would have allowed " +
             n(p.contextAllowanceTokens) + " (" + windowArithmetic(p) +
             "), but the served model is not measured to answer past " + n(p.reliablePromptTokenCeiling) +
             " prompt tokens. Nothing was sent.";
    case Kind::infeasible:
      return p.stage + " is infeasible: a " + n(p.servedContextTokens) +
             "-token context cannot fit the requested response (" + n(p.wireMaxTokens) +
             " tokens) plus the safety reserve (" + n(p.safetyReserveTokens) + " tokens).";
  }
  return {};
}

// ---- preflight --------------------------------------------------------------

LlamaExactPreflight::LlamaExactPreflight(LlamaExactInputCount count, std::int64_t safetyReserveTokens,
                                         std::optional<std::int64_t> promptTokenCeiling,
                                         std::optional<std::string> stage)
    : count_(std::move(count)),
      safetyReserveTokens_(std::max(safetyReserveTokens, LLMContextBudget::defaultSafetyReserveTokens)),
      promptTokenCeiling_(promptTokenCeiling),
      stage_(std::move(stage)) {
  // Computed in the body because contextAllowanceTokens() reads count_ and the already raised
  // reserve, both of which must be initialised first.
  const auto allowance = contextAllowanceTokens();
  // Takes the smaller of the two limits. With an allowance of 110080, a ceiling of 65536 gives
  // 65536, a ceiling of 200000 gives 110080, and having no ceiling also gives 110080.
  allowedInputTokens_ = (promptTokenCeiling_ && *promptTokenCeiling_ < allowance) ? *promptTokenCeiling_ : allowance;
}

// May be zero or negative and is not clamped: a window of 8192 with a response of 8192 and a
// reserve of 512 gives -512. requireFit() relies on seeing such values to report the request as
// infeasible.
std::int64_t LlamaExactPreflight::contextAllowanceTokens() const {
  return count_.servedContextTokens - count_.wireMaxTokens - safetyReserveTokens_;
}

// Uses the same strict comparison as the constructor, so it is true exactly when the ceiling set
// the allowed input. A ceiling equal to the allowance does not bind, and an excess is then blamed
// on the window.
bool LlamaExactPreflight::promptCeilingBinds() const {
  return promptTokenCeiling_ && *promptTokenCeiling_ < contextAllowanceTokens();
}

// The order of the checks decides which refusal is thrown: first whether any prompt could fit,
// then whether this one does, and last which of the two limits it broke. This object is left
// unchanged.
LlamaExactPreflight LlamaExactPreflight::requireFit(const std::string& stage) const {
  // Without this early check, a window with no room for input would be reported as an oversized
  // prompt, suggesting that shortening it could help. A ceiling below 1 ends up here as well.
  if (allowedInputTokens_ < 1) {
    throw LlamaExactPreflightError::infeasible(stage, count_.wireMaxTokens, count_.servedContextTokens,
                                               safetyReserveTokens_);
  }
  // The limit itself is allowed: with 110080 permitted, 110080 input tokens pass and 110081 are
  // refused.
  if (allowedInputTokens_ >= count_.inputTokens) {
    // Going through the constructor again changes nothing but the stage: the reserve is already at
    // least the minimum, and the same inputs give the same allowed count.
    return LlamaExactPreflight(count_, safetyReserveTokens_, promptTokenCeiling_, stage);
  }
  // A true result also guarantees that the ceiling holds a value, so it can be dereferenced below.
  // For example, 70000 input tokens with a ceiling of 65536 and an allowance of 110080 fit the
  // window but are refused for depth.
  if (promptCeilingBinds()) {
    throw LlamaExactPreflightError::overReliablePromptDepth(stage, count_.inputTokens, *promptTokenCeiling_,
                                                            contextAllowanceTokens(), count_.wireMaxTokens,
                                                            count_.servedContextTokens, safetyReserveTokens_);
  }
  // Reached only when the ceiling does not bind, so the allowed count passed here equals the
  // window allowance and agrees with the arithmetic in the message.
  throw LlamaExactPreflightError::overBudget(stage, count_.inputTokens, allowedInputTokens_, count_.wireMaxTokens,
                                             count_.servedContextTokens, safetyReserveTokens_);
}

void LlamaExactPreflight::requireCounter(const std::string& counter, std::int64_t window) const {
  // Both parts must match. The same counter with a window of 65536 instead of 131072 is refused,
  // because the allowance was computed from the old window.
  if (count_.counterIdentity == counter && count_.servedContextTokens == window) return;
  // Formats both sides alike, so the message shows whether the server, the window or both differ.
  auto side = [](const std::string& who, std::int64_t tokens) {
    return who + " / " + formatInteger(tokens) + "-token context";
  };
  throw LlamaExactPreflightError::foreignPreflight(side(count_.counterIdentity, count_.servedContextTokens),
                                                   side(counter, window));
}

// The names match the enumerators; a value outside them gives an empty string.
std::string toString(LlamaServerHealthState::Kind kind) {
  switch (kind) {
    case LlamaServerHealthState::Kind::serving: return "serving";
    case LlamaServerHealthState::Kind::unreachable: return "unreachable";
    case LlamaServerHealthState::Kind::answeredNotReady: return "answeredNotReady";
    case LlamaServerHealthState::Kind::servingUnauthorizedModel: return "servingUnauthorizedModel";
    case LlamaServerHealthState::Kind::servingUnwatchable: return "servingUnwatchable";
  }
  return {};
}

// ---- interface defaults and shared operations -------------------------------

LlamaServerHealthState LlamaCompleting::healthState(const TaskContext& task) {
  // A plain yes or no cannot express the other three states, so a backend that needs to report
  // them, with their status or reason, has to override this.
  return health(task) ? LlamaServerHealthState::serving() : LlamaServerHealthState::unreachable();
}

// Without a ceiling only the served window limits the prompt, and overReliablePromptDepth cannot
// occur.
std::optional<std::int64_t> LlamaCompleting::reliablePromptTokenCeiling(const TaskContext&) { return std::nullopt; }

// Both values come from virtual calls on the same backend, so the count and the ceiling belong
// together. An exception from either call passes straight through, and no preflight is built.
LlamaExactPreflight LlamaCompleting::exactPreflight(const TaskContext& task, const LlamaCompletionRequest& request) {
  auto count = exactInputTokens(task, request);
  auto ceiling = reliablePromptTokenCeiling(task);
  // The stage stays empty until requireFit() names one.
  return LlamaExactPreflight(std::move(count), LLMContextBudget::defaultSafetyReserveTokens, ceiling, std::nullopt);
}

LlamaExactPreflight LlamaCompleting::requireExactFit(const TaskContext& task, const std::string& stage,
                                                     const LlamaCompletionRequest& request) {
  // The returned preflight carries the stage; a request that does not fit leaves here as a
  // LlamaExactPreflightError.
  return exactPreflight(task, request).requireFit(stage);
}

}  // namespace dedava
