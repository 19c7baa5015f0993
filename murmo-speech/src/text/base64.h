// Strict standard base64 decoding for payloads stored inside model files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmo_speech {

// Standard alphabet; the length must be a multiple of 4, "=" may only pad
// the last group, and the unused bits before padding must be zero. An empty
// text decodes to an empty string. Anything else gives no value.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace murmo_speech
