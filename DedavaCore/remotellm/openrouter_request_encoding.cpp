/*
 * Builds the JSON body of a remote completion request and the records that describe each attempt
 * at sending it. OpenRouterEncoder::make checks the request once and fixes messages, base seed and
 * fingerprint; encoded() then produces the bytes and hash for an attempt index.
 * OpenRouterAttemptReport starts its records from the same provenance and encoded request, then
 * adds what is known at that stage: the answer has begun, has finished, or the attempt failed.
 */
#include "remotellm/openrouter_request_encoding.h"

#include "foundation/digest.h"
#include "foundation/json_codec.h"
#include "foundation/utf8_text.h"
#include "llmserving/llama_client_error.h"
#include "llmserving/llama_completion_outcome.h"
#include "remotellm/openrouter_error.h"

namespace dedava {

namespace {

// Fills the fields that are known before any response, so the three kinds of report agree on them.
LlamaCompletionAttemptObservation reportBase(const OpenRouterAttemptProvenance& provenance,
                                             const LlamaEncodedRequest& encoded) {
  LlamaCompletionAttemptObservation report;
  report.attempt = provenance.attempt;
  report.wireMaxTokens = provenance.wireMaxTokens;
  report.requestBodySHA256 = provenance.requestBodySHA256;
  report.drawGeneration = provenance.drawGeneration;
  // Attempts count from 1, wire indexes from 0: attempt 1 has index 0.
  report.wireAttemptIndex = provenance.attempt - 1;
  report.wireSeed = provenance.wireSeed;
  report.seedDerivationRevision = LlamaCompletionOutcomes::seedDerivationRevision;
  report.requestFingerprintHex = provenance.requestFingerprintHex;
  // The report holds text, so invalid bytes are replaced here; the hash is taken from the
  // provenance and not recomputed from this text.
  report.requestBody = replacingInvalidUtf8(encoded.data);
  return report;
}

// Reported less counted prompt tokens; none when either is missing or the difference overflows.
std::optional<std::int64_t> promptTokenDelta(std::optional<std::int64_t> reported, std::optional<std::int64_t> counted) {
  // With 1200 reported and 1180 counted the result is 20; it is negative when the service reports
  // fewer. The builtin detects overflow without the undefined behaviour of a plain signed
  // subtraction.
  std::int64_t delta = 0;
  if (!reported || !counted || __builtin_sub_overflow(*reported, *counted, &delta)) return std::nullopt;
  return delta;
}

// The answer's facts shared by answered and failed attempts.
void takeAnswer(LlamaCompletionAttemptObservation& report, const StreamedAnswer& answer) {
  report.promptTokens = answer.promptTokens;
  report.completionTokens = answer.completionTokens;
  // An empty reason means none was received and leaves the report's field as it was.
  if (!answer.finishReason.empty()) report.finishReason = answer.finishReason;
  report.serverModel = answer.model;
  report.serverProvider = answer.provider;
  report.responseBodySHA256 = answer.streamSHA256;
  report.costUSD = answer.costUSD;
  report.countedPromptTokens = answer.countedPromptTokens;
  report.promptTokenDelta = promptTokenDelta(answer.promptTokens, answer.countedPromptTokens);
}

// The type behind an exception_ptr can only be examined by rethrowing it. A null pointer and an
// exception not derived from std::exception both fall through to the general sentence.
std::string describe(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
  }
  return "An unknown error ended the attempt.";
}

}  // namespace

LlamaCompletionAttemptObservation OpenRouterAttemptReport::answerStarted(const OpenRouterAttemptProvenance& provenance,
                                                                         const LlamaEncodedRequest& encoded) {
  LlamaCompletionAttemptObservation report = reportBase(provenance, encoded);
  report.httpStatus = 200;
  report.transportOutcome = "answer-started";
  // Nothing is known about the cost yet, so the attempt is marked as possibly billed until a later
  // report settles it.
  report.mayBeBilled = true;
  return report;
}

LlamaCompletionAttemptObservation OpenRouterAttemptReport::answered(const OpenRouterAttemptProvenance& provenance,
                                                                    const LlamaEncodedRequest& encoded,
                                                                    const StreamedAnswer& answer,
                                                                    const std::string& outcome) {
  LlamaCompletionAttemptObservation report = reportBase(provenance, encoded);
  report.httpStatus = 200;
  report.transportOutcome = "http-response";
  report.content = answer.content;
  report.reasoning = answer.reasoning;
  takeAnswer(report, answer);
  report.outcome = outcome;
  report.mayBeBilled = false;
  return report;
}

LlamaCompletionAttemptObservation OpenRouterAttemptReport::failed(const OpenRouterAttemptProvenance& provenance,
                                                                  const LlamaEncodedRequest& encoded,
                                                                  const std::exception_ptr& error,
                                                                  std::optional<std::int64_t> httpStatus,
                                                                  const std::optional<StreamedAnswer>& partial,
                                                                  bool mayBeBilled) {
  LlamaCompletionAttemptObservation report = reportBase(provenance, encoded);
  report.httpStatus = httpStatus;
  report.transportOutcome = transportOutcome(error, httpStatus);
  // Takes over a partial answer's counts, identity, hash and cost, but not its content or
  // reasoning.
  if (partial) takeAnswer(report, *partial);
  report.outcome = failureOutcome(error);
  report.errorDescription = describe(error);
  // A cost received before the failure settles the question: it stands in costUSD and the flag is
  // cleared. Otherwise the caller's judgement is kept.
  report.mayBeBilled = (partial && partial->costUSD) ? false : mayBeBilled;
  return report;
}

// Refuses what cannot be sent before anything is encoded, in a fixed order: a request with both an
// unrenderable schema and thinking switched off reports the schema.
OpenRouterEncoder OpenRouterEncoder::make(const AuditedRemoteModel& model, const OpenRouterRequest& request,
                                          std::optional<std::int64_t> deterministicSeed,
                                          std::int64_t drawGeneration) {
  if (request.jsonSchema && request.jsonSchema->unrenderableValue) {
    throw LlamaServerClientError::schemaUnrenderable(*request.jsonSchema->unrenderableValue);
  }
  if (!request.enableThinking) throw OpenRouterError::thinkingOffUnsupported();
  // 3 × 1431655764 + 2 is one below the seed modulus, so every seed of every
  // accepted generation stays distinct from the next generation's.
  if (static_cast<std::uint64_t>(drawGeneration) > std::uint64_t(LlamaRequestEncoding::maximumDrawGeneration)) {
    // The cast in the condition turns a negative generation into a huge unsigned value, -1 into
    // 2^64 - 1, so one comparison refuses both ends of the range.
    throw LlamaServerClientError::drawGenerationRefused(drawGeneration, LlamaRequestEncoding::maximumDrawGeneration);
  }
  OpenRouterEncoder encoder{
      .model = model,
      .request = request,
      .wireMessages = LlamaRequestEncoding::messagesWithInBandSchema(request.messages, request.jsonSchema),
      .drawGeneration = drawGeneration,
      .baseSeed = deterministicSeed,
      .fingerprint = std::nullopt,
  };
  // Computed from the request's own messages and the schema, not from wireMessages, where the
  // schema is already written into the messages. Without a base seed there is no fingerprint, and
  // seed() and fingerprintHex() return none.
  if (deterministicSeed) {
    encoder.fingerprint = LlamaRequestEncoding::deterministicTextRequestFingerprint(
        request.messages, request.maxTokens, request.jsonSchema, /*enableThinking=*/true);
  }
  return encoder;
}

std::optional<std::int64_t> OpenRouterEncoder::seed(std::int64_t attemptIndex) const {
  if (!baseSeed || !fingerprint) return std::nullopt;
  return LlamaRequestEncoding::scheduledSeed(*fingerprint, *baseSeed, drawGeneration, attemptIndex);
}

// Between attempts only the seed can differ. Without a base seed encoded(0) and encoded(1) give
// identical bytes and the same hash.
LlamaEncodedRequest OpenRouterEncoder::encoded(std::int64_t attemptIndex) const {
  LlamaEncodedRequest result;
  // nlohmann's objects keep their keys sorted: the bytes depend only on the values.
  result.data = dumpJsonCompact(requestBody(model, wireMessages, request.maxTokens, seed(attemptIndex)));
  // Hashes exactly the bytes in data, so data must not be changed after this.
  result.sha256 = hexString(Sha256::of(result.data));
  result.wireMaxTokens = request.maxTokens;
  return result;
}

std::optional<std::string> OpenRouterEncoder::fingerprintHex() const {
  if (!fingerprint) return std::nullopt;
  return LlamaRequestEncoding::fingerprintHex(*fingerprint);
}

Json OpenRouterEncoder::requestBody(const AuditedRemoteModel& model, const std::vector<LlamaMessage>& wireMessages,
                                    std::int64_t maxTokens, std::optional<std::int64_t> seed) {
  // Created as an array so that an empty message list is written as [] and not as null.
  Json messages = Json::array();
  for (const auto& message : wireMessages) messages.push_back({{"role", message.role}, {"content", message.content}});
  // The provider block pins the request to the model's one provider: it is the only one allowed,
  // and fallbacks are off. With require_parameters the service also has to find every parameter
  // sent supported there, so adding a field here can make a request unroutable.
  Json body{
      {"model", model.apiModel},
      {"messages", std::move(messages)},
      {"max_tokens", maxTokens},
      {"stream", true},
      {"temperature", model.sampling.temperature},
      {"top_k", model.sampling.topK},
      {"top_p", model.sampling.topP},
      {"repetition_penalty", model.sampling.repeatPenalty},
      {"reasoning", {{"effort", model.reasoningEffort}}},
      {"provider",
       {{"only", {model.provider}},
        {"order", {model.provider}},
        {"allow_fallbacks", false},
        {"require_parameters", true}}},
      {"usage", {{"include", true}}},
  };
  // A penalty of 0 changes nothing in sampling, and leaving it out avoids requiring support for
  // it. A missing seed is likewise left out rather than sent as null.
  if (model.sampling.presencePenalty != 0) body["presence_penalty"] = model.sampling.presencePenalty;
  if (seed) body["seed"] = *seed;
  return body;
}

// The order of the tests decides the result. Cancellation wins even when a status is known, and
// any status wins over the kind of error: a stall after status 200 reads "http-response", and
// "stalled" appears only when no status arrived.
std::string OpenRouterAttemptReport::transportOutcome(const std::exception_ptr& error,
                                                      std::optional<std::int64_t> httpStatus) {
  if (LlamaTransportFailure::isCancellation(error)) return "cancelled-no-response";
  if (httpStatus) return "http-response";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const OpenRouterError& failure) {
    switch (failure.kind()) {
      case OpenRouterError::Kind::stalled: return "stalled";
      case OpenRouterError::Kind::connectionLost: return "connection-lost";
      case OpenRouterError::Kind::unreachable: return "unreachable-no-response";
      default: break;
    }
  } catch (...) {
  }
  return "client-error-no-response";
}

// Names an outcome for OpenRouterError alone. Other exceptions and a null pointer give none, and
// the report then relies on the text from describe().
std::optional<std::string> OpenRouterAttemptReport::failureOutcome(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const OpenRouterError& failure) {
    return "openrouter-" + toString(failure.kind());
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace dedava
