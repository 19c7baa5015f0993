// UTF-8 checks for bytes that came from outside (server answers, schemas,
// file headers, file names, tool output): the one validator of the code base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

// Length of the valid UTF-8 sequence starting at `at`, or none.
inline std::optional<std::size_t> utf8SequenceLength(std::string_view bytes, std::size_t at) {
  const auto c = static_cast<unsigned char>(bytes[at]);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t scalar = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, scalar = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, scalar = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, scalar = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > bytes.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    scalar = (scalar << 6) | (next & 0x3F);
  }
  if (length == 3 && (scalar < 0x800 || (scalar >= 0xD800 && scalar <= 0xDFFF))) return std::nullopt;
  if (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF)) return std::nullopt;
  return length;
}

inline bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto length = utf8SequenceLength(bytes, i);
    if (!length) return false;
    i += *length;
  }
  return true;
}

// Every invalid byte becomes U+FFFD.
inline std::string replacingInvalidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto length = utf8SequenceLength(bytes, i)) {
      out.append(bytes.substr(i, *length));
      i += *length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// The bytes as text, or "<binary>" when they are not valid UTF-8.
inline std::string utf8OrBinaryMarker(std::string_view bytes) {
  return isValidUtf8(bytes) ? std::string(bytes) : std::string("<binary>");
}

}  // namespace dedava
