// SHA-256 and the one hexadecimal rendering of bytes used by every digest text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dedava {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Two lower-case hexadecimal digits per byte, no separator; empty in, empty out.
std::string hexString(std::span<const std::uint8_t> bytes);
inline std::string hexString(const Sha256Digest& digest) { return hexString(std::span<const std::uint8_t>(digest)); }
std::string hexString(std::string_view bytes);

// True for exactly 64 lower-case hexadecimal characters: the only digest text
// that may become part of a file path.
bool isSha256Hex(std::string_view text);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256Digest finish();
  // The digest of what was fed so far; hashing goes on from there.
  Sha256Digest current() const;

  static Sha256Digest of(std::string_view bytes);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace dedava
