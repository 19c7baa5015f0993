// The exact bytes the local model server receives for one logical request:
// response schemas with their declared key order, the in-band schema contract,
// the request body, and the reproducible per-attempt sampling seed derived
// from the request's content.
#pragma once

#include "foundation/json_value.h"
#include "llmserving/llama_completing.h"
#include "llmserving/llama_server_client_config.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// A JSON value whose object members keep the order the caller declared (keys
// need not be unique). Used for response schemas: LlamaJSONSchema::OrderedValue.
class LlamaOrderedValue {
 public:
  enum class Kind { object, array, string, integer, number, boolean, null };

  static LlamaOrderedValue object(std::vector<std::pair<std::string, LlamaOrderedValue>> members);
  static LlamaOrderedValue array(std::vector<LlamaOrderedValue> elements);
  static LlamaOrderedValue string(std::string text);
  static LlamaOrderedValue integer(std::int64_t value);
  static LlamaOrderedValue number(double value);
  static LlamaOrderedValue boolean(bool value);
  static LlamaOrderedValue null();
  // {"type": name}
  static LlamaOrderedValue typed(std::string name);
  // {"type":"object","properties":{...},"required":[names...],"additionalProperties":false}
  static LlamaOrderedValue closedObject(std::vector<std::pair<std::string, LlamaOrderedValue>> properties);

  Kind kind() const { return kind_; }

  // Compact JSON in declaration order; a non-finite number renders as "inf",
  // "-inf" or "nan", which firstUnrenderableValue reports.
  std::string rendered() const;
  // The first value (depth first, declaration order) JSON cannot hold, as
  // "<path> is inf — JSON has no infinity or NaN".
  std::optional<std::string> firstUnrenderableValue(const std::string& path = {}) const;

  // The JSON string literal of a text.
  static std::string escaped(std::string_view text);

  friend bool operator==(const LlamaOrderedValue&, const LlamaOrderedValue&) = default;

 private:
  explicit LlamaOrderedValue(Kind kind) : kind_(kind) {}
  void render(std::string& out) const;

  Kind kind_;
  std::vector<std::string> keys_;             // object: one per child
  std::vector<LlamaOrderedValue> children_;  // object members or array elements
  std::string text_;
  std::int64_t integer_ = 0;
  double number_ = 0;
  bool boolean_ = false;
};

// The answer budget plus the reasoning allowance does not fit a 64-bit count.
class LlamaRequestEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body bytes of one wire attempt.
struct LlamaEncodedRequest {
  std::string data;
  std::string sha256;  // of data, 64 lower-case hex characters
  std::int64_t wireMaxTokens = 0;
  friend bool operator==(const LlamaEncodedRequest&, const LlamaEncodedRequest&) = default;
};

struct LlamaRequestEncoding {
  LlamaRequestEncoding() = delete;

  static constexpr std::int64_t maximumDeterministicSeed = 4294967294;
  static constexpr std::int64_t maximumDrawGeneration = 1431655764;
  static constexpr const char* deterministicSeedDerivation = "request-content-fnv1a-sorted-json-v4";
  static constexpr std::string_view inBandContractHeader =
      "Respond with a single JSON object that is valid against the schema below, and with nothing else — no prose "
      "before or after it, no code fence.\n\nSCHEMA\n";

  // Appends the contract and the schema to the last user message. Throws
  // LlamaServerClientError (schemaUnrenderable, schemaWithoutUserTurn).
  static std::vector<LlamaMessage> messagesWithInBandSchema(const std::vector<LlamaMessage>& messages,
                                                            const std::optional<LlamaJSONSchema>& jsonSchema);
  // None when there is nothing to send.
  static std::optional<Json> chatTemplateKwargs(const LlamaServerClientConfig& config, bool enableThinking);
  // The chat-completion body. Throws the errors of messagesWithInBandSchema and
  // LlamaRequestEncodingError.
  static Json requestBody(const LlamaServerClientConfig& config, const std::vector<LlamaMessage>& messages,
                          std::int64_t maxTokens, const std::optional<LlamaJSONSchema>& jsonSchema,
                          bool enableThinking, std::optional<std::int64_t> samplingSeed);
  // maxTokens plus the reasoning allowance when thinking is off. Throws LlamaRequestEncodingError.
  static std::int64_t wireMaxTokens(const ModelSamplingProfile& sampling, std::int64_t maxTokens, bool enableThinking);

  // 64-bit FNV-1a over the parts, each preceded by its length as 8 little-endian bytes.
  static std::uint64_t stableFingerprint(const std::vector<std::string>& parts);
  // Stable under UUID (versions 1-5) masking in the texts and under the
  // schema's key order; the sampling settings, model name, seed and draw
  // generation do not enter it.
  static std::uint64_t deterministicTextRequestFingerprint(const std::vector<LlamaMessage>& messages,
                                                           std::int64_t maxTokens,
                                                           const std::optional<LlamaJSONSchema>& jsonSchema,
                                                           bool enableThinking);
  // Lower-case hex without leading zeros.
  static std::string fingerprintHex(std::uint64_t fingerprint);
  // The seed of one attempt, in 0 ... 4294967294: the fingerprint, the
  // attempt index and three per draw generation (negatives count as 0), plus
  // the base seed through its unsigned form, all modulo 2^32 - 1.
  static std::int64_t scheduledSeed(std::uint64_t fingerprint, std::int64_t baseSeed, std::int64_t drawGeneration,
                                    std::int64_t attemptIndex);
};

// One logical request's encoder: the same attempt index always gives the same bytes.
struct LlamaSeededRequestEncoder {
  LlamaServerClientConfig resolvedConfig;
  LlamaCompletionRequest request;
  std::int64_t drawGeneration = 0;
  std::optional<std::uint64_t> requestFingerprint;

  // In 0 ... 4294967294; none without a configured seed or fingerprint.
  std::optional<std::int64_t> attemptSeed(std::int64_t attemptIndex) const;
  // Body with sorted keys, its SHA-256 and the wire budget. With logsDerivation
  // and a derived seed, writes one derivation line to the core log.
  LlamaEncodedRequest encoded(std::int64_t attemptIndex, bool logsDerivation) const;
};

}  // namespace dedava
