/*
 * Renders a token-count mismatch as a sentence, a log line or JSON, reads the JSON back, and
 * labels how one completion attempt ended. The diagnostic is a plain record: its methods format
 * the stored values and compute none of them anew, the delta included. The wrap-up check compares
 * the end of the reasoning with the configured message, and the failure labels are found by
 * rethrowing a stored exception and catching it by type. Nothing here keeps state between calls.
 */
#include "llmserving/served_prompt_usage.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "llmserving/llama_client_error.h"
#include "foundation/core_log.h"

#include <vector>

namespace dedava {

namespace {

std::string orText(const std::optional<std::string>& value, const char* absent) {
  // The test is whether a value is present, not whether it has content, so an empty string is not
  // replaced by the marker.
  return value ? CoreLog::escaped(*value) : std::string(absent);
}

std::string orInteger(const std::optional<std::int64_t>& value, const char* absent) {
  return value ? formatInteger(*value) : std::string(absent);
}

std::string_view trimmedBlank(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  // For "  ab " the first kept index is 2 and the last is 3, giving length 2. Text with only
  // blanks has to return early, since there is no index to count from. The result is a view into
  // the caller's text and must not outlive it.
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string ServedPromptUsageDiagnostic::summaryLine() const {
  std::string delta = "n/a";
  // The number brings its own minus sign but no plus: 12 becomes "+12", -3 stays "-3" and 0 stays
  // "0". The log line writes the same delta as plain 12.
  if (signedDelta) delta = (*signedDelta >= 1 ? "+" : "") + formatInteger(*signedDelta);
  return "served prompt_tokens " + orInteger(servedPromptTokens, "unreported") +
         " contradicts the exact preflight prediction " + formatInteger(predictedPromptTokens) + " (delta " + delta +
         ") on attempt " + formatInteger(attempt) + "/" + formatInteger(attemptBound) + " of " + stage;
}

std::string ServedPromptUsageDiagnostic::logLine() const {
  // These items are written for every diagnostic, with a marker such as "unreported" for an absent
  // value, so a log search can count on each key. Text fields go through CoreLog::escaped, which a
  // new text item needs as well to keep the diagnostic on one line.
  std::vector<std::string> items{
      "stage=" + CoreLog::escaped(stage),
      "request_id=" + CoreLog::escaped(logicalRequestID),
      "attempt=" + formatInteger(attempt) + "/" + formatInteger(attemptBound),
      "predicted_prompt_tokens=" + formatInteger(predictedPromptTokens),
      "served_prompt_tokens=" + orInteger(servedPromptTokens, "unreported"),
      "signed_delta=" + orInteger(signedDelta, "n/a"),
      "request_body_sha256=" + CoreLog::escaped(requestBodySHA256),
      "wire_max_tokens=" + formatInteger(wireMaxTokens),
      "allowed_input_tokens=" + formatInteger(allowedInputTokens),
      "served_context_tokens=" + formatInteger(servedContextTokens),
      "safety_reserve_tokens=" + formatInteger(safetyReserveTokens),
      "completion_served_model=" + orText(servedModelName, "unreported"),
      "counter_served_model=" + orText(counterServedModelName, "unreported"),
      "counter_model_gguf_sha256=" + orText(modelGGUFSHA256, "unavailable"),
      "counter_tokenizer_identity=" + orText(tokenizerIdentity, "unavailable"),
      "counter_chat_template_sha256=" + orText(chatTemplateSHA256, "unreported"),
      "counter_server_build=" + CoreLog::escaped(counterServerBuild),
      "counter_served_n_ctx=" + formatInteger(servedNCtx),
      "sampling_profile_digest=" + CoreLog::escaped(samplingProfileDigest),
      "system_fingerprint=" + orText(systemFingerprint, "unreported"),
      "timestamp=" + formatIso8601(timestamp),
  };
  // This is the one item that is left out altogether when it has no value.
  if (identityUnavailableReason) items.push_back("identity_unavailable=" + CoreLog::escaped(*identityUnavailableReason));
  std::string line;
  for (const auto& item : items) {
    // Each item starts with its key, so the line is empty only before the first one and no leading
    // space appears.
    if (!line.empty()) line += ' ';
    line += item;
  }
  return line;
}

Json ServedPromptUsageDiagnostic::toJson() const {
  // The keys are the contract with fromJson, which looks them up by the same names. Renaming one
  // here alone would make new records unreadable, and renaming it in both places would do the same
  // to records already stored.
  return JsonObjectWriter()
      .set("stage", stage)
      .set("logicalRequestID", logicalRequestID)
      .set("attempt", attempt)
      .set("attemptBound", attemptBound)
      .set("predictedPromptTokens", predictedPromptTokens)
      .set("servedPromptTokens", servedPromptTokens)
      .set("signedDelta", signedDelta)
      .set("requestBodySHA256", requestBodySHA256)
      .set("wireMaxTokens", wireMaxTokens)
      .set("allowedInputTokens", allowedInputTokens)
      .set("servedContextTokens", servedContextTokens)
      .set("safetyReserveTokens", safetyReserveTokens)
      .set("servedModelName", servedModelName)
      .set("counterServedModelName", counterServedModelName)
      .set("modelGGUFSHA256", modelGGUFSHA256)
      .set("tokenizerIdentity", tokenizerIdentity)
      .set("chatTemplateSHA256", chatTemplateSHA256)
      .set("counterServerBuild", counterServerBuild)
      .set("servedNCtx", servedNCtx)
      .set("samplingProfileDigest", samplingProfileDigest)
      .set("systemFingerprint", systemFingerprint)
      .set("timestamp", timestamp)
      .set("identityUnavailableReason", identityUnavailableReason)
      .take();
}

ServedPromptUsageDiagnostic ServedPromptUsageDiagnostic::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader r(json, path);
  ServedPromptUsageDiagnostic d;
  // The optional reads are exactly the fields declared std::optional; a field that becomes
  // optional in the struct has to change here too. signedDelta is taken as stored and not checked
  // against the two token counts.
  d.stage = r.required<std::string>("stage");
  d.logicalRequestID = r.required<std::string>("logicalRequestID");
  d.attempt = r.required<std::int64_t>("attempt");
  d.attemptBound = r.required<std::int64_t>("attemptBound");
  d.predictedPromptTokens = r.required<std::int64_t>("predictedPromptTokens");
  d.servedPromptTokens = r.optional<std::int64_t>("servedPromptTokens");
  d.signedDelta = r.optional<std::int64_t>("signedDelta");
  d.requestBodySHA256 = r.required<std::string>("requestBodySHA256");
  d.wireMaxTokens = r.required<std::int64_t>("wireMaxTokens");
  d.allowedInputTokens = r.required<std::int64_t>("allowedInputTokens");
  d.servedContextTokens = r.required<std::int64_t>("servedContextTokens");
  d.safetyReserveTokens = r.required<std::int64_t>("safetyReserveTokens");
  d.servedModelName = r.optional<std::string>("servedModelName");
  d.counterServedModelName = r.optional<std::string>("counterServedModelName");
  d.modelGGUFSHA256 = r.optional<std::string>("modelGGUFSHA256");
  d.tokenizerIdentity = r.optional<std::string>("tokenizerIdentity");
  d.chatTemplateSHA256 = r.optional<std::string>("chatTemplateSHA256");
  d.counterServerBuild = r.required<std::string>("counterServerBuild");
  d.servedNCtx = r.required<std::int64_t>("servedNCtx");
  d.samplingProfileDigest = r.required<std::string>("samplingProfileDigest");
  d.systemFingerprint = r.optional<std::string>("systemFingerprint");
  d.timestamp = r.required<TimePoint>("timestamp");
  d.identityUnavailableReason = r.optional<std::string>("identityUnavailableReason");
  return d;
}

Json ReasoningWrapUpObservation::toJson() const {
  return JsonObjectWriter().set("budgetTokens", budgetTokens).set("message", message).set("fired", fired).take();
}

ReasoningWrapUpObservation ReasoningWrapUpObservation::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader r(json, path);
  // The values fill the struct by position, so their order must follow the member declarations.
  // fired is read back as recorded, not worked out again from the message.
  return {r.required<std::int64_t>("budgetTokens"), r.required<std::string>("message"), r.required<bool>("fired")};
}

bool ReasoningWrapUpObservation::didFire(const std::optional<std::string>& reasoning, const std::string& message) {
  // Absent reasoning is treated as empty text, which cannot end with a non-empty message. Both
  // views point into the caller's strings, which outlive this call.
  const auto r = trimmedBlank(reasoning ? std::string_view(*reasoning) : std::string_view());
  const auto m = trimmedBlank(message);
  // Every text ends with the empty text, so without the first test a blank message would always
  // count as fired. With the message "\n\nStop now.\n", reasoning that ends in "Stop now." fires,
  // but "Stop now. But wait" does not.
  return !m.empty() && r.ends_with(m);
}

std::string LlamaAttemptFailureLabels::transportOutcome(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so the null case is answered before the try.
  if (!error) return "client-error-no-response";
  try {
    // An exception_ptr gives no direct access to its type, so the error is thrown again and sorted
    // by the handlers. The last handler catches whatever is left, so the rethrown error does not
    // leave this function.
    std::rethrow_exception(error);
  } catch (const LlamaServerClientError& e) {
    switch (e.kind()) {
      case LlamaServerClientError::Kind::http: return "http-response";
      case LlamaServerClientError::Kind::decode: return "decode-failure";
      case LlamaServerClientError::Kind::unreachable: return "unreachable-no-response";
      case LlamaServerClientError::Kind::timeout: return "timeout-no-response";
      case LlamaServerClientError::Kind::transport: return "transport-no-response";
      // Kinds not named above share the label of unknown exceptions, so a new kind falls here
      // until it gets a case of its own.
      default: return "client-error-no-response";
    }
  } catch (const CancelledError&) {
    return "cancelled-no-response";
  } catch (...) {
    return "client-error-no-response";
  }
}

std::optional<std::string> LlamaAttemptFailureLabels::rawResponseBody(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const LlamaServerClientError& e) {
    if (e.kind() == LlamaServerClientError::Kind::http) return e.text();
    // In a decode failure, "not HTTP" is a marker and not something the server sent, so it must
    // not be recorded as a body. The comparison is exact and depends on the wording used where the
    // error is raised.
    if (e.kind() == LlamaServerClientError::Kind::decode && e.text() != "not HTTP") return e.text();
  } catch (...) {
  }
  // Reached for the other kinds, for the marker and, through the empty handler, for unrelated
  // exceptions: none of them carries a body to record.
  return std::nullopt;
}

}  // namespace dedava
