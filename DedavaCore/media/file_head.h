// The first bytes and the extension of a file, for telling media apart.
// Private to the media layer.
#pragma once

#include "foundation/format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dedava::media_sniffing {

// Up to `maxBytes` from the start of the file; empty when it cannot be opened
// or read. Never throws and never blocks on a FIFO or device.
inline std::vector<std::uint8_t> readFileHead(const std::filesystem::path& file, std::size_t maxBytes) {
  std::vector<std::uint8_t> bytes;
  int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return bytes;
  bytes.resize(maxBytes);
  std::size_t filled = 0;
  while (filled < maxBytes) {
    ssize_t count = ::read(descriptor, bytes.data() + filled, maxBytes - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      filled = 0;  // a failed read counts as no bytes
      break;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
  bytes.resize(filled);
  return bytes;
}

// The extension without its dot, lower-cased ("" for none).
inline std::string lowercasedExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return asciiLowercased(extension);
}

}  // namespace dedava::media_sniffing
