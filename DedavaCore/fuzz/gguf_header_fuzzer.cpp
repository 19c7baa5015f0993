// libFuzzer target for the GGUF header reader: any bytes must give a value or
// a GGUFReadError, never a crash, a hang or undefined behaviour.
#include "llmserving/gguf_metadata.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("gguf-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const auto got = ::write(fd, data + written, size - written);
    if (got <= 0) break;
    written += static_cast<std::size_t>(got);
  }
  // The last byte picks the walk: the identity keys (stops early) or none
  // (every entry is skipped).
  const bool walkEverything = size > 0 && (data[size - 1] & 1) != 0;
  const std::set<std::string> keys = walkEverything ? std::set<std::string>{}
                                                    : std::set<std::string>{"general.architecture", "general.name"};
  try {
    (void)dedava::GGUFMetadata::stringValues(fd, keys);
  } catch (const dedava::GGUFReadError&) {
  } catch (const std::system_error&) {
  }
  ::close(fd);
  return 0;
}
