// Standard Base64 (RFC 4648, with padding) for bytes stored in JSON records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// None for text that is not canonical padded Base64.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace dedava
