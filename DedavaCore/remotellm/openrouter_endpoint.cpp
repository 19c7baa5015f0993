/*
 * Splits an endpoint into scheme and host and decides from those two alone whether it may carry
 * the key. Both checks share one parser, which gives an empty host for text it cannot split, and
 * an empty host fails them both. requireSafe turns a false answer into an exception.
 */
#include "remotellm/openrouter_endpoint.h"

#include "foundation/format.h"

namespace dedava {

namespace {

// The host of an address "scheme://[user@]host[:port][/path]", lower-cased,
// IPv6 hosts without their brackets; empty when there is none.
std::string hostOf(std::string_view authorityAndPath) {
  // The path goes first, so that an '@' or ':' in it is not read as part of the host:
  // "localhost@other:80/x" becomes "localhost@other:80", then "other:80", then "other".
  std::string_view authority = authorityAndPath.substr(0, authorityAndPath.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    // An IPv6 host holds colons itself, so it is cut at its bracket: "[::1]:80" gives "::1".
    return close == std::string_view::npos ? std::string() : asciiLowercased(authority.substr(1, close - 1));
  }
  return asciiLowercased(authority.substr(0, authority.find(':')));
}

struct Address {
  std::string scheme;  // lower-cased
  std::string host;    // empty when there is none
};

Address parts(std::string_view endpoint) {
  const auto separator = endpoint.find("://");
  if (separator == std::string_view::npos) return {};
  return {asciiLowercased(endpoint.substr(0, separator)), hostOf(endpoint.substr(separator + 3))};
}

bool loopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

}  // namespace

OpenRouterEndpointRefused::OpenRouterEndpointRefused(const std::string& endpoint)
    : std::runtime_error("The OpenRouter address " + endpoint +
                         " is refused: the API key is only sent over HTTPS, or over plain HTTP to this computer's "
                         "own loopback address. Use an https:// address.") {}

bool OpenRouterEndpoint::carriesKeySafely(std::string_view endpoint) {
  const Address address = parts(endpoint);
  if (address.host.empty()) return false;
  if (address.scheme == "https") return true;
  return address.scheme == "http" && loopbackHost(address.host);
}

bool OpenRouterEndpoint::isLoopback(std::string_view endpoint) {
  const Address address = parts(endpoint);
  return (address.scheme == "http" || address.scheme == "https") && loopbackHost(address.host);
}

void OpenRouterEndpoint::requireSafe(std::string_view endpoint) {
  if (!carriesKeySafely(endpoint)) throw OpenRouterEndpointRefused(std::string(endpoint));
}

}  // namespace dedava
