/*
 * Turns a model path into the audited entry whose settings may be used, or into an exception that
 * says why not. resolve() reads the declared architecture and name, then the digest, and hands
 * both to authorize(), which needs one registry entry to agree with all three values. declaring()
 * answers a weaker question from the declared names alone, so its result is no permission to
 * serve. The overloads without a registry pass live(), a table built on first use and not changed
 * afterwards. Failures leave as AuditedModelResolutionError, built by one factory per kind.
 */
#include "llmserving/audited_model.h"

#include "llmserving/model_bytes.h"

namespace dedava {

namespace {

// The pinned digests of the released model bytes. They come with the release
// files; until those are pinned here, no file can match, so nothing is served
// under these entries.
constexpr const char* kRaverPackSHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* kUDQ3KXLFileSHA256 = "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// engine. The empty string after it is reached only by a value outside the named enumerators.
std::string toString(LLMServingEngine engine) {
  switch (engine) {
    case LLMServingEngine::llamaServer: return "llamaServer";
    case LLMServingEngine::raver: return "raver";
  }
  return {};
}

// Names the one accepted engine, so an engine added to the enum stays unservable until this test
// is widened.
bool isServableOnThisComputer(LLMServingEngine engine) { return engine == LLMServingEngine::llamaServer; }

// The architecture and name here must equal what the model declares, character for character:
// "qwen3_5" and the "Qwen/" prefix differ from the "qwen35" and plain name of the other entry, so
// neither entry can match the other's metadata. The initializers have to follow the order of the
// struct's fields.
const AuditedModel& AuditedModel::qwen38_27B_RAVERBareSpeed() {
  static const AuditedModel entry{
      .id = "qwen3.8-27b-raver-bare-speed",
      .sha256 = kRaverPackSHA256,
      .architecture = "qwen3_5",
      .name = "Qwen/Qwen3.8-27B",
      .engine = LLMServingEngine::raver,
      .sampling = ModelSamplingProfile::qwen38_27B_RAVERBareSpeed(),
      .servedContextSize = 77824,
      .contextEvidence =
          "77824 tokens is the window RAVER 2.12 planned for a 32 GB budget (RAVER_MEMORY_BUDGET=32G) and the window "
          "the 2026-10-02 qualification ran at; the launcher passes it explicitly so it never varies with the "
          "machine. Reader sections of 13.4k-16.5k tokens and a 27,976-token production reader call completed "
          "within it, at a 20.9 GB peak footprint (mlx-recheck-2026-10-02). Not measured: inputs above 28k tokens, "
          "or a 32 GB machine.",
  };
  return entry;
}

// Same model name family as the entry above but a separate profile: engine, sampling and context
// window (131072 against 77824 tokens) are set per entry, so a change to one does not reach the
// other.
const AuditedModel& AuditedModel::qwen38_27B_UDQ3KXL() {
  static const AuditedModel entry{
      .id = "qwen3.8-27b-ud-q3kxl",
      .sha256 = kUDQ3KXLFileSHA256,
      .architecture = "qwen35",
      .name = "Qwen3.8-27B",
      .engine = LLMServingEngine::llamaServer,
      .sampling = ModelSamplingProfile::qwen38_27B_UDQ3KXL(),
      .servedContextSize = 131072,
      .contextEvidence =
          "The production default is 131072 tokens, verified on the b10687-c841aee server with these model bytes; "
          "the pin moved to b11264-da89bb3 on September 30 with every llm-probe check passing, without a new "
          "capacity measurement. Current reader and ordering inputs target 28000 tokens with 20480 completion "
          "tokens; saved excerpts and correction context are also exact-counted before submission. The September 20 "
          "capacity check measured the 131072 and experimental 65536 configurations on the development Mac; see "
          "docs/LLM_SERVING.md and qa/reader-context-capacity-20260920. Historical August beat-pipeline requests "
          "above 65536 tokens describe the removed pipeline, not a measured lower bound for the current reader. A "
          "smaller default is not yet adopted, and neither the configured window nor a larger development Mac "
          "qualifies the 32 GB hardware floor.",
  };
  return entry;
}

// The vector holds copies of the two entries, taken on the first call. Being static, it outlives
// every span made from it. The order matters to declaring(), which returns the first match.
const std::vector<AuditedModel>& AuditedModel::live() {
  static const std::vector<AuditedModel> registry{qwen38_27B_RAVERBareSpeed(), qwen38_27B_UDQ3KXL()};
  return registry;
}

AuditedModel AuditedModel::resolve(const std::string& modelPath) { return resolve(modelPath, live()); }

// Throws instead of returning an empty result, so a caller that gets a value holds an entry that
// passed authorize().
AuditedModel AuditedModel::resolve(const std::string& modelPath, std::span<const AuditedModel> registry) {
  GGUFMetadata::DeclaredIdentity declared;
  try {
    // Done before the digest, so a model whose metadata cannot be read is refused without its
    // bytes being hashed.
    declared = ModelBytes::declaredIdentity(modelPath);
  } catch (const std::exception& error) {
    // Turns any standard exception into the one error type of this class and keeps the original
    // message as the detail.
    throw AuditedModelResolutionError::unreadableModelMetadata(modelPath, error.what());
  }
  auto digest = ModelBytes::sha256Hex(modelPath);
  // A missing digest stops here, because authorize() has no case for unknown bytes other than a
  // digest that matches no entry.
  if (!digest) throw AuditedModelResolutionError::digestUnavailable(modelPath);
  return authorize(*digest, declared, modelPath, registry);
}

AuditedModel AuditedModel::authorize(const std::string& sha256, const GGUFMetadata::DeclaredIdentity& declared,
                                     const std::string& path) {
  return authorize(sha256, declared, path, live());
}

// The digest picks the entry and the declared names then confirm it. With live(), the digest of
// the second entry plus "qwen35" and "Qwen3.8-27B" returns that entry, while the same digest with
// the name "Qwen/Qwen3.8-27B" throws metadataMismatch. The entry is returned by value, so it stays
// valid after the registry behind the span is gone.
AuditedModel AuditedModel::authorize(const std::string& sha256, const GGUFMetadata::DeclaredIdentity& declared,
                                     const std::string& path, std::span<const AuditedModel> registry) {
  for (const auto& entry : registry) {
    if (entry.sha256 != sha256) continue;
    if (entry.architecture == declared.architecture && entry.name == declared.name) return entry;
    // Throws at the first entry with this digest and does not look further, so a second entry with
    // the same digest would not be reached. Digests in a registry should therefore be unique.
    throw AuditedModelResolutionError::metadataMismatch(sha256, entry.architecture, declared.architecture, entry.name,
                                                        declared.name, path);
  }
  // Reached when no digest matched, which includes an empty registry. Matching names alone do not
  // help here.
  throw AuditedModelResolutionError::unregisteredBytes(sha256, declared.architecture, declared.name, path, registry);
}

std::optional<AuditedModel> AuditedModel::declaring(const GGUFMetadata::DeclaredIdentity& declared) {
  return declaring(declared, live());
}

// Both fields must match exactly. With live(), "qwen35" and "Qwen3.8-27B" give the second entry,
// while "qwen35" and "Qwen/Qwen3.8-27B" give nullopt, because no entry pairs those two.
std::optional<AuditedModel> AuditedModel::declaring(const GGUFMetadata::DeclaredIdentity& declared,
                                                    std::span<const AuditedModel> registry) {
  for (const auto& entry : registry) {
    if (entry.architecture == declared.architecture && entry.name == declared.name) return entry;
  }
  return std::nullopt;
}

// Private, so errors come from the factories below, which keep the payload order fixed for each
// kind. Equality compares kind and payload but not the text, so rewording a message does not
// change which errors are equal.
AuditedModelResolutionError::AuditedModelResolutionError(Kind kind, std::vector<std::string> payload,
                                                         const std::string& text)
    : std::runtime_error(text), kind_(kind), payload_(std::move(payload)) {}

AuditedModelResolutionError AuditedModelResolutionError::unreadableModelMetadata(std::string path,
                                                                                 std::string detail) {
  // The text is built before the strings are moved into the payload; after the move their contents
  // can no longer be relied on. The other factories keep the same order.
  auto text = "Cannot read the model metadata at " + path + " (" + detail +
              "). A model is authorized on its exact bytes plus its declared architecture and name; a model that "
              "cannot be read is not authorized.";
  return {Kind::unreadableModelMetadata, {std::move(path), std::move(detail)}, text};
}

AuditedModelResolutionError AuditedModelResolutionError::digestUnavailable(std::string path) {
  auto text = "Cannot compute the SHA-256 of the model at " + path +
              ". It may be neither a GGUF file nor an MLX pack directory, may have changed during the read, or the "
              "read was cancelled. Model authorization keys on the exact bytes, so unmeasurable bytes are refused "
              "rather than served.";
  return {Kind::digestUnavailable, {std::move(path)}, text};
}

AuditedModelResolutionError AuditedModelResolutionError::unregisteredBytes(std::string sha256,
                                                                           std::string architecture, std::string name,
                                                                           std::string path,
                                                                           std::span<const AuditedModel> registry) {
  std::string audited;
  // Joins the entries as "id (name)" with a comma between them, for example
  // "qwen3.8-27b-raver-bare-speed (Qwen/Qwen3.8-27B), qwen3.8-27b-ud-q3kxl (Qwen3.8-27B)". The
  // list goes into the text only, so errors raised against different registries can still be
  // equal.
  for (std::size_t i = 0; i < registry.size(); ++i) {
    if (i > 0) audited += ", ";
    audited += registry[i].id + " (" + registry[i].name + ")";
  }
  auto text =
      "No audited model entry for the bytes at " + path + " (SHA-256 " + sha256 + ", architecture '" + architecture +
      "', name '" + name +
      "'). The app refuses to serve a model with guessed sampling, context, or thinking settings, and it will NOT "
      "inherit them from another model of the same architecture — that inheritance is what let NVIDIA Lightning "
      "silently run retired Nemotron-Cascade-2's audited profile on 2026-08-12, and what confounded the 2026-07-11 "
      "Nemotron eval before it. To add this model: run the integration audit (llm-probe smoke, the vendor's "
      "published sampling copied with provenance, think-termination check), then add an entry to AuditedModel.live "
      "with its SHA-256, architecture, exact name, sampling profile, context and provenance, update "
      "AuditedModelLockTests, and document it in docs/LLM_SERVING.md. Audited models: " +
      audited + ".";
  return {Kind::unregisteredBytes, {std::move(sha256), std::move(architecture), std::move(name), std::move(path)}, text};
}

// Expected values come from the registry entry and actual ones from the model. All are strings, so
// swapped arguments would compile and silently reverse the message.
AuditedModelResolutionError AuditedModelResolutionError::metadataMismatch(std::string sha256,
                                                                          std::string expectedArchitecture,
                                                                          std::string actualArchitecture,
                                                                          std::string expectedName,
                                                                          std::string actualName, std::string path) {
  auto text = "Model " + path + " has an AUDITED SHA-256 (" + sha256 +
              ") but its declared metadata does not match that entry: architecture '" + actualArchitecture +
              "' (audited entry says '" + expectedArchitecture + "'), name '" + actualName +
              "' (audited entry says '" + expectedName +
              "'). The registry and the file disagree about what this file is — that is a corrupted entry or a "
              "swapped file, not a new model, and it is refused rather than reconciled.";
  return {Kind::metadataMismatch,
          {std::move(sha256), std::move(expectedArchitecture), std::move(actualArchitecture), std::move(expectedName),
           std::move(actualName), std::move(path)},
          text};
}

}  // namespace dedava
