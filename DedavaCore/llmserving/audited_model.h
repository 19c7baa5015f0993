// The models this application serves: each known by the exact digest of its
// bytes together with the architecture and name it declares, and carrying the
// settings measured for those bytes. Unknown bytes are refused; nothing is
// inherited from another entry of the same architecture.
#pragma once

#include "llmserving/gguf_metadata.h"
#include "llmserving/model_sampling_profile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// Which program serves a model.
enum class LLMServingEngine {
  llamaServer,  // a GGUF file, served by llama-server
  raver,        // an MLX pack folder, served by the RAVER runtime (Apple computers only)
};

std::string toString(LLMServingEngine engine);
// The RAVER runtime exists only on Apple computers: its entries stay in the
// registry as data, and are never offered for serving here.
bool isServableOnThisComputer(LLMServingEngine engine);

struct AuditedModel {
  std::string id;
  std::string sha256;
  std::string architecture;
  std::string name;
  LLMServingEngine engine = LLMServingEngine::llamaServer;
  ModelSamplingProfile sampling;
  std::int64_t servedContextSize = 0;
  std::string contextEvidence;

  friend bool operator==(const AuditedModel&, const AuditedModel&) = default;

  static const AuditedModel& qwen38_27B_RAVERBareSpeed();
  static const AuditedModel& qwen38_27B_UDQ3KXL();

  // The registry, in lookup order. Built once per process.
  static const std::vector<AuditedModel>& live();

  // Declared identity, then the digest of the bytes, then authorize(). Tests
  // pass their own registry; the product always uses live().
  static AuditedModel resolve(const std::string& modelPath);
  static AuditedModel resolve(const std::string& modelPath, std::span<const AuditedModel> registry);
  static AuditedModel authorize(const std::string& sha256, const GGUFMetadata::DeclaredIdentity& declared,
                                const std::string& path);
  static AuditedModel authorize(const std::string& sha256, const GGUFMetadata::DeclaredIdentity& declared,
                                const std::string& path, std::span<const AuditedModel> registry);
  // The first entry declaring this architecture and name; ignores the bytes.
  static std::optional<AuditedModel> declaring(const GGUFMetadata::DeclaredIdentity& declared);
  static std::optional<AuditedModel> declaring(const GGUFMetadata::DeclaredIdentity& declared,
                                               std::span<const AuditedModel> registry);
};

// A model that is not served. The text is the user-facing description.
class AuditedModelResolutionError : public std::runtime_error {
 public:
  enum class Kind { unreadableModelMetadata, digestUnavailable, unregisteredBytes, metadataMismatch };

  static AuditedModelResolutionError unreadableModelMetadata(std::string path, std::string detail);
  static AuditedModelResolutionError digestUnavailable(std::string path);
  static AuditedModelResolutionError unregisteredBytes(std::string sha256, std::string architecture,
                                                       std::string name, std::string path,
                                                       std::span<const AuditedModel> registry);
  static AuditedModelResolutionError metadataMismatch(std::string sha256, std::string expectedArchitecture,
                                                      std::string actualArchitecture, std::string expectedName,
                                                      std::string actualName, std::string path);

  Kind kind() const { return kind_; }
  // The payload in declaration order (path and detail; path; sha256,
  // architecture, name, path; sha256, expected and actual architecture,
  // expected and actual name, path).
  const std::vector<std::string>& payload() const { return payload_; }
  friend bool operator==(const AuditedModelResolutionError& a, const AuditedModelResolutionError& b) {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  AuditedModelResolutionError(Kind kind, std::vector<std::string> payload, const std::string& text);
  Kind kind_;
  std::vector<std::string> payload_;
};

}  // namespace dedava
