// The first bytes and the extension of a file, for telling media apart.
// Private to the media layer.
#pragma once

#include "foundation/durable_file.h"
#include "foundation/format.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava::media_sniffing {

// Up to `maxBytes` from the start of the file; empty when it cannot be opened
// or read. Never throws and never blocks on a FIFO or device.
inline std::vector<std::uint8_t> readFileHead(const std::filesystem::path& file, std::size_t maxBytes) {
  // A recording may be a link; a FIFO or a device in its place is no recording.
  const std::optional<std::string> head = DurableFile::readIfReadable(
      file, {.limit = maxBytes, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head});
  if (!head) return {};
  return std::vector<std::uint8_t>(head->begin(), head->end());
}

// The extension without its dot, lower-cased ("" for none).
inline std::string lowercasedExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return asciiLowercased(extension);
}

}  // namespace dedava::media_sniffing
