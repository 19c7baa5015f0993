// Damaged copies of media files, as a bad sector or a broken transfer leaves
// them: the bytes inside one packet of one stream overwritten, the container
// around it intact. ffprobe finds the packet; each copy is made once per
// build in the shared test media folder, under a lock like generated media.
#pragma once

#include "foundation/process.h"
#include "foundation/uuid.h"
#include "testsupport/media_file_lock.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dedava::testing {

enum class PacketDamage {
  wholePacket,  // every byte, its frame header too: the decoder refuses the packet
  afterHeader,  // all but the first 16 bytes: the decoder reads a damaged frame
};

// Byte offset and size of each packet of the stream ("a:0", "v:0"), in file order.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> packetPlaces(const std::filesystem::path& file,
                                                                        const std::string& stream) {
  ProcessSpec spec;
  spec.executable = "ffprobe";
  spec.arguments = {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pos,size", "-of", "csv=p=0",
                    file.string()};
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "ffprobe is needed (Debian package ffmpeg): " << result.standardErrorTail;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos || line.compare(comma + 1, 3, "N/A") == 0) continue;
    // ffprobe writes the size first, then the position.
    places.emplace_back(std::stoull(line.substr(comma + 1)), std::stoull(line.substr(0, comma)));
  }
  return places;
}

// Overwrites the bytes inside the packets of `stream` that `chosen` picks
// by their index among the stream's packets.
inline void damagePackets(const std::filesystem::path& file, const std::string& stream, PacketDamage damage,
                          const std::function<bool(std::size_t index, std::size_t count)>& chosen) {
  const auto places = packetPlaces(file, stream);
  if (places.size() < 3) {
    ADD_FAILURE() << file.filename() << " has too few packets in stream " << stream << " to damage one";
    return;
  }
  std::fstream bytes(file, std::ios::binary | std::ios::in | std::ios::out);
  for (std::size_t index = 0; index < places.size(); ++index) {
    if (!chosen(index, places.size())) continue;
    const auto [position, size] = places[index];
    const std::uint64_t kept = damage == PacketDamage::afterHeader ? std::min<std::uint64_t>(16, size / 2) : 0;
    std::string garbage;
    for (std::uint64_t i = position + kept; i < position + size; ++i) garbage += static_cast<char>((i * 37 + 11) & 0xff);
    bytes.seekp(static_cast<std::streamoff>(position + kept));
    bytes.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  EXPECT_TRUE(bytes.good()) << "could not damage " << file.filename();
}

// Overwrites the bytes inside the middle packet of `stream` of the file.
inline void damageMiddlePacket(const std::filesystem::path& file, const std::string& stream, PacketDamage damage) {
  damagePackets(file, stream, damage, [](std::size_t index, std::size_t count) { return index == count / 2; });
}

// A copy of `source` named `name` whose middle packet of `stream` is damaged.
inline std::filesystem::path damagedCopy(const std::filesystem::path& source, const std::string& stream,
                                         PacketDamage damage, const std::string& name) {
  const std::string key = inputsKey({source.string(), stream, std::to_string(static_cast<int>(damage))});
  return madeOnce(std::filesystem::path(ZAREVE_TEST_MEDIA_DIR) / "damaged" / key, name,
                  [&](const std::filesystem::path& partial) {
                    std::filesystem::copy_file(source, partial);
                    damageMiddlePacket(partial, stream, damage);
                    return true;
                  });
}

}  // namespace dedava::testing
