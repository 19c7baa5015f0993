/*
 * Makes, reads, writes and hashes UUIDs held as 16 bytes in text order. Parsing reports malformed
 * text as an empty optional and accepts any version, the nil UUID included.
 */
#include "foundation/uuid.h"

#include "foundation/secure_random.h"

#include <cstring>

namespace dedava {

Uuid Uuid::random() {
  std::array<std::uint8_t, 16> bytes{};
  fillSecureRandom(bytes.data(), bytes.size());
  // Overwrites the version and variant bits and leaves the rest random: 0xA7 becomes 0x47 here,
  // and 0xC5 in byte 8 becomes 0x85.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byteIndex = 0;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = nibble(text[i]);
    // Reading i + 1 stays in range: the length is 36 and the groups between hyphens have even
    // lengths, so the 16 pairs fill the array exactly.
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byteIndex++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::text() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes_[i] >> 4]);
    out.push_back(digits[bytes_[i] & 0x0F]);
  }
  return out;
}

bool Uuid::isNil() const {
  for (auto b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace dedava

std::size_t std::hash<dedava::Uuid>::operator()(const dedava::Uuid& id) const noexcept {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, id.bytes().data(), 8);
  std::memcpy(&b, id.bytes().data() + 8, 8);
  // The multiplication keeps the halves from cancelling out: with a plain XOR, every UUID with two
  // equal halves would hash to 0.
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
