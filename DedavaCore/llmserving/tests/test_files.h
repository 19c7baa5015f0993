// Helpers of the serving tests: a scratch folder per test and GGUF headers
// assembled byte by byte.
#pragma once

#include "testsupport/scratch_folder.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace dedava::testing {

// Little-endian GGUF header bytes.
class GgufBytes {
 public:
  GgufBytes& u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); return *this; }
  GgufBytes& u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i))); return *this; }
  GgufBytes& u64(std::uint64_t v) { for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i))); return *this; }
  GgufBytes& raw(std::string_view text) { bytes_.append(text); return *this; }
  GgufBytes& str(std::string_view text) { return u64(text.size()).raw(text); }
  // Magic, version, tensor count 0, entry count.
  GgufBytes& header(std::uint64_t entries, std::uint32_t version = 3) { return raw("GGUF").u32(version).u64(0).u64(entries); }
  GgufBytes& stringEntry(std::string_view key, std::string_view value) { return str(key).u32(8).str(value); }
  GgufBytes& u32Entry(std::string_view key, std::uint32_t value) { return str(key).u32(4).u32(value); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace dedava::testing
