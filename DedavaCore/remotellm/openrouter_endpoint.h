// Which service addresses the billed API key may be sent to: any over HTTPS,
// plain HTTP only to this computer's loopback address (test services). The
// launch switch that points the program at a test service takes loopback
// addresses only, so a user's key is never redirected to another host.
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
  // Whether the endpoint is an http:// or https:// address of this computer's
  // loopback interface (127.0.0.1, ::1, localhost).
  static bool isLoopback(std::string_view endpoint);

  // The launch switch of a test service's address ("--dedava-openrouter-endpoint").
  static constexpr std::string_view launchKey = "DEDAVA_OPENROUTER_ENDPOINT";
  // What the switch accepts, for its refusal.
  static constexpr std::string_view acceptedLaunchValue =
      "an http:// address on this computer's loopback interface (127.0.0.1, [::1] or localhost), because the "
      "API key is never sent to another host from a launch setting";
};

}  // namespace dedava
