// Reads the string entries a GGUF model file declares about itself
// ("general.architecture", "general.name") from the head of the file, without
// touching tensor data. Entries that are not asked for are skipped by seeking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace dedava {

// A refusal of the header reader. The text is the user-facing description.
class GGUFReadError : public std::runtime_error {
 public:
  enum class Kind { unsupportedVersion, malformed, keyMissing, notGGUF, truncated };

  static GGUFReadError unsupportedVersion(std::uint32_t version);
  static GGUFReadError malformed(std::string detail);
  static GGUFReadError keyMissing(std::string key);
  static GGUFReadError notGGUF();
  static GGUFReadError truncated();

  Kind kind() const { return kind_; }
  // The version of unsupportedVersion, else 0.
  std::uint32_t version() const { return version_; }
  // The detail of malformed or the key of keyMissing, else empty.
  const std::string& detail() const { return detail_; }

  friend bool operator==(const GGUFReadError& a, const GGUFReadError& b) {
    return a.kind_ == b.kind_ && a.version_ == b.version_ && a.detail_ == b.detail_;
  }

 private:
  GGUFReadError(Kind kind, std::uint32_t version, std::string detail, const std::string& text);
  Kind kind_;
  std::uint32_t version_;
  std::string detail_;
};

struct GGUFMetadata {
  GGUFMetadata() = delete;

  struct DeclaredIdentity {
    std::string architecture;
    std::string name;
    friend bool operator==(const DeclaredIdentity&, const DeclaredIdentity&) = default;
  };

  // Longest key or read string value, in bytes.
  static constexpr std::uint64_t maximumStringLength = (std::uint64_t{1} << 24) - 1;
  // Deepest nesting of arrays inside arrays that is walked; deeper is malformed
  // (a crafted header must not exhaust the stack).
  static constexpr int maximumArrayNesting = 64;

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
