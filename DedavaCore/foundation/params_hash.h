// Identity digests: whether stored work can be reused is decided by comparing
// the digest of what produced it with the digest the current build would record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct ParamsHash {
  ParamsHash() = delete;

  // U+001F, the unit separator: one byte 0x1F in UTF-8.
  static constexpr std::string_view componentSeparator = "\x1F";

  // SHA-256 of the components joined by the separator (no escaping), as 64
  // lower-case hexadecimal characters.
  static std::string digest(const std::vector<std::string>& components);
};

}  // namespace dedava
