// Reads the string entries a GGUF model file declares about itself
// ("general.architecture", "general.name") from the head of the file, without
// touching tensor data. Entries that are not asked for are skipped by seeking
// (through the shared GGUF cursor of foundation/gguf_file.h).
#pragma once

#include "foundation/gguf_file.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace dedava {

struct GGUFMetadata {
  GGUFMetadata() = delete;

  struct DeclaredIdentity {
    std::string architecture;
    std::string name;
    friend bool operator==(const DeclaredIdentity&, const DeclaredIdentity&) = default;
  };

  // The requested string entries that the header holds. Stops reading once all
  // are found. Throws GGUFReadError, or std::system_error when the file cannot
  // be opened or read.
  static std::map<std::string, std::string> stringValues(const std::filesystem::path& file,
                                                         const std::set<std::string>& keys);
  static std::string architecture(const std::filesystem::path& file);
  static DeclaredIdentity declaredIdentity(const std::filesystem::path& file);

  // The same walk over an open descriptor, from its first byte; the descriptor
  // stays open.
  static std::map<std::string, std::string> stringValues(int fileDescriptor, const std::set<std::string>& keys);
};

}  // namespace dedava
