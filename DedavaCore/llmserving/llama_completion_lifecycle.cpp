// The request path of the local client: seeded draw schedule, exact-budget
// authorisation, up to three attempts, the served prompt usage test, and the
// verdict of every classified answer.

#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/uuid.h"
#include "llmserving/llama_completion_outcome.h"
#include "llmserving/llama_server_client.h"
#include "foundation/utf8_text.h"
#include "foundation/core_log.h"

#include <algorithm>

namespace dedava {

namespace {

// Floor for the safety reserve of each preflight built here. A caller's preflight may bring a
// larger reserve, but a smaller one is raised to this value.
constexpr std::int64_t kMinimumReserve = LLMContextBudget::defaultSafetyReserveTokens;

// Keeps a missing count apart from zero in the logs: no value prints as "unreported", a served 0
// as a number.
std::string promptText(const std::optional<std::int64_t>& tokens) {
  return tokens ? formatInteger(*tokens) : std::string("unreported");
}

}  // namespace

// Reads the ceiling from the config resolved for this task, the same source that completeCore
// hands to authorizedPreflight, so a caller sizing a prompt sees the limit that will be applied.
// Empty means the profile sets none.
std::optional<std::int64_t> LlamaServerClient::reliablePromptTokenCeiling(const TaskContext& task) {
  return effectiveConfig(task).sampling.reliablePromptTokenCeiling;
}

LlamaCompletionResult LlamaServerClient::complete(const TaskContext& task, const LlamaCompletionRequest& request) {
  return completeCore(task, request, std::nullopt);
}

// Takes a count made earlier. authorizedPreflight refuses it unless it belongs to the very body
// this request encodes to, so the request must not change between counting and this call.
LlamaCompletionResult LlamaServerClient::completePreflighted(const TaskContext& task,
                                                             const LlamaExactPreflight& preflight,
                                                             const LlamaCompletionRequest& request) {
  return completeCore(task, request, preflight);
}

// Encodes the request at draw index 0 and counts that body. The result carries the body's hash,
// which completePreflighted later compares with the body it is about to send.
LlamaExactInputCount LlamaServerClient::exactInputTokens(const TaskContext& task,
                                                         const LlamaCompletionRequest& request) {
  return exactInputTokens(task, seededEncoder(task, request).encoded(0, false));
}

LlamaSeededRequestEncoder LlamaServerClient::seededEncoder(const TaskContext& task,
                                                           const LlamaCompletionRequest& request) {
  // Tested first, so a schema value that cannot be rendered ends the request before anything is
  // encoded or sent.
  if (request.jsonSchema && request.jsonSchema->unrenderableValue) {
    throw LlamaServerClientError::schemaUnrenderable(*request.jsonSchema->unrenderableValue);
  }
  auto resolvedConfig = effectiveConfig(task);
  const std::int64_t generation = task.drawGeneration;
  // Both ends of the range are allowed: 0 and maximumDrawGeneration pass, -1 and
  // maximumDrawGeneration + 1 throw.
  if (generation < 0 || generation > LlamaRequestEncoding::maximumDrawGeneration) {
    throw LlamaServerClientError::drawGenerationRefused(generation, LlamaRequestEncoding::maximumDrawGeneration);
  }
  // Stays empty when deterministic seeding is off. prepareAttempt then sends the first body again
  // on retries, and observations carry no fingerprint.
  std::optional<std::uint64_t> fingerprint;
  if (resolvedConfig.deterministicSeed) {
    // The hash covers the messages, token limit, schema and thinking flag. The draw generation is
    // not an input, so it travels beside the fingerprint in the encoder.
    fingerprint = LlamaRequestEncoding::deterministicTextRequestFingerprint(
        request.messages, request.maxTokens, request.jsonSchema, request.enableThinking);
  }
  return LlamaSeededRequestEncoder{std::move(resolvedConfig), request, generation, fingerprint};
}

// Yields the preflight the first attempt runs under. Without one from the caller the body is
// counted here; with one, its count is kept, its limits are tightened and its origin is checked.
// Both paths go through requireFit before returning.
LlamaExactPreflight LlamaServerClient::authorizedPreflight(const TaskContext& task,
                                                           const std::optional<LlamaExactPreflight>& preflight,
                                                           const LlamaEncodedRequest& firstEncoded,
                                                           const LlamaServerClientConfig& resolvedConfig) {
  const auto& profileCeiling = resolvedConfig.sampling.reliablePromptTokenCeiling;
  if (!preflight) {
    LlamaExactPreflight counted(exactInputTokens(task, firstEncoded), kMinimumReserve, profileCeiling, std::nullopt);
    return counted.requireFit("local completion");
  }
  // A count says nothing about a different body. Comparing hashes catches a request that was
  // edited, or encoded under other settings, since it was counted.
  if (preflight->count().requestBodySHA256 != firstEncoded.sha256) {
    throw LlamaExactPreflightError::requestBodyDrift(preflight->count().requestBodySHA256, firstEncoded.sha256);
  }
  std::optional<std::int64_t> ceiling = preflight->promptTokenCeiling();
  // The stricter ceiling wins, and an absent one does not limit. With 30000 from the caller and
  // 24000 from the profile the result is 24000; with only one of them set, that one applies.
  if (profileCeiling) ceiling = ceiling ? std::min(*ceiling, *profileCeiling) : *profileCeiling;
  // Rebuilt rather than reused, because the caller may have checked the fit against a smaller
  // reserve or a looser ceiling.
  LlamaExactPreflight rebuilt(preflight->count(), std::max(preflight->safetyReserveTokens(), kMinimumReserve), ceiling,
                              std::nullopt);
  auto fitted = rebuilt.requireFit(preflight->stage().value_or("submitted request"));
  // The server may have been restarted with another build or context size since the count was
  // made, so the count is tied to the identity the server reports now.
  const auto budget = serverBudgetIdentity(task);
  fitted.requireCounter(budget.build, budget.contextTokens);
  return fitted;
}

// Pairs the body of one attempt with a preflight that matches it. Attempts start at 1, draw
// indexes at 0, so attempt 3 uses index 2 for both the encoding and the seed.
LlamaServerClient::AttemptContext LlamaServerClient::prepareAttempt(const TaskContext& task, const CompletionPlan& plan,
                                                                    std::int64_t attempt) {
  const auto& encoder = plan.encoder;
  // Only a retry with a fingerprint is encoded anew. The first attempt must send
  // plan.firstEncoded, because that is the body the submitted preflight was checked against.
  LlamaEncodedRequest encoded = (attempt == 1 || !encoder.requestFingerprint)
                                    ? plan.firstEncoded
                                    : encoder.encoded(attempt - 1, true);
  std::optional<std::string> fingerprintHex;
  if (encoder.requestFingerprint) fingerprintHex = LlamaRequestEncoding::fingerprintHex(*encoder.requestFingerprint);
  const auto& submitted = plan.submittedPreflight;
  // An identical body needs no second count, so the submitted preflight is carried over. This is
  // the usual path for attempt 1 and for retries that reuse the first body.
  if (encoded.sha256 == submitted.count().requestBodySHA256) {
    return AttemptContext{encoded, attempt, encoder.attemptSeed(attempt - 1), fingerprintHex, submitted};
  }
  // A changed body has a new hash, and its old count no longer vouches for it. It is counted again
  // under the same reserve and ceiling as the submitted one, so a retry gets no looser limits.
  LlamaExactPreflight recounted(exactInputTokens(task, encoded),
                                std::max(submitted.safetyReserveTokens(), kMinimumReserve),
                                submitted.promptTokenCeiling(), std::nullopt);
  // Names the attempt in the stage passed to requireFit: a stage "draft" becomes "draft (retry
  // attempt 2)", and without a stage the text is "retry attempt 2".
  const std::string stage = submitted.stage() ? *submitted.stage() + " (retry attempt " + formatInteger(attempt) + ")"
                                              : "retry attempt " + formatInteger(attempt);
  return AttemptContext{encoded, attempt, encoder.attemptSeed(attempt - 1), fingerprintHex,
                        recounted.requireFit(stage)};
}

// Fills the fields known before an answer arrives, so that success, refusal and failure reports of
// one attempt agree on its identity. Callers add the transport and answer fields.
LlamaCompletionAttemptObservation LlamaServerClient::observationBase(const CompletionPlan& plan,
                                                                     const AttemptContext& context) const {
  LlamaCompletionAttemptObservation observation;
  observation.attempt = context.attempt;
  observation.wireMaxTokens = context.encoded.wireMaxTokens;
  observation.requestBodySHA256 = context.encoded.sha256;
  observation.drawGeneration = plan.encoder.drawGeneration;
  observation.wireSeed = context.wireSeed;
  observation.requestFingerprintHex = context.requestFingerprintHex;
  // Zero-based, unlike attempt, and equal to the index the seed was derived from.
  observation.wireAttemptIndex = context.attempt - 1;
  observation.seedDerivationRevision = LlamaCompletionOutcomes::seedDerivationRevision;
  observation.mayBeBilled = false;
  return observation;
}

// Returns only when the server reports exactly the number of prompt tokens that was counted.
// Otherwise it reports the attempt to the observer, logs it and throws, so the answer never
// reaches classification.
void LlamaServerClient::requireServedPromptUsage(
    const TaskContext& task, const CompletionPlan& plan, const AttemptContext& context,
    std::optional<std::int64_t> servedPromptTokens, const std::optional<std::string>& serverModel,
    const std::optional<std::string>& systemFingerprint, std::optional<std::int64_t> completionTokens,
    std::optional<std::string> finishReason, std::optional<std::int64_t> httpStatus,
    std::optional<std::string> responseBodySHA256) {
  const std::int64_t counted = context.preflight.count().inputTokens;
  // There is no tolerance: with 4096 counted, a served 4095 is refused, and so is a missing or
  // negative count.
  if (servedPromptTokens && *servedPromptTokens >= 0 && *servedPromptTokens == counted) return;
  AttemptFacts facts{plan.encoder.resolvedConfig, plan.logicalRequestID,     plan.attemptLimit,
                     context.attempt,             context.encoded.wireMaxTokens, context.encoded.sha256,
                     context.preflight};
  auto diagnostic = servedPromptUsageDiagnostic(task, facts, servedPromptTokens, serverModel, systemFingerprint);
  auto observation = observationBase(plan, context);
  observation.httpStatus = httpStatus;
  observation.transportOutcome = "http-response";
  observation.promptTokens = servedPromptTokens;
  observation.completionTokens = completionTokens;
  observation.finishReason = std::move(finishReason);
  observation.outcome = "served-prompt-usage-refused";
  observation.serverModel = serverModel;
  observation.systemFingerprint = systemFingerprint;
  observation.responseBodySHA256 = std::move(responseBodySHA256);
  // Both the summary and the log line are taken from the diagnostic before the throw below moves
  // it away.
  observation.errorDescription = diagnostic.summaryLine();
  LlamaCompletionOutcomes::observe(task, observation);
  CoreLog::error(
      "LlamaServerClient: served prompt usage contradicts the exact preflight — response discarded, nothing "
      "generated or persisted; " +
      diagnostic.logLine());
  throw LlamaServerClientError::servedPromptUsageRefused(std::move(diagnostic));
}

// Sends one body and returns an answer whose prompt usage has been confirmed. The failures handled
// below are reported to the observer once and then leave as exceptions, which completeCore does
// not catch, so they are not retried.
LlamaRawCompletion LlamaServerClient::executeAttempt(const TaskContext& task, const CompletionPlan& plan,
                                                     const AttemptContext& context) {
  // The raw response text is worth keeping only when an observer is there to receive it.
  const bool retain = task.attemptTrace && task.attemptTrace->observer;
  try {
    auto raw = sendCompletion(task, context.encoded.data, retain, context.preflight.count().inputTokens);
    requireServedPromptUsage(task, plan, context, raw.promptTokens, raw.serverModel, raw.systemFingerprint,
                             raw.completionTokens, raw.finishReason, raw.httpStatus, raw.responseBodySHA256);
    return raw;
  } catch (const LlamaMalformedCompletionShape& shape) {
    // This handler must come before the one for std::exception, since the shape error derives from
    // std::runtime_error and would otherwise be reported without its facts.
    const auto& facts = shape.facts();
    // Only a served count that the answer still carries can contradict the
    // preflight; an answer without one is undecodable, not refused.
    if (facts.servedPromptTokens) {
      // If this throws, the exception leaves the function directly: handlers of the same try block
      // do not catch what a sibling handler throws, so the refusal is reported once.
      requireServedPromptUsage(task, plan, context, facts.servedPromptTokens, facts.serverModel,
                               facts.systemFingerprint, std::nullopt, std::nullopt, facts.httpStatus,
                               facts.responseBodySHA256);
    }
    auto error = LlamaServerClientError::decode(facts.body);
    auto observation = observationBase(plan, context);
    observation.httpStatus = facts.httpStatus;
    observation.transportOutcome = "decode-failure";
    observation.rawResponseBody = facts.body;
    // The counted number is exact here: either the answer carried no prompt count, or the check
    // above found the two equal.
    observation.promptTokens = context.preflight.count().inputTokens;
    observation.serverModel = facts.serverModel;
    observation.systemFingerprint = facts.systemFingerprint;
    observation.responseBodySHA256 = facts.responseBodySHA256;
    observation.errorDescription = error.errorDescription();
    LlamaCompletionOutcomes::observe(task, observation);
    throw error;
  } catch (const LlamaServerClientError& error) {
    // A refusal thrown inside the try block was already observed by requireServedPromptUsage.
    // Going on would report the same attempt twice.
    if (error.kind() == LlamaServerClientError::Kind::servedPromptUsageRefused) throw;
    auto observation = observationBase(plan, context);
    const auto failure = std::current_exception();
    if (error.kind() == LlamaServerClientError::Kind::http) observation.httpStatus = error.status();
    observation.transportOutcome = LlamaAttemptFailureLabels::transportOutcome(failure);
    observation.rawResponseBody = LlamaAttemptFailureLabels::rawResponseBody(failure);
    // The hash is set only when the failure carries a body, and it covers that text as kept in the
    // error.
    if (observation.rawResponseBody) observation.responseBodySHA256 = hexString(Sha256::of(*observation.rawResponseBody));
    observation.errorDescription = error.errorDescription();
    LlamaCompletionOutcomes::observe(task, observation);
    throw;
  } catch (const std::exception& error) {
    auto observation = observationBase(plan, context);
    observation.transportOutcome = LlamaAttemptFailureLabels::transportOutcome(std::current_exception());
    observation.errorDescription = error.what();
    LlamaCompletionOutcomes::observe(task, observation);
    // A bare throw keeps the concrete exception type for callers; throwing error by name would
    // slice it to std::exception.
    throw;
  }
}

// Runs the attempts of one logical request. The loop has no condition of its own: it ends by
// returning an accepted answer or by throwing.
LlamaCompletionResult LlamaServerClient::completeCore(const TaskContext& task, const LlamaCompletionRequest& request,
                                                      const std::optional<LlamaExactPreflight>& preflight) {
  using Verdict = LlamaCompletionClassification::Verdict;
  using Last = LlamaCompletionClassification::LastTruncated;
  auto encoder = seededEncoder(task, request);
  auto firstEncoded = encoder.encoded(0, true);
  // Must run before the plan is built, because the plan takes over the encoder and the first body
  // by move.
  auto submitted = authorizedPreflight(task, preflight, firstEncoded, encoder.resolvedConfig);
  // When the producer does its own retrying, one attempt is made here, so that the two retry loops
  // do not multiply.
  const std::int64_t limit = task.producerOwnsRetries ? 1 : boundedRetryMaxAttempts;
  CompletionPlan plan{std::move(encoder), Uuid::random().text(), std::move(firstEncoded), std::move(submitted), limit};
  const bool thinking = request.enableThinking;
  std::optional<LlamaRawCompletion> lastTruncated;
  std::string lastLabel;
  for (std::int64_t attempt = 1;; ++attempt) {
    auto context = prepareAttempt(task, plan, attempt);
    // Whatever this throws ends the request. Retries are reserved for answers that arrived and
    // were classified as stochastic failures.
    auto raw = executeAttempt(task, plan, context);
    auto classification = LlamaCompletionOutcomes::classify(raw, thinking);

    auto observation = observationBase(plan, context);
    observation.httpStatus = raw.httpStatus;
    observation.transportOutcome = "http-response";
    observation.rawResponseBody = raw.rawResponseBody;
    observation.content = raw.content;
    observation.reasoning = raw.reasoning;
    observation.promptTokens = raw.promptTokens;
    observation.completionTokens = raw.completionTokens;
    observation.finishReason = raw.finishReason;
    observation.outcome = classification.outcome.label();
    observation.serverModel = raw.serverModel;
    observation.systemFingerprint = raw.systemFingerprint;
    observation.responseBodySHA256 = raw.responseBodySHA256;
    const auto& wrapUp = plan.encoder.resolvedConfig.sampling.reasoningWrapUp;
    // Recorded only when reasoning was requested and the profile has a wrap-up. didFire looks at
    // the returned reasoning and the configured message.
    if (thinking && wrapUp) {
      observation.reasoningWrapUp = ReasoningWrapUpObservation{
          wrapUp->budgetTokens, wrapUp->message, ReasoningWrapUpObservation::didFire(raw.reasoning, wrapUp->message)};
    }
    observation.requestBody = replacingInvalidUtf8(context.encoded.data);
    // Delivered before the verdict is acted on, so accepted, retried and failing answers alike
    // reach the observer.
    LlamaCompletionOutcomes::observe(task, observation);

    if (classification.verdict == Verdict::accept) {
      if (classification.reasoningCharacters > 0) {
        CoreLog::info(std::string(thinking ? "LlamaServerClient: requested reasoning completed ("
                                           : "LlamaServerClient: reasoning leak survived (") +
                      formatInteger(classification.reasoningCharacters) +
                      " chars routed to reasoning_content, answer intact) — prompt=" + promptText(raw.promptTokens) +
                      "tok completion=" + formatInteger(raw.completionTokens) + "tok");
      }
      return LlamaCompletionResult{raw.content, raw.reasoning, raw.promptTokens, raw.completionTokens,
                                   raw.finishReason};
    }
    // classify gives this verdict to a cut answer that has text and no looping tail while thinking
    // is off. The request ends at once, even with attempts left.
    if (classification.verdict == Verdict::failNow) {
      LlamaCompletionOutcomes::logTruncation(raw);
      throw LlamaServerClientError::truncated(raw.content, raw.completionTokens);
    }
    // Each retry verdict from classify either clears this or replaces it, so after a failed
    // attempt it describes that attempt's answer.
    if (classification.lastTruncated == Last::cleared) lastTruncated.reset();
    if (classification.lastTruncated == Last::thisAnswer) lastTruncated = raw;
    lastLabel = classification.outcome.label();
    CoreLog::info("LlamaServerClient: attempt " + formatInteger(attempt) + "/" + formatInteger(limit) +
                  " failed as " + lastLabel + " — " + (attempt < limit ? "retrying" : "giving up") +
                  " (prompt=" + promptText(raw.promptTokens) + "tok completion=" +
                  formatInteger(raw.completionTokens) + "tok)");
    if (attempt != limit) continue;
    // With thinking on, a cut answer on the last attempt surfaces as a truncation with its partial
    // text. Empty, cut, cut therefore ends as truncated, while cut, cut, empty ends as a persisted
    // stochastic failure.
    if (thinking && lastTruncated) {
      LlamaCompletionOutcomes::logTruncation(*lastTruncated);
      throw LlamaServerClientError::truncated(lastTruncated->content, lastTruncated->completionTokens);
    }
    throw LlamaServerClientError::stochasticFailurePersisted(lastLabel, lastLabel, limit, thinking);
  }
}

}  // namespace dedava
