/*
 * Turns one logical completion request into the JSON bytes that are sent and hashed, together with
 * a seed that can be computed again later. LlamaSeededRequestEncoder::encoded drives the path: it
 * derives the attempt's seed, lets requestBody assemble the body, then dumps and hashes the
 * result. A schema is rendered to text in its declared key order and travels inside the last user
 * message, not in a body field of its own. The request fingerprint is a separate calculation, and
 * the encoder reads it from requestFingerprint instead of computing it.
 */
#include "llmserving/llama_request_encoding.h"

#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "llmserving/llama_client_error.h"
#include "foundation/utf8_text.h"
#include "foundation/core_log.h"

#include <cmath>
#include <limits>
#include <regex>

namespace dedava {

// ---- ordered values ----------------------------------------------------------

LlamaOrderedValue LlamaOrderedValue::object(std::vector<std::pair<std::string, LlamaOrderedValue>> members) {
  // keys_ and children_ run in parallel: entry i of one belongs to entry i of the other, and
  // render and firstUnrenderableValue index both with the same i. A repeated key is kept twice.
  LlamaOrderedValue v(Kind::object);
  for (auto& [key, value] : members) {
    v.keys_.push_back(std::move(key));
    v.children_.push_back(std::move(value));
  }
  return v;
}
LlamaOrderedValue LlamaOrderedValue::array(std::vector<LlamaOrderedValue> elements) {
  LlamaOrderedValue v(Kind::array);
  v.children_ = std::move(elements);
  return v;
}
LlamaOrderedValue LlamaOrderedValue::string(std::string text) {
  LlamaOrderedValue v(Kind::string);
  v.text_ = std::move(text);
  return v;
}
LlamaOrderedValue LlamaOrderedValue::integer(std::int64_t value) {
  LlamaOrderedValue v(Kind::integer);
  v.integer_ = value;
  return v;
}
LlamaOrderedValue LlamaOrderedValue::number(double value) {
  LlamaOrderedValue v(Kind::number);
  v.number_ = value;
  return v;
}
LlamaOrderedValue LlamaOrderedValue::boolean(bool value) {
  LlamaOrderedValue v(Kind::boolean);
  v.boolean_ = value;
  return v;
}
LlamaOrderedValue LlamaOrderedValue::null() { return LlamaOrderedValue(Kind::null); }

LlamaOrderedValue LlamaOrderedValue::typed(std::string name) { return object({{"type", string(std::move(name))}}); }

LlamaOrderedValue LlamaOrderedValue::closedObject(std::vector<std::pair<std::string, LlamaOrderedValue>> properties) {
  // The names are copied before the properties are moved below, because a moved-from vector can no
  // longer be relied on for them. Each property becomes required: a single "a" made with
  // typed("string") gives
  // {"type":"object","properties":{"a":{"type":"string"}},"required":["a"],"additionalProperties":false}.
  std::vector<LlamaOrderedValue> required;
  for (const auto& property : properties) required.push_back(string(property.first));
  return object({
      {"type", string("object")},
      {"properties", object(std::move(properties))},
      {"required", array(std::move(required))},
      {"additionalProperties", boolean(false)},
  });
}

// Bytes are read as unsigned, so a UTF-8 byte such as 0xC3 is not mistaken for a control
// character. The text is not checked for valid UTF-8 here.
std::string LlamaOrderedValue::escaped(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0x0f]);
        } else {
          out.push_back(static_cast<char>(c));  // multi-byte scalars are copied byte by byte
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Non-finite values are answered before formatPolicyDouble is reached. The same words appear in
// the message of firstUnrenderableValue.
std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return formatPolicyDouble(value);
}

}  // namespace

// The whole recursion appends to one buffer, so nested values do not each build and copy their own
// text. Integers have their own kind and are never rounded through a double.
void LlamaOrderedValue::render(std::string& out) const {
  switch (kind_) {
    case Kind::object:
      out += '{';
      for (std::size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) out += ',';
        out += escaped(keys_[i]);
        out += ':';
        children_[i].render(out);
      }
      out += '}';
      return;
    case Kind::array:
      out += '[';
      for (std::size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) out += ',';
        children_[i].render(out);
      }
      out += ']';
      return;
    case Kind::string: out += escaped(text_); return;
    case Kind::integer: out += formatInteger(integer_); return;
    case Kind::number: out += numberText(number_); return;
    case Kind::boolean: out += boolean_ ? "true" : "false"; return;
    case Kind::null: out += "null"; return;
  }
}

std::string LlamaOrderedValue::rendered() const {
  std::string out;
  render(out);
  return out;
}

std::optional<std::string> LlamaOrderedValue::firstUnrenderableValue(const std::string& path) const {
  switch (kind_) {
    case Kind::object:
      for (std::size_t i = 0; i < children_.size(); ++i) {
        // A dot goes only between two names: a root member is "score", a nested one
        // "properties.score", and element 2 of an array "enum[2]".
        auto hit = children_[i].firstUnrenderableValue(path.empty() ? keys_[i] : path + "." + keys_[i]);
        if (hit) return hit;
      }
      return std::nullopt;
    case Kind::array:
      for (std::size_t i = 0; i < children_.size(); ++i) {
        auto hit = children_[i].firstUnrenderableValue(path + "[" + std::to_string(i) + "]");
        if (hit) return hit;
      }
      return std::nullopt;
    case Kind::number:
      if (std::isfinite(number_)) return std::nullopt;
      return (path.empty() ? std::string("the schema root") : path) + " is " + numberText(number_) +
             " — JSON has no infinity or NaN";
    default: return std::nullopt;
  }
}

LlamaJSONSchema LlamaJSONSchema::ordered(const OrderedValue& value) {
  // A non-finite number does not throw here. The problem is stored beside the payload, and
  // messagesWithInBandSchema throws once the schema is about to be used.
  return LlamaJSONSchema{value.rendered(), value.firstUnrenderableValue()};
}

// ---- request body ------------------------------------------------------------


std::vector<LlamaMessage> LlamaRequestEncoding::messagesWithInBandSchema(
    const std::vector<LlamaMessage>& messages, const std::optional<LlamaJSONSchema>& jsonSchema) {
  if (!jsonSchema) return messages;
  // Tested before the search for a user turn, so a schema that fails on both counts is reported as
  // unrenderable.
  if (jsonSchema->unrenderableValue) throw LlamaServerClientError::schemaUnrenderable(*jsonSchema->unrenderableValue);
  std::vector<LlamaMessage> result = messages;
  // The search runs from the end. In user, assistant, user, assistant the third message receives
  // the contract and the final assistant message stays as it was. The edit is made on a copy, so
  // the caller's messages keep their text.
  for (auto it = result.rbegin(); it != result.rend(); ++it) {
    if (it->role == "user") {
      it->content += "\n\n";
      it->content += inBandContractHeader;
      it->content += replacingInvalidUtf8(jsonSchema->payload);
      return result;
    }
  }
  throw LlamaServerClientError::schemaWithoutUserTurn();
}

std::optional<Json> LlamaRequestEncoding::chatTemplateKwargs(const LlamaServerClientConfig& config,
                                                             bool enableThinking) {
  Json kwargs = Json::object();
  if (config.sendThinkingKwarg) kwargs["enable_thinking"] = enableThinking;
  if (config.sampling.templateReasoningEffort) kwargs["reasoning_effort"] = *config.sampling.templateReasoningEffort;
  // An empty object is turned into no value, so requestBody leaves the key out entirely.
  if (kwargs.empty()) return std::nullopt;
  return kwargs;
}

std::int64_t LlamaRequestEncoding::wireMaxTokens(const ModelSamplingProfile& sampling, std::int64_t maxTokens,
                                                 bool enableThinking) {
  // With maxTokens 1000 and an allowance of 200, thinking on sends 1000 and thinking off sends
  // 1200.
  if (enableThinking) return maxTokens;
  std::int64_t sum = 0;
  // Signed overflow is undefined in C++, so the addition is checked before its result is used.
  if (__builtin_add_overflow(maxTokens, sampling.reasoningLeakAllowanceTokens, &sum)) {
    throw LlamaRequestEncodingError(
        "The request asks for " + formatInteger(maxTokens) + " answer tokens, which with the model's reasoning "
        "allowance of " + formatInteger(sampling.reasoningLeakAllowanceTokens) +
        " tokens does not fit a 64-bit count. Nothing was sent; ask for a smaller answer budget.");
  }
  return sum;
}

Json LlamaRequestEncoding::requestBody(const LlamaServerClientConfig& config,
                                       const std::vector<LlamaMessage>& messages, std::int64_t maxTokens,
                                       const std::optional<LlamaJSONSchema>& jsonSchema, bool enableThinking,
                                       std::optional<std::int64_t> samplingSeed) {
  // Runs first, so a schema error is thrown before any of the body is assembled.
  const auto carried = messagesWithInBandSchema(messages, jsonSchema);
  const auto& sampling = config.sampling;
  Json body = Json::object();
  body["model"] = config.modelName;
  Json list = Json::array();
  for (const auto& message : carried) list.push_back(Json{{"role", message.role}, {"content", message.content}});
  body["messages"] = std::move(list);
  body["max_tokens"] = wireMaxTokens(sampling, maxTokens, enableThinking);
  body["stream"] = false;
  body["cache_prompt"] = true;
  body["temperature"] = sampling.temperature;
  body["top_k"] = sampling.topK;
  body["top_p"] = sampling.topP;
  body["min_p"] = sampling.minP;
  body["repeat_penalty"] = sampling.repeatPenalty;
  // A zero presence penalty is left out, whereas the sampling values above are written even when
  // they are zero.
  if (sampling.presencePenalty != 0) body["presence_penalty"] = sampling.presencePenalty;
  if (auto kwargs = chatTemplateKwargs(config, enableThinking)) body["chat_template_kwargs"] = std::move(*kwargs);
  // The reasoning budget and the token bans below exclude each other: the first needs thinking on,
  // the second needs it off.
  if (enableThinking && sampling.reasoningWrapUp) {
    body["reasoning_budget_tokens"] = sampling.reasoningWrapUp->budgetTokens;
    body["reasoning_budget_message"] = sampling.reasoningWrapUp->message;
  }
  if (!enableThinking && !sampling.thinkingOffBannedTokenIDs.empty()) {
    Json bias = Json::array();
    // Each entry is a pair such as [42,false]. The llama.cpp server reads false in place of a
    // numeric bias as a ban on that token.
    for (auto id : sampling.thinkingOffBannedTokenIDs) bias.push_back(Json::array({id, false}));
    body["logit_bias"] = std::move(bias);
  }
  // Without a seed the key is absent, not null, and the choice is left to the server.
  if (samplingSeed) body["seed"] = *samplingSeed;
  return body;
}

// ---- fingerprint and seeds ---------------------------------------------------

std::uint64_t LlamaRequestEncoding::stableFingerprint(const std::vector<std::string>& parts) {
  constexpr std::uint64_t prime = 1099511628211ull;
  std::uint64_t hash = 14695981039346656037ull;
  // The order is xor first, then multiply, which is what makes this FNV-1a and not FNV-1. The
  // product wraps modulo 2^64, as unsigned arithmetic allows.
  auto feed = [&](std::uint8_t byte) { hash = (hash ^ byte) * prime; };
  for (const auto& part : parts) {
    auto length = static_cast<std::uint64_t>(part.size());
    // The length marks where a part ends, so {"ab","c"} and {"a","bc"} hash differently. Length 2
    // is fed as the byte 2 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) feed(static_cast<std::uint8_t>(length >> (8 * i)));
    for (unsigned char c : part) feed(c);
  }
  return hash;
}

namespace {

const std::regex& seedUUIDPattern() {
  // Compiled once, on first use, since building a regex is costly; initialization of a local
  // static is thread-safe. The word boundaries leave a UUID alone when a letter or digit touches
  // it.
  static const std::regex pattern(
      R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\b)",
      std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
  return pattern;
}

// All UUIDs become the same marker, so two different ones in a text can no longer be told apart.
std::string maskedUUIDs(const std::string& text) { return std::regex_replace(text, seedUUIDPattern(), "<uuid>"); }

}  // namespace

std::uint64_t LlamaRequestEncoding::deterministicTextRequestFingerprint(
    const std::vector<LlamaMessage>& messages, std::int64_t maxTokens,
    const std::optional<LlamaJSONSchema>& jsonSchema, bool enableThinking) {
  // The order and the fixed texts are part of the hash input, so changing either changes the seeds
  // derived from it. The flag uses the count constructor because a "\x00" literal would convert to
  // an empty string.
  std::vector<std::string> parts{"dedava-text-seed-v1", formatInteger(maxTokens),
                                 std::string(1, enableThinking ? '\x01' : '\x00'), "server-default"};
  for (const auto& message : messages) {
    parts.push_back(maskedUUIDs(message.role));
    parts.push_back(maskedUUIDs(message.content));
  }
  if (jsonSchema) {
    std::string canonical;
    try {
      // Parsing and dumping also drops differences in whitespace. A payload that does not parse is
      // hashed as it stands, so this step does not fail the request.
      canonical = Json::parse(jsonSchema->payload).dump();  // object keys come out sorted
    } catch (const std::exception&) {
      canonical = jsonSchema->payload;
    }
    parts.push_back(std::move(canonical));
  }
  return stableFingerprint(parts);
}

std::string LlamaRequestEncoding::fingerprintHex(std::uint64_t fingerprint) {
  static constexpr char digits[] = "0123456789abcdef";
  // The loop below would yield an empty text for zero.
  if (fingerprint == 0) return "0";
  std::string text;
  // Digits come out lowest first and are inserted at the front: 42 gives "a", then "2a".
  for (; fingerprint != 0; fingerprint >>= 4) text.insert(text.begin(), digits[fingerprint & 0x0f]);
  return text;
}

std::int64_t LlamaRequestEncoding::scheduledSeed(std::uint64_t fingerprint, std::int64_t baseSeed,
                                                 std::int64_t drawGeneration, std::int64_t attemptIndex) {
  constexpr std::uint64_t M = 4294967295ull;
  // A negative base seed wraps to its unsigned form: -1 becomes 2^64 - 1, a multiple of M, and
  // therefore adds 0.
  const auto S = static_cast<std::uint64_t>(baseSeed);
  const auto G = static_cast<std::uint64_t>(std::max<std::int64_t>(drawGeneration, 0));
  const auto A = static_cast<std::uint64_t>(std::max<std::int64_t>(attemptIndex, 0));
  // Each term is reduced first so the sum stays far inside 64 bits.
  const std::uint64_t base = ((fingerprint % M) + (A % M) + (3 * (G % M)) % M) % M;
  std::uint64_t seed = base + (S % M);
  // Both operands are below M, so their sum is below 2M and one subtraction is enough. Successive
  // attempts differ by 1 and successive generations by 3, so generation 1, attempt 0 draws the
  // same seed as generation 0, attempt 3.
  if (seed >= M) seed -= M;
  return static_cast<std::int64_t>(seed);
}

std::optional<std::int64_t> LlamaSeededRequestEncoder::attemptSeed(std::int64_t attemptIndex) const {
  // Both values are needed: the fingerprint ties the seed to the content, and the configured seed
  // shifts it.
  if (!resolvedConfig.deterministicSeed || !requestFingerprint) return std::nullopt;
  return LlamaRequestEncoding::scheduledSeed(*requestFingerprint, *resolvedConfig.deterministicSeed, drawGeneration,
                                             attemptIndex);
}

LlamaEncodedRequest LlamaSeededRequestEncoder::encoded(std::int64_t attemptIndex, bool logsDerivation) const {
  const auto seed = attemptSeed(attemptIndex);
  const Json body = LlamaRequestEncoding::requestBody(resolvedConfig, request.messages, request.maxTokens,
                                                     request.jsonSchema, request.enableThinking, seed);
  LlamaEncodedRequest result;
  result.data = dumpJsonCompact(body);
  // The digest is taken over the dumped bytes, not over the Json value, so it describes exactly
  // what data holds.
  result.sha256 = hexString(Sha256::of(result.data));
  result.wireMaxTokens =
      LlamaRequestEncoding::wireMaxTokens(resolvedConfig.sampling, request.maxTokens, request.enableThinking);
  if (logsDerivation && seed && requestFingerprint) {
    // The logged attempt counts from 1, while the seed is computed from the index that starts at
    // 0. Here max_tokens is the caller's budget without the allowance.
    CoreLog::info("LlamaServerClient: deterministic text request derivation=" +
                  std::string(LlamaRequestEncoding::deterministicSeedDerivation) +
                  " fingerprint=" + LlamaRequestEncoding::fingerprintHex(*requestFingerprint) +
                  " wire_fingerprint=" +
                  LlamaRequestEncoding::fingerprintHex(LlamaRequestEncoding::stableFingerprint({result.data})) +
                  " generation=" + formatInteger(drawGeneration) + " attempt=" + formatInteger(attemptIndex + 1) +
                  " seed=" + formatInteger(*seed) + " messages=" + formatInteger(
                      static_cast<std::int64_t>(request.messages.size())) +
                  " max_tokens=" + formatInteger(request.maxTokens) +
                  " schema=" + (request.jsonSchema ? "true" : "false") +
                  " thinking=" + (request.enableThinking ? "true" : "false"));
  }
  return result;
}

}  // namespace dedava
