// What the serving layer needs to know about a model's bytes: its declared
// identity, the digest of its bytes and their fingerprint. Only GGUF model files
// are served on this computer; MLX model packs (folders served by the RAVER
// runtime on Apple computers) are refused here.
#pragma once

#include "llmserving/gguf_file_digest.h"
#include "llmserving/gguf_metadata.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace dedava {

struct ModelBytes {
  ModelBytes() = delete;

  // Fingerprints of the model's member files; one entry under the empty name
  // for a single model file.
  struct Fingerprint {
    std::map<std::string, GGUFFileDigest::Fingerprint> members;
    // None when the path cannot be fingerprinted (or is a model pack folder).
    static std::optional<Fingerprint> ofPath(const std::string& path);
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };

  // The GGUF header's architecture and name. Throws GGUFReadError,
  // std::system_error, or std::runtime_error for a model pack folder.
  static GGUFMetadata::DeclaredIdentity declaredIdentity(const std::string& path);
  // The GGUF file digest under the 64 GiB bound with the magic required (so an
  // unchanged file is answered from the digest cache); none when the bytes
  // cannot be measured.
  static std::optional<std::string> sha256Hex(const std::string& path, const std::stop_token& stopToken = {});
  // Why the bytes cannot be hashed; none when they can.
  static std::optional<std::string> rejection(const std::string& path);
};

}  // namespace dedava
