// What the serving layer needs to know about a model's bytes: its declared
// identity, the digest of its bytes, their fingerprint, and why they cannot be
// hashed. A model is a single GGUF file or an MLX pack (a folder holding
// config.json, raver_runtime.json and .safetensors weights, served by the RAVER
// runtime on Apple computers; here it is hashed and identified, not served).
#pragma once

#include "llmserving/gguf_file_digest.h"
#include "llmserving/gguf_metadata.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dedava {

// Unreadable MLX pack metadata: "unreadable MLX pack metadata: <detail>".
class PackMetadataError : public std::runtime_error {
 public:
  explicit PackMetadataError(std::string detail);
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

struct ModelBytes {
  ModelBytes() = delete;

  // No hashed file, and no pack's members together, may be larger: 64 GiB.
  static constexpr std::int64_t forensicHashBound = std::int64_t{1} << 36;

  // Fingerprints of the model's member files; one entry under the empty name
  // for a single model file, one per member (by file name) for a pack.
  struct Fingerprint {
    std::map<std::string, GGUFFileDigest::Fingerprint> members;
    // None when the path's status cannot be read, or the pack is refused.
    static std::optional<Fingerprint> ofPath(const std::string& path);
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };

  // The members of a pack in byte-wise name order, or why it is refused.
  struct PackMember {
    std::string name;
    GGUFFileDigest::Fingerprint fingerprint;
    friend bool operator==(const PackMember&, const PackMember&) = default;
  };
  using PackListing = std::variant<std::vector<PackMember>, std::string>;

  // A GGUF header's architecture and name; a pack's config.json "model_type"
  // and raver_runtime.json "base_trunk". Throws GGUFReadError,
  // std::system_error, PackMetadataError or the JSON reader's errors.
  static GGUFMetadata::DeclaredIdentity declaredIdentity(const std::string& path);
  // A file's SHA-256 (GGUF magic required), or a pack's manifest digest; none
  // when the bytes cannot be measured or changed meanwhile. Blocks while it hashes.
  static std::optional<std::string> sha256Hex(const std::string& path, const std::stop_token& stopToken = {});
  // sha256Hex on a thread of its own: none without touching the file system
  // when already stopped, and none when stopped while it ran.
  static std::optional<std::string> sha256HexOffPool(const std::string& path, const std::stop_token& stopToken = {});
  // Runs blocking work on a thread of its own and waits for it.
  template <typename Work>
  static auto offPool(Work&& work) -> decltype(work());
  // Why the bytes cannot be hashed; none when every file would open.
  static std::optional<std::string> rejection(const std::string& path);
  static PackListing packMembers(const std::string& path);
  // The manifest line of one member: name, TAB, size, TAB, digest, LF.
  static std::string manifestLine(const std::string& name, std::int64_t size, const std::string& sha256);
};

}  // namespace dedava

#include <future>

template <typename Work>
auto dedava::ModelBytes::offPool(Work&& work) -> decltype(work()) {
  return std::async(std::launch::async, std::forward<Work>(work)).get();
}
