// Which service addresses the billed API key may be sent to: any over HTTPS,
// plain HTTP only to this computer's loopback address (test services).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava {

class OpenRouterEndpointRefused : public std::runtime_error {
 public:
  explicit OpenRouterEndpointRefused(const std::string& endpoint);
};

struct OpenRouterEndpoint {
  OpenRouterEndpoint() = delete;
  // Whether the endpoint may carry the key.
  static bool carriesKeySafely(std::string_view endpoint);
  // Throws OpenRouterEndpointRefused unless it may.
  static void requireSafe(std::string_view endpoint);
};

}  // namespace dedava
