// What exactly served a language-model answer, and the digests that bind a
// stored artifact to that server, its inputs and its prompt revision.
#pragma once

#include "foundation/json_value.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// Rules shared by every identity field that enters a digest.
struct GenerationIdentityFieldRules {
  GenerationIdentityFieldRules() = delete;
  // Empty after trimming white space; contains the digest component separator.
  static std::vector<std::string> freeTextProblems(std::string_view value, std::string_view field);
  // Not exactly 64 lower-case hexadecimal characters.
  static std::vector<std::string> sha256HexProblems(std::string_view value, std::string_view field);
};

class LLMServingIdentityValidationError : public std::runtime_error {
 public:
  explicit LLMServingIdentityValidationError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// A server's identity could not be composed.
class LLMServingIdentityUnavailable : public std::runtime_error {
 public:
  LLMServingIdentityUnavailable(std::string endpoint, std::vector<std::string> problems);
  const std::string& endpoint() const { return endpoint_; }
  const std::vector<std::string>& problems() const { return problems_; }
  friend bool operator==(const LLMServingIdentityUnavailable& a, const LLMServingIdentityUnavailable& b) {
    return a.endpoint_ == b.endpoint_ && a.problems_ == b.problems_;
  }

 private:
  std::string endpoint_;
  std::vector<std::string> problems_;
};

class LLMServingIdentity {
 public:
  struct BindingClass {
    BindingClass() = delete;
    static constexpr std::string_view launcherBound = "launcher-bound";
    static constexpr std::string_view pathAttested = "path-attested";
    static constexpr std::string_view offlineDouble = "offline-double";
    static constexpr std::string_view remoteAPI = "remote-api";
    static constexpr std::array<std::string_view, 4> all{launcherBound, pathAttested, offlineDouble, remoteAPI};
  };

  // The KV-cache type that leaves the canonical fields unchanged.
  static constexpr std::string_view digestSilentKVCacheType = "q8_0";
  static std::string embeddedTokenizerIdentity(std::string_view modelGGUFSHA256);
  static std::string pinnedTokenizerIdentity(std::string_view manifestDigest);

  struct Fields {
    std::string servedModelName;
    std::string modelGGUFSHA256;
    std::string tokenizerIdentity;
    std::string chatTemplateSHA256;
    std::string serverBuild;
    std::int64_t servedContextTokens = 0;
    std::string samplingProfileDigest;
    std::string bindingClass;
    std::optional<std::string> kvCacheType;
  };

  // Throws LLMServingIdentityValidationError listing every problem.
  explicit LLMServingIdentity(Fields fields);

  const std::string& servedModelName() const { return fields_.servedModelName; }
  const std::string& modelGGUFSHA256() const { return fields_.modelGGUFSHA256; }
  const std::string& tokenizerIdentity() const { return fields_.tokenizerIdentity; }
  const std::string& chatTemplateSHA256() const { return fields_.chatTemplateSHA256; }
  const std::string& serverBuild() const { return fields_.serverBuild; }
  std::int64_t servedContextTokens() const { return fields_.servedContextTokens; }
  const std::string& samplingProfileDigest() const { return fields_.samplingProfileDigest; }
  const std::string& bindingClass() const { return fields_.bindingClass; }
  const std::optional<std::string>& kvCacheType() const { return fields_.kvCacheType; }
  const Fields& fields() const { return fields_; }

  // Problems of a set of fields, in a fixed order; empty when valid.
  static std::vector<std::string> validationProblems(const Fields& fields);
  std::vector<std::string> canonicalDigestFields() const;

  // Equal exactly when the canonical digest fields are equal.
  friend bool operator==(const LLMServingIdentity& a, const LLMServingIdentity& b) {
    return a.canonicalDigestFields() == b.canonicalDigestFields();
  }

  Json toJson() const;
  // Every key but "kvCacheType" is required; other keys are ignored; the result
  // is validated like a constructed identity.
  static LLMServingIdentity fromJson(const Json& json, const JsonPath& path);

 private:
  Fields fields_;
};

// A generator that is no language-model server (the speech transcriber).
class NonServingGeneratorIdentityValidationError : public std::runtime_error {
 public:
  explicit NonServingGeneratorIdentityValidationError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

class NonServingGeneratorIdentity {
 public:
  static constexpr std::string_view nemotronSpeechFamily = "nemotron-transcribe";
  static constexpr std::string_view transcriberImplementationFamily = "transcriber-implementation";

  // Throws NonServingGeneratorIdentityValidationError.
  NonServingGeneratorIdentity(std::string generatorFamily, std::string generatorVariant);
  // The speech transcriber for its model. Throws NonServingGeneratorIdentityValidationError.
  static NonServingGeneratorIdentity nemotronSpeech(std::string modelIdentifier);
  // A transcriber known only by its type, named "<module>.<Type>[.<Nested>]"
  // (such as "DedavaCore.MockTranscriber"). A name that is no valid identity
  // field is a programming error: the process stops.
  static NonServingGeneratorIdentity transcriberImplementation(std::string_view qualifiedTypeName) noexcept;
  const std::string& generatorFamily() const { return generatorFamily_; }
  const std::string& generatorVariant() const { return generatorVariant_; }
  friend bool operator==(const NonServingGeneratorIdentity&, const NonServingGeneratorIdentity&) = default;

 private:
  std::string generatorFamily_;
  std::string generatorVariant_;
};

struct GenerationDigest {
  GenerationDigest() = delete;
  static constexpr std::string_view version = "generation-digest-v2";
  static std::string digest(const std::vector<std::string>& components, const LLMServingIdentity& serving,
                            const std::string& promptRevision);
  static std::string digest(const std::vector<std::string>& components, const NonServingGeneratorIdentity& generator,
                            const std::string& promptRevision);
};

}  // namespace dedava

template <>
struct std::hash<dedava::LLMServingIdentity> {
  std::size_t operator()(const dedava::LLMServingIdentity& identity) const noexcept;
};

template <>
struct std::hash<dedava::NonServingGeneratorIdentity> {
  std::size_t operator()(const dedava::NonServingGeneratorIdentity& identity) const noexcept;
};
