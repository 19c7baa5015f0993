/*
 * Parses the body of a chat-completions request into samples, prompt and options.
 * read_completion_request checks the top-level options first, then user_content picks the message
 * and read_parts walks its parts, handing the audio part to read_audio for decoding. A failed
 * check throws RequestError with a message saying what was wrong, so a caller gets either a filled
 * request or an exception. The helpers pass references into the parsed document instead of copies,
 * so that document has to outlive them.
 */
#include "server/completion_request.h"

#include "server/wav_audio.h"
#include "text/base64.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace murmo_speech::server {

namespace {

using Json = nlohmann::json;

// Null means the key is absent. A key holding a JSON null still gives a pointer, so callers check
// the type themselves. The pointer is into the object and lasts only as long as it does.
const Json* member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const Json& required(const Json& object, const char* name, const char* where) {
  const Json* value = member(object, name);
  if (value == nullptr) throw RequestError(std::string(where) + " has no \"" + name + "\"");
  return *value;
}

// The type is checked first because get_ref would throw the library's own exception on a mismatch.
// The second argument names the field in the message.
const std::string& string_of(const Json& value, const std::string& what) {
  if (!value.is_string()) throw RequestError(what + " must be a string");
  return value.get_ref<const std::string&>();
}

// The last user message: its content parts.
const Json& user_content(const Json& body) {
  const Json& messages = required(body, "messages", "the request");
  if (!messages.is_array() || messages.empty()) throw RequestError("\"messages\" must be a non-empty array");
  const Json* found = nullptr;
  // The loop runs to the end, so a later user message replaces an earlier one: with user,
  // assistant, user the third is taken. A message after the match must still be an object, while
  // one with a missing or non-string role is just passed over.
  for (const Json& message : messages) {
    if (!message.is_object()) throw RequestError("every message must be an object");
    const Json* role = member(message, "role");
    if (role != nullptr && role->is_string() && role->get_ref<const std::string&>() == "user") found = &message;
  }
  if (found == nullptr) throw RequestError("the request has no message with the role \"user\"");
  const Json& content = required(*found, "content", "the user message");
  if (!content.is_array()) throw RequestError("the user message's \"content\" must be an array of parts");
  return content;
}

void read_audio(const Json& part, CompletionRequest& request) {
  const Json& audio = required(part, "input_audio", "the \"input_audio\" part");
  if (!audio.is_object()) throw RequestError("\"input_audio\" must be an object");
  // The format may be left out, but if present it must be exactly "wav"; a null is refused as not
  // being a string.
  if (const Json* format = member(audio, "format")) {
    if (string_of(*format, "\"input_audio\".\"format\"") != "wav")
      throw RequestError("\"input_audio\".\"format\" must be \"wav\"");
  }
  const std::string& data = string_of(required(audio, "data", "\"input_audio\""), "\"input_audio\".\"data\"");
  const std::optional<std::string> bytes = decode_base64(data);
  if (!bytes) throw RequestError("\"input_audio\".\"data\" is not standard base64");
  try {
    WavAudio wav = read_wav(*bytes);
    request.samples = std::move(wav.samples);
    request.sample_rate = wav.sample_rate;
  } catch (const WavError& error) {
    // Translated so that callers have one exception type to handle for bad input, with the WAV
    // reader's message kept.
    throw RequestError(error.what());
  }
}

// Parts may come in any order. The two flags enforce one audio part and at most one text part;
// without a text part the prompt keeps its default.
void read_parts(const Json& content, CompletionRequest& request) {
  bool have_audio = false;
  bool have_text = false;
  for (const Json& part : content) {
    if (!part.is_object()) throw RequestError("every content part must be an object");
    const std::string& type = string_of(required(part, "type", "a content part"), "a content part's \"type\"");
    if (type == "input_audio") {
      if (have_audio) throw RequestError("the request must carry exactly one \"input_audio\" part");
      read_audio(part, request);
      have_audio = true;
    } else if (type == "text") {
      if (have_text) throw RequestError("the request may carry at most one \"text\" part");
      request.prompt = string_of(required(part, "text", "the \"text\" part"), "the \"text\" part's \"text\"");
      have_text = true;
    } else {
      throw RequestError("unknown content part type \"" + type + "\"");
    }
  }
  // Only after the whole loop is it known that no audio part came.
  if (!have_audio) throw RequestError("the request must carry exactly one \"input_audio\" part");
}

}  // namespace

CompletionRequest read_completion_request(std::string_view body) {
  Json parsed;
  try {
    parsed = Json::parse(body);
  } catch (const Json::exception&) {
    // The parser's own exception is replaced, so its details do not reach the message.
    throw RequestError("the request body is not JSON");
  }
  if (!parsed.is_object()) throw RequestError("the request body must be a JSON object");
  CompletionRequest request;
  if (const Json* temperature = member(parsed, "temperature")) {
    if (!temperature->is_number()) throw RequestError("\"temperature\" must be a number");
    const double value = temperature->get<double>();
    if (!std::isfinite(value)) throw RequestError("\"temperature\" must be finite");
    request.temperature = static_cast<float>(value);
  }
  if (const Json* timestamps = member(parsed, "word_timestamps")) {
    if (!timestamps->is_boolean()) throw RequestError("\"word_timestamps\" must be true or false");
    request.word_timestamps = timestamps->get<bool>();
  }
  // A null seed counts as not given, whereas a null temperature or word_timestamps is refused by
  // its type check.
  if (const Json* seed = member(parsed, "seed"); seed != nullptr && !seed->is_null()) {
    // The test is on how the number is written: 7 passes, 7.0 is parsed as a floating-point value
    // and refused.
    if (!seed->is_number_integer()) throw RequestError("\"seed\" must be a whole number");
    request.seed = seed->get<std::int64_t>();
  }
  // Left until last, so a bad option is reported before any audio is decoded.
  read_parts(user_content(parsed), request);
  return request;
}

}  // namespace murmo_speech::server
