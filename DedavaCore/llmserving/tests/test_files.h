// Helpers of the serving tests: a scratch folder per test and GGUF headers
// assembled byte by byte.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace dedava::testing {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name) {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("zareve-llmserving-" + std::string(name) + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(++serial));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    auto file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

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
