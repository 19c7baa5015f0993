/*
 * Defines who generated a text, either a served language model or another kind of generator, and
 * turns that identity into a digest. Both identity types check their fields in the constructor and
 * throw a list of problems, so the digest and hash functions work on fields that passed. The
 * digest joins a version, a kind tag, the identity's fields, the prompt revision and the
 * components in a fixed order. Changing that order, a prefix or a tag changes the digests computed
 * from then on.
 */
#include "llmserving/llm_serving_identity.h"

#include "foundation/core_log.h"
#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/params_hash.h"

#include <cstdlib>

namespace dedava {

namespace {

// Written by the two builder functions and tested by validationProblems, so both sides must keep
// the same spelling.
constexpr std::string_view kEmbeddedPrefix = "embedded-in-gguf:";
constexpr std::string_view kPinnedPrefix = "pinned-tokenizer:";


void append(std::vector<std::string>& into, std::vector<std::string> more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// White space and line breaks only, as a trim would remove them.
bool isBlank(std::string_view value) { return trimmedAsciiBlanks(value).empty(); }


}  // namespace

// An empty list means the value is accepted. The separator is refused because a field containing
// it could pass for two components: "a", then "b" and "c" around a separator, would look like
// three fields.
std::vector<std::string> GenerationIdentityFieldRules::freeTextProblems(std::string_view value,
                                                                         std::string_view field) {
  std::vector<std::string> problems;
  if (isBlank(value)) problems.push_back(std::string(field) + " is empty");
  if (value.find(ParamsHash::componentSeparator) != std::string_view::npos) {
    problems.push_back(std::string(field) + " contains the digest component separator (U+001F)");
  }
  return problems;
}

std::vector<std::string> GenerationIdentityFieldRules::sha256HexProblems(std::string_view value,
                                                                          std::string_view field) {
  if (isSha256Hex(value)) return {};
  return {std::string(field) + " is not a 64-character lowercase hex SHA-256 (got '" + std::string(value) + "')"};
}

// The base class is initialised before the members, so the message is built from problems before
// the list is moved away.
LLMServingIdentityValidationError::LLMServingIdentityValidationError(std::vector<std::string> problems)
    : std::runtime_error("LLM serving identity is not structurally valid: " + joined(problems, "; ")),
      problems_(std::move(problems)) {}

// The same order matters for both arguments here: the message reads endpoint and problems before
// the members take them over.
LLMServingIdentityUnavailable::LLMServingIdentityUnavailable(std::string endpoint, std::vector<std::string> problems)
    : std::runtime_error("serving identity unavailable at " + endpoint + ": " + joined(problems, "; ")),
      endpoint_(std::move(endpoint)),
      problems_(std::move(problems)) {}

// Does not check the digest; the LLMServingIdentity constructor does that when the result is used
// as a field.
std::string LLMServingIdentity::embeddedTokenizerIdentity(std::string_view modelGGUFSHA256) {
  return std::string(kEmbeddedPrefix) + std::string(modelGGUFSHA256);
}

std::string LLMServingIdentity::pinnedTokenizerIdentity(std::string_view manifestDigest) {
  return std::string(kPinnedPrefix) + std::string(manifestDigest);
}

// The check reads fields_, since the parameter has been moved from. Throwing here means no object
// with rejected fields comes into being, which also covers fromJson.
LLMServingIdentity::LLMServingIdentity(Fields fields) : fields_(std::move(fields)) {
  auto problems = validationProblems(fields_);
  if (!problems.empty()) throw LLMServingIdentityValidationError(std::move(problems));
}

// Gathers the problems of all fields instead of stopping at the first, so one error message shows
// everything to be corrected.
std::vector<std::string> LLMServingIdentity::validationProblems(const Fields& f) {
  using Rules = GenerationIdentityFieldRules;
  std::vector<std::string> problems;
  append(problems, Rules::freeTextProblems(f.servedModelName, "servedModelName"));
  append(problems, Rules::sha256HexProblems(f.modelGGUFSHA256, "modelGGUFSHA256"));

  const std::string_view tokenizer = f.tokenizerIdentity;
  // The binding class decides the tokenizer form: a remote API needs a pinned manifest digest, the
  // rest an embedded one. An unknown class takes the embedded branch and is reported separately
  // further down.
  if (f.bindingClass == BindingClass::remoteAPI) {
    if (tokenizer.starts_with(kPinnedPrefix)) {
      append(problems, Rules::sha256HexProblems(tokenizer.substr(kPinnedPrefix.size()), "tokenizerIdentity pinned digest"));
    } else {
      problems.push_back("tokenizerIdentity of a " + std::string(BindingClass::remoteAPI) + " identity must be spelled '" +
                         std::string(kPinnedPrefix) + "<manifest SHA-256>' (got '" + f.tokenizerIdentity + "')");
    }
  } else if (tokenizer.starts_with(kEmbeddedPrefix)) {
    const auto rest = tokenizer.substr(kEmbeddedPrefix.size());
    append(problems, Rules::sha256HexProblems(rest, "tokenizerIdentity embedded digest"));
    // An embedded tokenizer is part of the model file, so its digest must be the model's own. With
    // model hash H, "embedded-in-gguf:" followed by another valid hash is still refused.
    if (rest != f.modelGGUFSHA256) {
      problems.push_back("tokenizerIdentity embedded digest (" + std::string(rest) + ") does not match modelGGUFSHA256 (" +
                         f.modelGGUFSHA256 + ")");
    }
  } else {
    problems.push_back("tokenizerIdentity must be spelled '" + std::string(kEmbeddedPrefix) +
                       "<model identity SHA-256>' (got '" + f.tokenizerIdentity + "')");
  }

  append(problems, Rules::sha256HexProblems(f.chatTemplateSHA256, "chatTemplateSHA256"));
  append(problems, Rules::freeTextProblems(f.serverBuild, "serverBuild"));
  if (f.servedContextTokens < 1) {
    problems.push_back("servedContextTokens must be positive (got " + formatInteger(f.servedContextTokens) + ")");
  }
  append(problems, Rules::sha256HexProblems(f.samplingProfileDigest, "samplingProfileDigest"));

  bool knownClass = false;
  for (auto name : BindingClass::all) knownClass = knownClass || f.bindingClass == name;
  if (!knownClass) {
    std::vector<std::string> names(BindingClass::all.begin(), BindingClass::all.end());
    problems.push_back("bindingClass must be one of " + joined(names, ", ") + " (got '" + f.bindingClass + "')");
  }

  if (f.kvCacheType) {
    append(problems, Rules::freeTextProblems(*f.kvCacheType, "kvCacheType"));
    // Absent is fine for every class; a value is accepted from a launcher-bound identity alone.
    if (f.bindingClass != BindingClass::launcherBound) {
      problems.push_back("kvCacheType is attested only by a " + std::string(BindingClass::launcherBound) +
                         " identity (got '" + *f.kvCacheType + "' under '" + f.bindingClass + "')");
    }
  }
  return problems;
}

// The order and number of these fields are part of the digest: eight, or nine with a cache type.
// Adding or moving one gives existing identities new digests.
std::vector<std::string> LLMServingIdentity::canonicalDigestFields() const {
  std::vector<std::string> fields{
      fields_.servedModelName,   fields_.modelGGUFSHA256, fields_.tokenizerIdentity,
      fields_.chatTemplateSHA256, fields_.serverBuild,    formatInteger(fields_.servedContextTokens),
      fields_.samplingProfileDigest, fields_.bindingClass,
  };
  // The silent cache type is left out, so an identity that names it has the same digest as one
  // with no cache type. Another value is appended with its label.
  if (fields_.kvCacheType && *fields_.kvCacheType != digestSilentKVCacheType) {
    fields.push_back("kv-cache-type=" + *fields_.kvCacheType);
  }
  return fields;
}

// Passes on the cache type as held, including the value the digest leaves out. The member names
// must match those read in fromJson.
Json LLMServingIdentity::toJson() const {
  return JsonObjectWriter()
      .set("servedModelName", fields_.servedModelName)
      .set("modelGGUFSHA256", fields_.modelGGUFSHA256)
      .set("tokenizerIdentity", fields_.tokenizerIdentity)
      .set("chatTemplateSHA256", fields_.chatTemplateSHA256)
      .set("serverBuild", fields_.serverBuild)
      .set("servedContextTokens", fields_.servedContextTokens)
      .set("samplingProfileDigest", fields_.samplingProfileDigest)
      .set("bindingClass", fields_.bindingClass)
      .set("kvCacheType", fields_.kvCacheType)
      .take();
}

// Can fail in two ways: through the reader when a required member is missing, or through the
// constructor when the values break the field rules.
LLMServingIdentity LLMServingIdentity::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return LLMServingIdentity(Fields{
      .servedModelName = reader.required<std::string>("servedModelName"),
      .modelGGUFSHA256 = reader.required<std::string>("modelGGUFSHA256"),
      .tokenizerIdentity = reader.required<std::string>("tokenizerIdentity"),
      .chatTemplateSHA256 = reader.required<std::string>("chatTemplateSHA256"),
      .serverBuild = reader.required<std::string>("serverBuild"),
      .servedContextTokens = reader.required<std::int64_t>("servedContextTokens"),
      .samplingProfileDigest = reader.required<std::string>("samplingProfileDigest"),
      .bindingClass = reader.required<std::string>("bindingClass"),
      .kvCacheType = reader.optional<std::string>("kvCacheType"),
  });
}

NonServingGeneratorIdentityValidationError::NonServingGeneratorIdentityValidationError(std::vector<std::string> problems)
    : std::runtime_error("non-serving generator identity is not structurally valid: " + joined(problems, "; ")),
      problems_(std::move(problems)) {}

NonServingGeneratorIdentity::NonServingGeneratorIdentity(std::string generatorFamily, std::string generatorVariant)
    : generatorFamily_(std::move(generatorFamily)), generatorVariant_(std::move(generatorVariant)) {
  // Checks the members, because the parameters were moved from in the initialiser list. Both lists
  // are joined before throwing, so a bad family does not hide a bad variant.
  auto problems = GenerationIdentityFieldRules::freeTextProblems(generatorFamily_, "generatorFamily");
  append(problems, GenerationIdentityFieldRules::freeTextProblems(generatorVariant_, "generatorVariant"));
  if (!problems.empty()) throw NonServingGeneratorIdentityValidationError(std::move(problems));
}

NonServingGeneratorIdentity NonServingGeneratorIdentity::nemotronSpeech(std::string modelIdentifier) {
  return NonServingGeneratorIdentity(std::string(nemotronSpeechFamily), std::move(modelIdentifier));
}

// Being noexcept, it cannot pass on the validation error as nemotronSpeech does. A type name that
// fails the rules is logged and ends the process, so callers need no error path.
NonServingGeneratorIdentity NonServingGeneratorIdentity::transcriberImplementation(
    std::string_view qualifiedTypeName) noexcept {
  try {
    return NonServingGeneratorIdentity(std::string(transcriberImplementationFamily), std::string(qualifiedTypeName));
  } catch (const std::exception& failure) {
    CoreLog::error(std::string("a transcriber type name is no generator identity: ") + failure.what());
    std::abort();
  }
}

namespace {

// The number of components goes in before them, so the list's length is part of the digest:
// revision "r" with "a" and "b" adds "r", "2", "a", "b". The head is taken by value because it is
// extended here.
std::string digestWithComponents(std::vector<std::string> head, const std::string& promptRevision,
                                 const std::vector<std::string>& components) {
  head.push_back(promptRevision);
  head.push_back(formatInteger(static_cast<std::int64_t>(components.size())));
  head.insert(head.end(), components.begin(), components.end());
  return ParamsHash::digest(head);
}

}  // namespace

// The tag "llm-serving" keeps these digests apart from the "non-serving" ones below, even if the
// remaining fields should be the same.
std::string GenerationDigest::digest(const std::vector<std::string>& components, const LLMServingIdentity& serving,
                                     const std::string& promptRevision) {
  std::vector<std::string> head{std::string(version), "llm-serving"};
  append(head, serving.canonicalDigestFields());
  return digestWithComponents(std::move(head), promptRevision, components);
}

std::string GenerationDigest::digest(const std::vector<std::string>& components,
                                     const NonServingGeneratorIdentity& generator, const std::string& promptRevision) {
  return digestWithComponents({std::string(version), "non-serving", generator.generatorFamily(),
                               generator.generatorVariant()},
                              promptRevision, components);
}

}  // namespace dedava

// Built from the digest fields, so identities that differ just in an absent versus a silent cache
// type share a hash value. Meant for containers in memory: std::hash results need not be the same
// in another run, so use GenerationDigest for values that are stored.
std::size_t std::hash<dedava::LLMServingIdentity>::operator()(const dedava::LLMServingIdentity& identity) const noexcept {
  const auto fields = identity.canonicalDigestFields();
  std::size_t seed = std::hash<std::size_t>()(fields.size());
  for (const auto& field : fields) {
    // Mixing in the shifted seed makes the result depend on field order, which a plain XOR of the
    // field hashes would not.
    seed ^= std::hash<std::string>()(field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

std::size_t std::hash<dedava::NonServingGeneratorIdentity>::operator()(
    const dedava::NonServingGeneratorIdentity& identity) const noexcept {
  std::size_t seed = std::hash<std::string>()(identity.generatorFamily());
  // The same mixing step, so swapping family and variant normally gives a different value.
  seed ^= std::hash<std::string>()(identity.generatorVariant()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
