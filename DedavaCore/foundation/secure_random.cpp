/*
 * Fills buffers from getrandom(), looping until every byte is there.
 */
#include "foundation/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace dedava {

void fillSecureRandom(std::uint8_t* buffer, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = getrandom(buffer + filled, count - filled, 0);
    if (got < 0) {
      // Interrupted before any byte was copied: ask again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "secure random bytes are not available");
    }
    // A call may give less than asked: with 256 of 300 bytes received, the next asks for 44 at
    // offset 256.
    filled += static_cast<std::size_t>(got);
  }
}

std::vector<std::uint8_t> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  fillSecureRandom(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace dedava
