/*
 * Runs a completion against the remote service and retries answers that cannot be used. Both
 * public completion calls meet in one core routine, which encodes the request, proves that its
 * token count fits, reads the key and then loops over attempts: encode, check the budget, send,
 * classify, report. The hash of the encoded body ties a token count to the exact bytes it was made
 * for, so a count is not reused for a different body. The health check tries the key source and
 * the token counter locally before it asks the service about the key.
 */
#include "remotellm/openrouter_client.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "llmserving/llama_completion_outcome.h"
#include "remotellm/openrouter_endpoint.h"

#include <algorithm>
#include <exception>

namespace dedava {

namespace {

// The floor for the safety reserve: a submitted preflight may ask for more, but a smaller reserve
// is raised to this.
constexpr std::int64_t kMinimumReserve = LLMContextBudget::defaultSafetyReserveTokens;

OpenRouterTransport::Config transportConfig(const OpenRouterClient::Config& config,
                                            const OpenRouterClient::Session& session) {
  OpenRouterTransport::Config transport{.model = config.model};
  // The configured endpoint may differ from the one in the model, so it replaces the model's here;
  // otherwise requests would go to an address the configuration did not choose.
  transport.model.endpoint = config.endpoint;
  transport.idleToleranceSeconds = config.idleToleranceSeconds;
  transport.resend = config.resend;
  transport.resourceLimit = session.resourceLimit;
  transport.refreshBalance = session.refreshBalance;
  transport.caFile = session.caFile;
  transport.sleeper = session.sleeper;
  transport.hasNetworkRoute = session.hasNetworkRoute;
  transport.routeProbeInterval = session.routeProbeInterval;
  return transport;
}

// Lets the price lookup ask the same service that the completions are sent to.
AuditedRemoteModel atEndpoint(AuditedRemoteModel model, const std::string& endpoint) {
  model.endpoint = endpoint;
  return model;
}

// How one checked answer is classified; its finish reason is "stop" or "length".
LlamaCompletionOutcome classify(const StreamedAnswer& answer) {
  using Kind = LlamaCompletionOutcome::Kind;
  // An answer of whitespace alone counts as no answer.
  const bool hasAnswer = !unicode_text::trimmedWhitespace(answer.content).empty();
  const auto reasoningChars = LlamaCompletionOutcomes::characterCount(answer.reasoning);
  // The length limit was hit. With an answer, the tail tells a degenerate text from one merely cut
  // short. Without one, 1200 characters of reasoning give truncatedByReasoning carrying 1200, and
  // no reasoning at all gives a degenerate outcome without an answer.
  if (answer.finishReason == "length") {
    if (hasAnswer) {
      return LlamaCompletionOutcomes::hasDegenerateTail(answer.content)
                 ? LlamaCompletionOutcome::degenerate(true)
                 : LlamaCompletionOutcome::of(Kind::truncatedByAnswer, answer.completionTokens);
    }
    return reasoningChars > 0 ? LlamaCompletionOutcome::of(Kind::truncatedByReasoning, reasoningChars)
                              : LlamaCompletionOutcome::degenerate(false);
  }
  // Reasoning does not rescue a missing answer: a reply that stopped normally with reasoning only
  // is still empty.
  if (!hasAnswer) return LlamaCompletionOutcome::of(Kind::empty);
  return reasoningChars > 0 ? LlamaCompletionOutcome::of(Kind::reasonedAsRequested, reasoningChars)
                            : LlamaCompletionOutcome::of(Kind::clean);
}

// Chooses the error thrown after the last attempt; it has no say in whether an attempt is
// repeated. A degenerate outcome with truncatedAnswer set is left out, so it is reported as a
// truncation.
bool isStochasticFailure(const LlamaCompletionOutcome& outcome) {
  return outcome.kind == LlamaCompletionOutcome::Kind::empty ||
         (outcome.kind == LlamaCompletionOutcome::Kind::degenerate && !outcome.truncatedAnswer);
}

// A failure as the health state it stands for.
LlamaServerHealthState refusedHealth(const std::exception& error) {
  // A cancelled check says nothing about the key or the model, so it must not be shown as an
  // unauthorized model.
  if (dynamic_cast<const CancelledError*>(&error) != nullptr) return LlamaServerHealthState::unreachable();
  return LlamaServerHealthState::servingUnauthorizedModel(error.what());
}

}  // namespace

OpenRouterClient::Config::Config(AuditedRemoteModel model, std::optional<std::string> endpoint,
                                 OpenRouterKeySource key, std::optional<std::int64_t> deterministicSeed,
                                 double idleToleranceSeconds, ResendPolicy resend)
    : model(std::move(model)),
      key(std::move(key)),
      deterministicSeed(deterministicSeed),
      idleToleranceSeconds(idleToleranceSeconds),
      resend(resend) {
  // The parameters hide the members of the same name, and the model parameter has already been
  // moved from, so both are reached through this. The check runs on whichever endpoint was chosen,
  // the model's own included.
  this->endpoint = endpoint ? *endpoint : this->model.endpoint;
  OpenRouterEndpoint::requireSafe(this->endpoint);
}

// One completion's fixed parts.
struct OpenRouterClient::Plan {
  // Makes the body of each attempt; first is its encoding for index 0.
  OpenRouterEncoder encoder;
  LlamaEncodedRequest first;
  // The budget that was granted for first. Its body hash equals that of first, which
  // attemptPreflight relies on.
  LlamaExactPreflight submitted;
  // Read once per completion, so all attempts use the same key.
  std::string key;
  std::int64_t limit = attemptLimit;
};

OpenRouterClient::OpenRouterClient(Config config, std::unique_ptr<ReaderTokenCounting> counter)
    : OpenRouterClient(std::move(config), std::move(counter), Session{}) {}

// The transport and the price cache are built from the config_ and session_ members, not from the
// moved-from parameters, so those two must be declared before them in the class. The counter must
// not be null, as it is called without a test.
OpenRouterClient::OpenRouterClient(Config config, std::unique_ptr<ReaderTokenCounting> counter, Session session)
    : config_(std::move(config)),
      counter_(std::move(counter)),
      session_(std::move(session)),
      transport_(transportConfig(config_, session_)),
      listPrice_(atEndpoint(config_.model, config_.endpoint), session_.caFile) {}

LlamaServerHealthState OpenRouterClient::healthState(const TaskContext& task) {
  std::string key;
  try {
    key = config_.key.read();
    // The count itself is discarded; a one-word prompt is enough to show that the counter works. A
    // failure here ends the check before any request is sent.
    counter_->countPromptTokens({LlamaMessage{"user", "ready"}}, true, config_.model.reasoningEffort, task);
  } catch (const std::exception& error) {
    return refusedHealth(error);
  } catch (...) {
    return LlamaServerHealthState::servingUnauthorizedModel("The key or the token counter failed without a reason.");
  }
  const std::optional<OpenRouterError> refusal =
      OpenRouterAccount::checkKey(key, config_.endpoint, session_.caFile, task.stopToken, session_.hasNetworkRoute);
  if (!refusal) return LlamaServerHealthState::serving();
  // Failures that may pass by themselves are reported as unreachable; a lasting refusal, such as a
  // rejected key, keeps its text for the user.
  if (refusal->isTransient() || refusal->kind() == OpenRouterError::Kind::offline) {
    return LlamaServerHealthState::unreachable();
  }
  return LlamaServerHealthState::servingUnauthorizedModel(refusal->what());
}

bool OpenRouterClient::health(const TaskContext& task) {
  return healthState(task).kind == LlamaServerHealthState::Kind::serving;
}

std::optional<std::int64_t> OpenRouterClient::reliablePromptTokenCeiling(const TaskContext&) {
  return config_.model.sampling.reliablePromptTokenCeiling;
}

LLMServingIdentity OpenRouterClient::servingIdentity(const TaskContext&) {
  return config_.model.servingIdentity(config_.deterministicSeed);
}

OpenRouterEncoder OpenRouterClient::encoder(const TaskContext& task, const LlamaCompletionRequest& request) const {
  const OpenRouterRequest remote{request.messages, request.maxTokens, request.jsonSchema, request.enableThinking};
  return OpenRouterEncoder::make(config_.model, remote, config_.deterministicSeed, task.drawGeneration);
}

// Counts the encoder's wire messages rather than those of the request, so the figure covers what
// is really sent.
std::int64_t OpenRouterClient::count(const TaskContext& task, const OpenRouterEncoder& encoder) {
  return counter_->countPromptTokens(encoder.wireMessages, true, config_.model.reasoningEffort, task);
}

LlamaExactInputCount OpenRouterClient::exactInputTokens(const TaskContext& task,
                                                        const LlamaCompletionRequest& request) {
  const OpenRouterEncoder made = encoder(task, request);
  // The hash of the first attempt's body goes into the count. completePreflighted accepts a
  // preflight built on it only if its request encodes to the same body again, so messages, limits
  // and draw generation must not change in between.
  const LlamaEncodedRequest first = made.encoded(0);
  return LlamaExactInputCount{count(task, made), request.maxTokens, config_.model.budgetedContextTokens, first.sha256,
                              counter_->counterIdentity()};
}

LlamaCompletionResult OpenRouterClient::complete(const TaskContext& task, const LlamaCompletionRequest& request) {
  return completeCore(task, request, std::nullopt);
}

LlamaCompletionResult OpenRouterClient::completePreflighted(const TaskContext& task,
                                                            const LlamaExactPreflight& preflight,
                                                            const LlamaCompletionRequest& request) {
  return completeCore(task, request, preflight);
}

// Returns the budget under which the first body may be sent, or throws. Without a preflight the
// tokens are counted here; with one its count is reused, after checks that it still applies.
LlamaExactPreflight OpenRouterClient::authorized(const TaskContext& task,
                                                 const std::optional<LlamaExactPreflight>& preflight,
                                                 const LlamaEncodedRequest& first, const OpenRouterEncoder& encoder) {
  const auto& profileCeiling = config_.model.sampling.reliablePromptTokenCeiling;
  const std::int64_t window = config_.model.budgetedContextTokens;
  if (!preflight) {
    const LlamaExactInputCount counted{count(task, encoder), first.wireMaxTokens, window, first.sha256,
                                       counter_->counterIdentity()};
    return LlamaExactPreflight(counted, kMinimumReserve, profileCeiling, std::nullopt).requireFit("remote completion");
  }
  // A count made for another body proves nothing about this one, so any difference in the hash
  // ends the completion before it is sent.
  if (preflight->count().requestBodySHA256 != first.sha256) {
    throw LlamaExactPreflightError::requestBodyDrift(preflight->count().requestBodySHA256, first.sha256);
  }
  // Token counts depend on the counter that made them, so a preflight from another counter or for
  // another window is not accepted.
  preflight->requireCounter(counter_->counterIdentity(), window);
  std::optional<std::int64_t> ceiling = preflight->promptTokenCeiling();
  // The lower ceiling wins: 60000 submitted and 48000 in the profile give 48000. If only one is
  // set it applies alone, so a caller can tighten the profile's limit but not lift it.
  if (profileCeiling) ceiling = ceiling ? std::min(*ceiling, *profileCeiling) : *profileCeiling;
  const LlamaExactPreflight rebuilt(preflight->count(), std::max(preflight->safetyReserveTokens(), kMinimumReserve),
                                    ceiling, std::nullopt);
  return rebuilt.requireFit(preflight->stage().value_or("submitted request"));
}

LlamaExactPreflight OpenRouterClient::attemptPreflight(const TaskContext& task, const Plan& plan,
                                                       const LlamaEncodedRequest& encoded, std::int64_t attempt) {
  // The first attempt ends here, since its body is the one already authorized. A retry is counted
  // again only when its encoding differs.
  if (encoded.sha256 == plan.submitted.count().requestBodySHA256) return plan.submitted;
  const LlamaExactInputCount counted{count(task, plan.encoder), encoded.wireMaxTokens,
                                     config_.model.budgetedContextTokens, encoded.sha256, counter_->counterIdentity()};
  // The recount keeps the submitted reserve and ceiling, so a retry gets no looser budget than the
  // first attempt.
  const LlamaExactPreflight recounted(counted, std::max(plan.submitted.safetyReserveTokens(), kMinimumReserve),
                                      plan.submitted.promptTokenCeiling(), std::nullopt);
  // The stage "summary" becomes "summary (retry attempt 2)", which tells a retry that does not fit
  // from a first attempt.
  const std::string suffix = " (retry attempt " + formatInteger(attempt) + ")";
  return recounted.requireFit(plan.submitted.stage().value_or("") + suffix);
}

// Sends one body and reports transport failures through the hooks. An answer that arrives is
// reported by completeCore instead, because its outcome is not known before it is classified.
StreamedAnswer OpenRouterClient::sendAttempt(const TaskContext& task, const Plan& plan,
                                             const LlamaEncodedRequest& encoded,
                                             const OpenRouterAttemptProvenance& provenance,
                                             std::int64_t predictedPromptTokens) {
  const auto trace = task.attemptTrace;
  OpenRouterTransport::AttemptHooks hooks;
  if (trace && trace->answerStarted) {
    const LlamaCompletionAttemptObservation started = OpenRouterAttemptReport::answerStarted(provenance, encoded);
    // Captures copies, and the shared pointer keeps the trace alive, so this hook does not depend
    // on the locals of this call.
    hooks.answerStarted = [trace, started, label = task.journalLabel] {
      LlamaCompletionAttemptTrace::deliver(trace->answerStarted, label, started);
    };
  }
  if (trace && trace->observer) {
    // Captures the task, provenance and body by reference, so this hook must not be kept after
    // sendAttempt returns.
    hooks.observeFailure = [&, trace](const std::exception_ptr& error, std::optional<std::int64_t> status,
                                      const std::optional<StreamedAnswer>& partial, bool mayBeBilled) {
      LlamaCompletionAttemptTrace::deliver(
          trace->observer, task.journalLabel,
          OpenRouterAttemptReport::failed(provenance, encoded, error, status, partial, mayBeBilled));
    };
  }
  // An unknown price does not stop the send; it is passed on as none. Once known, it comes from
  // the cache without another query.
  const std::optional<ListPrice> price = listPrice_.listPrice(task.stopToken);
  return transport_.sendResending(task, encoded.data, plan.key, predictedPromptTokens, price, hooks);
}

LlamaCompletionResult OpenRouterClient::completeCore(const TaskContext& task, const LlamaCompletionRequest& request,
                                                     const std::optional<LlamaExactPreflight>& preflight) {
  OpenRouterEncoder made = encoder(task, request);
  LlamaEncodedRequest first = made.encoded(0);
  // Comes before the key is read and before any completion is sent, so a request that does not fit
  // costs nothing.
  LlamaExactPreflight submitted = authorized(task, preflight, first, made);
  std::string key = config_.key.read();
  // When the producer repeats failed work itself, a loop here as well would multiply the attempts.
  const std::int64_t limit = task.producerOwnsRetries ? 1 : attemptLimit;
  const Plan plan{std::move(made), std::move(first), std::move(submitted), std::move(key), limit};

  // Attempts count from 1 but encodings and seeds from 0: attempt 2 uses encoded(1) and seed(1).
  // The loop ends only by a return or a throw.
  for (std::int64_t attempt = 1;; ++attempt) {
    task.checkCancellation();
    const LlamaEncodedRequest encoded = attempt == 1 ? plan.first : plan.encoder.encoded(attempt - 1);
    const LlamaExactPreflight attemptBudget = attemptPreflight(task, plan, encoded, attempt);
    const OpenRouterAttemptProvenance provenance{attempt,
                                                 encoded.wireMaxTokens,
                                                 encoded.sha256,
                                                 plan.encoder.drawGeneration,
                                                 plan.encoder.seed(attempt - 1),
                                                 plan.encoder.fingerprintHex()};
    // An exception from the transport leaves the loop at once; only answers that arrived but
    // cannot be used are tried again here.
    const StreamedAnswer answer = sendAttempt(task, plan, encoded, provenance, attemptBudget.count().inputTokens);
    const LlamaCompletionOutcome outcome = classify(answer);
    // Reported before the outcome is acted on, so rejected answers reach the observer too, with
    // their token counts.
    LlamaCompletionOutcomes::observe(task, OpenRouterAttemptReport::answered(provenance, encoded, answer, outcome.label()));
    if (outcome.kind == LlamaCompletionOutcome::Kind::reasonedAsRequested ||
        outcome.kind == LlamaCompletionOutcome::Kind::clean) {
      return LlamaCompletionResult{answer.content, answer.reasoning, answer.promptTokens, answer.completionTokens,
                                   answer.finishReason};
    }
    CoreLog::info("OpenRouterClient: attempt " + formatInteger(attempt) + "/" + formatInteger(plan.limit) +
                  " failed as " + outcome.label() + " (prompt=" +
                  (answer.promptTokens ? formatInteger(*answer.promptTokens) : std::string("unreported")) +
                  "tok completion=" + formatInteger(answer.completionTokens) + "tok)");
    // With a limit of 2, attempt 1 goes round again and attempt 2 falls through to the errors
    // below. The last outcome alone picks the error, whatever the earlier attempts ended with.
    if (attempt < plan.limit) continue;
    if (isStochasticFailure(outcome)) throw OpenRouterError::stochasticFailurePersisted(outcome.label(), plan.limit);
    // What remains is an answer cut short, reasoning that used up the limit, or a degenerate tail.
    throw OpenRouterError::truncated(answer.completionTokens);
  }
}

}  // namespace dedava
