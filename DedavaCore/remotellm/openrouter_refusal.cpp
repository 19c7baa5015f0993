/*
 * Turns a refusal's HTTP status and body into an OpenRouterError whose detail has been through
 * scrubbed().
 */
#include "remotellm/openrouter_refusal.h"

#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"

namespace dedava {

std::string OpenRouterRefusal::scrubbed(std::string_view text, std::string_view key) {
  std::string detail = replacingInvalidUtf8(text);
  // An empty key would match at every position.
  if (!key.empty()) {
    // Steps over the five characters of "[key]"; otherwise a key such as "key" would be found
    // again inside its own replacement, without end.
    for (std::size_t at = 0; (at = detail.find(key, at)) != std::string::npos; at += 5) {
      detail.replace(at, key.size(), "[key]");
    }
  }
  detail = std::string(unicode_text::trimmedWhitespace(detail));
  // A text of 300 characters has 301 boundaries and stays whole; with 302 it is cut at boundary
  // 300, so no character is split.
  const std::vector<std::size_t> boundaries = unicode_text::characterBoundaries(detail);
  // The boundaries include the start and the end of the text.
  if (boundaries.size() > detailCharacters + 1) detail = detail.substr(0, boundaries[detailCharacters]) + "…";
  return detail;
}

OpenRouterError OpenRouterRefusal::statusError(std::int64_t status, std::string_view body, std::string_view key) {
  std::string detail;
  try {
    const Json parsed = parseJson(body, JsonPath("body"));
    const Json* error = parsed.is_object() && parsed.contains("error") ? &parsed.at("error") : nullptr;
    if (error != nullptr && error->is_object() && error->contains("message") && error->at("message").is_string()) {
      detail = error->at("message").get<std::string>();
    } else {
      detail = std::string(body);
    }
  } catch (const std::exception&) {
    // A body that is not JSON, such as a proxy's HTML page, becomes the detail itself.
    detail = std::string(body);
  }
  detail = scrubbed(detail, key);
  switch (status) {
    case 401: return OpenRouterError::unauthorized(detail);
    case 402: return OpenRouterError::insufficientCredits(detail);
    case 403: return OpenRouterError::forbidden(detail);
    case 404:
    case 503: return OpenRouterError::providerUnavailable(status, detail);
    case 429: return OpenRouterError::rateLimited(detail);
    default: break;
  }
  // 503 has already returned above, so 502 lands here while 418 falls through to http.
  if (status == 408 || (status >= 500 && status <= 599)) return OpenRouterError::providerFailed(status, detail);
  return OpenRouterError::http(status, detail);
}

}  // namespace dedava
