// Bytes from the kernel's cryptographic generator, for keys and UUIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dedava {

// Fills the buffer or throws std::system_error; never falls back to a weaker source.
void fillSecureRandom(std::uint8_t* buffer, std::size_t count);
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

}  // namespace dedava
