// The exact count and the completion exchange, and the parsing of answers.
#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "llmserving/llama_server_client.h"
#include "foundation/utf8_text.h"

#include <cmath>
#include <limits>

namespace dedava {

// The base class is initialised before facts_, so the status is read for the message before facts
// is moved from.
LlamaMalformedCompletionShape::LlamaMalformedCompletionShape(Facts facts)
    : std::runtime_error("llama-server answered HTTP " + formatInteger(facts.httpStatus) +
                         " without the members every completion must have (choices[0].message, "
                         "choices[0].finish_reason, usage.completion_tokens)."),
      facts_(std::move(facts)) {}

// Accepts any JSON number that is a whole value within std::int64_t: 12 and 12.0 give 12, while
// 12.5, a string or a missing member gives nothing. Negative numbers pass, so callers must test
// the sign where it matters.
std::optional<std::int64_t> LlamaServerClient::count(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    // A larger unsigned value would turn negative in the cast below.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  const double number = value->get<double>();
  // The largest std::int64_t has no exact double, but 2^63 does. Hence the upper test excludes the
  // bound itself, while -2^63 is still allowed.
  constexpr double twoTo63 = 9223372036854775808.0;
  if (!std::isfinite(number) || std::trunc(number) != number || number < -twoTo63 || number >= twoTo63) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

namespace {

// Accepts null and non-objects, so lookups can be chained without a check at each level. The
// pointer refers into the parsed document and lives only as long as it does.
const Json* member(const Json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> textMember(const Json* object, const char* name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

// Asks the server to count the encoded body and binds the number to that body's hash, token limit
// and the server's build and context size. authorizedPreflight later relies on these to detect a
// changed request or server.
LlamaExactInputCount LlamaServerClient::exactInputTokens(const TaskContext& task, const LlamaEncodedRequest& encoded) {
  const auto budget = serverBudgetIdentity(task);
  HttpResponse response;
  try {
    response = exchange(task, "POST", "v1/chat/completions/input_tokens", config_.timeoutSeconds, encoded.data);
  } catch (...) {
    const auto failure = std::current_exception();
    // Cancellation is separated first; otherwise a stopped task would look like an unavailable
    // counter.
    if (LlamaTransportFailure::isCancellation(failure)) throw CancelledError();
    throw LlamaExactPreflightError::counterUnavailable(config_.endpoint() + " — " +
                                                       LlamaTransportFailure::describe(failure));
  }
  if (response.status <= 0) throw LlamaExactPreflightError::counterUnavailable("not HTTP");
  const std::string bodyText = utf8OrBinaryMarker(response.body);
  if (response.status < 200 || response.status > 299) {
    throw LlamaExactPreflightError::counterUnavailable("HTTP " + formatInteger(response.status) + ": " + bodyText);
  }
  std::optional<std::int64_t> tokens;
  try {
    // A parse error is swallowed and leaves tokens empty, so broken JSON and a missing or unusable
    // number share the error below, which quotes the body.
    const Json answer = parseJson(response.body, JsonPath("input_tokens"));
    tokens = count(member(&answer, "input_tokens"));
  } catch (const std::exception&) {
  }
  if (!tokens || *tokens < 0) throw LlamaExactPreflightError::counterUnavailable("unusable response: " + bodyText);
  return LlamaExactInputCount{
      .inputTokens = *tokens,
      .wireMaxTokens = encoded.wireMaxTokens,
      .servedContextTokens = budget.contextTokens,
      .requestBodySHA256 = encoded.sha256,
      .counterIdentity = budget.build,
  };
}

// Sends the body once and parses a 2xx answer. Transport failures, other statuses and undecodable
// answers leave as exceptions, which executeAttempt reports.
LlamaRawCompletion LlamaServerClient::postCompletion(const TaskContext& task, const std::string& body,
                                                     bool retainRawResponseBody) {
  HttpResponse response;
  try {
    response = exchange(task, "POST", "v1/chat/completions", noTransportTimeoutSeconds, body);
  } catch (...) {
    // The failure is converted while it is still the current exception, then thrown in its new
    // form.
    std::rethrow_exception(LlamaTransportFailure::transportError(std::current_exception(), config_.endpoint()));
  }
  if (response.status <= 0) throw LlamaServerClientError::decode("not HTTP");
  if (response.status < 200 || response.status > 299) {
    // A body that is not valid UTF-8 is replaced by an empty string, so the error text stays
    // valid.
    throw LlamaServerClientError::http(response.status, isValidUtf8(response.body) ? response.body : std::string());
  }
  return parseCompletion(response.body, response.status, retainRawResponseBody);
}

// Separates two failures: data that is not JSON gives a decode error, while JSON lacking required
// members gives LlamaMalformedCompletionShape with whatever facts could still be read.
LlamaRawCompletion LlamaServerClient::parseCompletion(std::string_view data, std::int64_t httpStatus,
                                                      bool retainRawResponseBody) {
  const std::string bodyText = utf8OrBinaryMarker(data);
  Json root;
  try {
    root = parseJson(data, JsonPath("completion"));
  } catch (const std::exception&) {
    throw LlamaServerClientError::decode(bodyText);
  }
  const Json* rootObject = root.is_object() ? &root : nullptr;
  const Json* usage = member(rootObject, "usage");
  if (usage != nullptr && !usage->is_object()) usage = nullptr;
  // Hashes the bytes as received, not the text whose invalid UTF-8 has been replaced.
  const std::string sha256 = hexString(Sha256::of(data));
  const auto serverModel = textMember(rootObject, "model");
  const auto systemFingerprint = textMember(rootObject, "system_fingerprint");
  // Read before the shape check, so that even a malformed answer can have its prompt count
  // compared with the preflight.
  const auto promptTokens = count(member(usage, "prompt_tokens"));

  const Json* choices = member(rootObject, "choices");
  // One entry that is not an object makes the whole list unusable, although only the first choice
  // is read.
  const bool choicesUsable = choices != nullptr && choices->is_array() && !choices->empty() &&
                             std::all_of(choices->begin(), choices->end(), [](const Json& c) { return c.is_object(); });
  const Json* first = choicesUsable ? &(*choices)[0] : nullptr;
  const Json* message = member(first, "message");
  const auto finishReason = textMember(first, "finish_reason");
  const auto completionTokens = count(member(usage, "completion_tokens"));
  // A missing prompt count is not a shape error. It is passed on empty, and
  // requireServedPromptUsage refuses it.
  if (rootObject == nullptr || first == nullptr || message == nullptr || !message->is_object() || !finishReason ||
      !completionTokens) {
    throw LlamaMalformedCompletionShape({bodyText, promptTokens, sha256, httpStatus, serverModel, systemFingerprint});
  }
  LlamaRawCompletion raw;
  // Missing or null content becomes an empty string, which classify then treats as a blank answer
  // rather than a malformed one.
  raw.content = textMember(message, "content").value_or("");
  raw.reasoning = textMember(message, "reasoning_content");
  raw.finishReason = *finishReason;
  raw.promptTokens = promptTokens;
  raw.completionTokens = *completionTokens;
  raw.httpStatus = httpStatus;
  if (retainRawResponseBody) raw.rawResponseBody = replacingInvalidUtf8(data);
  raw.serverModel = serverModel;
  raw.systemFingerprint = systemFingerprint;
  raw.responseBodySHA256 = sha256;
  return raw;
}

}  // namespace dedava
