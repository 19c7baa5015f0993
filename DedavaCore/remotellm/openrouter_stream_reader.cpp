/*
 * Turns the raw bytes of a streamed answer into a checked result. Bytes passed to feed collect
 * into lines, data lines into a pending event, and an empty line dispatches that event into the
 * accumulator. After the last byte finish flushes what is left, and accumulator then gives a
 * snapshot with its digest. Errors the service reports inside the stream are only recorded while
 * reading; verify raises them, or returns the answer once its checks pass.
 */
#include "remotellm/openrouter_stream_reader.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"
#include "llmserving/llama_server_client.h"
#include "remotellm/openrouter_refusal.h"

#include <charconv>

namespace dedava {

namespace {

// Lines without this exact prefix are hashed and then ignored, so they neither add to an event nor
// count as a sign of life.
constexpr std::string_view dataPrefix = "data:";

OpenRouterError passedCap(std::string_view what, std::size_t capBytes) {
  return OpenRouterError::malformedStream(std::string(what) + " passed " +
                                          formatInteger(static_cast<std::int64_t>(capBytes)) + " bytes");
}

// A missing member, a null and a value of another type all give none, so a delta with "content":
// null is read as no text instead of failing.
std::optional<std::string> stringMember(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

const Json* member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// The code may come as a number or as a string such as "429". The message is set in every case,
// because verify takes its presence as the sign of an error.
void foldError(const Json& error, StreamAccumulator& into) {
  into.errorCode = LlamaServerClient::count(member(error, "code"));
  if (!into.errorCode) {
    if (auto code = stringMember(error, "code")) into.errorCode = parseInteger(*code);
  }
  into.errorMessage = stringMember(error, "message").value_or("no message");
}

void foldChoice(const Json& choice, StreamAccumulator& into) {
  if (const Json* delta = member(choice, "delta"); delta != nullptr && delta->is_object()) {
    const std::string content = stringMember(*delta, "content").value_or("");
    const std::string reasoning = stringMember(*delta, "reasoning").value_or("");
    into.content += content;
    into.reasoning += reasoning;
    // Counts deltas that carry text, not tokens: one with both content and reasoning adds 1, one
    // with neither adds 0.
    if (!content.empty() || !reasoning.empty()) ++into.textEvents;
  }
  // A null or missing finish_reason leaves an earlier one in place.
  if (auto finish = stringMember(choice, "finish_reason")) into.finishReason = std::move(*finish);
}

// The figures replace earlier ones and are not summed. A later usage object that lacks a field
// also clears that field.
void foldUsage(const Json& usage, StreamAccumulator& into) {
  into.promptTokens = LlamaServerClient::count(member(usage, "prompt_tokens"));
  into.completionTokens = LlamaServerClient::count(member(usage, "completion_tokens"));
  const Json* cost = member(usage, "cost");
  into.costUSD = cost != nullptr && cost->is_number() ? std::optional<double>(cost->get<double>()) : std::nullopt;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return unicode_text::lowercased(a) == unicode_text::lowercased(b);
}

// The first served value that differs from the pinned one, else the first.
std::optional<std::string> servedValue(const std::vector<std::string>& served, const std::string& pinned) {
  for (const std::string& value : served) {
    if (!equalIgnoringCase(value, pinned)) return value;
  }
  if (served.empty()) return std::nullopt;
  // Reached when every value matches, for instance the model's when only the provider differs, so
  // the mismatch error can still name both.
  return served.front();
}

bool allMatch(const std::vector<std::string>& served, const std::string& pinned) {
  // A stream that never named its model or provider counts as a mismatch, not as a match by
  // default.
  if (served.empty()) return false;
  for (const std::string& value : served) {
    if (!equalIgnoringCase(value, pinned)) return false;
  }
  return true;
}

void logPromptTokenDifference(std::optional<std::int64_t> reported, std::int64_t counted) {
  // An absent count never equals a number, so it is logged too, as "missing". With 105 reported
  // and 100 counted the line ends in a difference of 5.
  if (reported == counted) return;
  std::string line = "OpenRouterClient: reported prompt_tokens " +
                     (reported ? std::to_string(*reported) : std::string("missing")) +
                     " differs from the pinned-tokenizer count " + std::to_string(counted);
  if (reported) {
    line += " (reported \u2212 counted " + std::to_string(*reported - counted) + ")";
  }
  CoreLog::info(line + "; the answer is kept and the request was budgeted on the local count");
}

// Needs errorMessage to be set. A code from 400 to 599 is put back into an error body, so that it
// is classified like a refusal that came as an HTTP status; another code, or none, becomes
// providerFailed.
[[noreturn]] void throwInStreamError(const StreamAccumulator& stream, std::string_view key) {
  Json error = Json::object();
  error["code"] = stream.errorCode ? Json(*stream.errorCode) : Json(nullptr);
  error["message"] = *stream.errorMessage;
  Json body = Json::object();
  body["error"] = std::move(error);
  if (stream.errorCode && *stream.errorCode >= 400 && *stream.errorCode <= 599) {
    throw OpenRouterRefusal::statusError(*stream.errorCode, body.dump(), key);
  }
  throw OpenRouterError::providerFailed(stream.errorCode, *stream.errorMessage);
}

}  // namespace

// Covers the strings that verify can put into its exceptions, so it has to run before verify.
StreamAccumulator StreamAccumulator::scrubbed(std::string_view key) const {
  StreamAccumulator copy = *this;
  for (std::string& value : copy.models) value = OpenRouterRefusal::scrubbed(value, key);
  for (std::string& value : copy.providers) value = OpenRouterRefusal::scrubbed(value, key);
  if (copy.finishReason) copy.finishReason = OpenRouterRefusal::scrubbed(*copy.finishReason, key);
  if (copy.errorMessage) copy.errorMessage = OpenRouterRefusal::scrubbed(*copy.errorMessage, key);
  return copy;
}

// A missing finish reason becomes "" and a missing completion count 0; verify refuses both gaps
// before calling this. The locally counted prompt tokens stay unset here.
StreamedAnswer StreamAccumulator::partial() const {
  StreamedAnswer answer;
  answer.content = content;
  if (!reasoning.empty()) answer.reasoning = reasoning;
  answer.finishReason = finishReason.value_or("");
  answer.promptTokens = promptTokens;
  answer.completionTokens = completionTokens.value_or(0);
  if (!models.empty()) answer.model = models.front();
  if (!providers.empty()) answer.provider = providers.front();
  answer.costUSD = costUSD;
  answer.streamSHA256 = streamSHA256;
  return answer;
}

OpenRouterStreamReader::OpenRouterStreamReader(Hooks hooks)
    : hooks_(std::move(hooks)), hasher_(std::make_unique<Sha256>()) {}

OpenRouterStreamReader::~OpenRouterStreamReader() = default;

bool OpenRouterStreamReader::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    if (stopped_) return false;
    if (byte == '\r') {
      // CR ends the line at once and the flag swallows an LF right after it. As a member, the flag
      // also works when CR and LF arrive in separate calls; otherwise that LF would count as an
      // empty line and dispatch the event too early.
      previousWasCarriageReturn_ = true;
      stopped_ = endLine();
    } else if (byte == '\n') {
      if (!previousWasCarriageReturn_) stopped_ = endLine();
      previousWasCarriageReturn_ = false;
    } else {
      previousWasCarriageReturn_ = false;
      // Tested before the byte is added, so a line of exactly maxLineBytes passes and the next
      // byte is refused.
      if (lineBuffer_.size() >= maxLineBytes) {
        throw passedCap("a line of the stream", maxLineBytes);
      }
      lineBuffer_.push_back(byte);
    }
  }
  return !stopped_;
}

void OpenRouterStreamReader::finish() {
  if (stopped_) return;
  if (std::string_view(lineBuffer_).starts_with(dataPrefix)) takeDataLine(replacingInvalidUtf8(lineBuffer_));
  lineBuffer_.clear();
  // Set before the dispatch, so the reader stays closed even if that last event throws, and a
  // second finish does nothing.
  stopped_ = true;
  dispatch();
}

StreamAccumulator OpenRouterStreamReader::accumulator() const {
  StreamAccumulator copy = accumulator_;
  // The digest goes into the copy only; the reader's own accumulator keeps an empty streamSHA256,
  // and reading can go on.
  copy.streamSHA256 = hexString(hasher_->current());
  return copy;
}

bool OpenRouterStreamReader::endLine() {
  // Invalid UTF-8 is replaced per whole line, so a character split between two feed calls is
  // joined first.
  const std::string line = replacingInvalidUtf8(lineBuffer_);
  lineBuffer_.clear();
  // The digest covers the repaired line plus "\n" whatever ended it, so it is not a hash of the
  // raw body: CR LF and LF endings give the same value.
  hasher_->update(line);
  hasher_->update(std::string_view("\n"));
  if (line.empty()) return dispatch();
  if (std::string_view(line).starts_with(dataPrefix)) {
    if (hooks_.onDataLine) hooks_.onDataLine();
    takeDataLine(line);
  }
  return false;
}

void OpenRouterStreamReader::takeDataLine(std::string_view line) {
  std::string_view payload = line.substr(dataPrefix.size());
  // Just one space belongs to the prefix; further ones stay in the payload.
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  // The extra 1 stands for the line break that dispatch puts between payloads. It also makes empty
  // data lines count towards the cap, which bounds their number.
  pendingBytes_ += payload.size() + 1;
  if (pendingBytes_ > maxEventBytes) {
    throw passedCap("an event of the stream", maxEventBytes);
  }
  pendingData_.emplace_back(payload);
}

// Returns true only for "[DONE]", which stops the reader. An empty line with no data pending does
// nothing.
bool OpenRouterStreamReader::dispatch() {
  if (pendingData_.empty()) return false;
  std::string text;
  for (std::size_t i = 0; i < pendingData_.size(); ++i) {
    if (i > 0) text += '\n';
    text += pendingData_[i];
  }
  // Cleared before parsing, so an event that throws leaves no data behind for the next one.
  pendingData_.clear();
  pendingBytes_ = 0;
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  if (text == "[DONE]") {
    accumulator_.sawDone = true;
    return true;
  }
  const std::int64_t before = accumulator_.textEvents;
  accumulate(text, accumulator_);
  // Checked after folding, so when this throws the accumulator already holds the text that went
  // past the cap, and onText is not called for it.
  if (accumulator_.content.size() + accumulator_.reasoning.size() > maxAnswerBytes) {
    throw passedCap("the answer", maxAnswerBytes);
  }
  if (accumulator_.textEvents != before && hooks_.onText) hooks_.onText(accumulator_.textEvents);
  return false;
}

// One event may carry several of these parts, each optional. An error is stored rather than
// thrown, so usage and cost sent after it are still collected.
void OpenRouterStreamReader::accumulate(std::string_view data, StreamAccumulator& into) {
  Json event;
  try {
    event = parseJson(data, JsonPath("event"));
  } catch (const std::exception&) {
    throw OpenRouterError::malformedStream("an event was not a JSON object");
  }
  if (!event.is_object()) throw OpenRouterError::malformedStream("an event was not a JSON object");
  // Each event's name is kept, so a model or provider that changes in mid-stream is noticed by
  // verify.
  if (auto model = stringMember(event, "model")) into.models.push_back(std::move(*model));
  if (auto provider = stringMember(event, "provider")) into.providers.push_back(std::move(*provider));
  if (const Json* error = member(event, "error"); error != nullptr && error->is_object()) foldError(*error, into);
  // An empty choices array is accepted, so an event with nothing but usage passes. Only the first
  // choice is read.
  if (const Json* choices = member(event, "choices");
      choices != nullptr && choices->is_array() && !choices->empty() && choices->front().is_object()) {
    foldChoice(choices->front(), into);
  }
  if (const Json* usage = member(event, "usage"); usage != nullptr && usage->is_object()) foldUsage(*usage, into);
}

StreamedAnswer OpenRouterStreamReader::verify(const StreamAccumulator& stream, std::int64_t predictedPromptTokens,
                                              std::string_view key, const AuditedRemoteModel& model) {
  // Comes first because a stream broken off by an error may also lack a finish reason, and the
  // service's own error says more than streamEndedEarly.
  if (stream.errorMessage) throwInStreamError(stream, key);
  // The finish reason decides, not "[DONE]": a stream that has the reason but no "[DONE]" still
  // passes.
  if (!stream.finishReason) {
    throw OpenRouterError::streamEndedEarly(stream.sawDone ? "no finish reason" : "the stream stopped");
  }
  if (!allMatch(stream.models, model.apiModel) || !allMatch(stream.providers, model.provider)) {
    throw OpenRouterError::servedIdentityMismatch(model.apiModel, model.provider,
                                                  servedValue(stream.models, model.apiModel),
                                                  servedValue(stream.providers, model.provider));
  }
  logPromptTokenDifference(stream.promptTokens, predictedPromptTokens);
  if (!stream.completionTokens) throw OpenRouterError::malformedStream("no completion token count");
  if (*stream.finishReason == "error") throw OpenRouterError::providerFailed(std::nullopt, "");
  // An answer cut off at the token limit, "length", is returned like a complete one, so callers
  // must look at finishReason to tell them apart.
  if (*stream.finishReason != "stop" && *stream.finishReason != "length") {
    throw OpenRouterError::unexpectedFinish(*stream.finishReason);
  }
  StreamedAnswer answer = stream.partial();
  answer.countedPromptTokens = predictedPromptTokens;
  return answer;
}

LLMStreamProgress::Reading OpenRouterStreamReader::progressReading(const std::optional<ListPrice>& price,
                                                                   std::int64_t predictedPromptTokens,
                                                                   std::int64_t tokens) {
  LLMStreamProgress::Reading reading;
  reading.tokens = tokens;
  if (price) {
    // Text events stand in for completion tokens, so this is an estimate: at 0.000001 and 0.000002
    // dollars per token, 1000 prompt tokens and 500 events give 0.001 + 0.001 = 0.002.
    reading.estimatedUSD = price->prompt * static_cast<double>(predictedPromptTokens) +
                           price->completion * static_cast<double>(tokens);
  }
  return reading;
}

}  // namespace dedava
