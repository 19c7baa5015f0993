// What the remote service's refusals become: texts from the service made safe
// to show and store (the user's API key never among them), and the mapping of
// an HTTP status and its body onto the service errors.
#pragma once

#include "remotellm/openrouter_error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dedava {

struct OpenRouterRefusal {
  OpenRouterRefusal() = delete;

  static constexpr std::size_t detailCharacters = 300;

  // Invalid UTF-8 replaced, every occurrence of the key (when not empty)
  // replaced with "[key]" over the whole text, white space trimmed from both
  // ends, then cut to 300 characters followed by "…". The key is replaced
  // before the cut, so a key across the cut leaves no fragment behind.
  static std::string scrubbed(std::string_view text, std::string_view key);

  // The detail is the body's error.message when it has one, else the body
  // itself, scrubbed. 401 unauthorized, 402 insufficientCredits, 403
  // forbidden, 404 and 503 providerUnavailable, 429 rateLimited, 408 and the
  // other 5xx providerFailed, anything else http.
  static OpenRouterError statusError(std::int64_t status, std::string_view body, std::string_view key);
};

}  // namespace dedava
