/*
 * Runs a table of addresses through the two judgements, whether an address may carry the API key
 * and whether it names this computer's loopback, and holds the throwing check to the first. The
 * judgements differ: a remote https address may carry the key but is not loopback. A last step
 * fixes the full wording of a refusal.
 */
#include "remotellm/openrouter_endpoint.h"

#include "remotellm/audited_remote_model.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace dedava {
namespace {

TEST(OpenRouterEndpoint, TheKeyGoesOnlyOverHttpsOrToLoopbackAndTheLaunchSwitchOnlyToLoopback) {
  // endpoint, may carry the key, may be named by the launch switch
  const std::vector<std::tuple<std::string, bool, bool>> cases{
      {AuditedRemoteModel::openRouterQwen38_27B().endpoint, true, false},
      {"HTTPS://openrouter.ai/api/v1", true, false},
      {"https://127.0.0.1:8443/api/v1", true, true},
      {"http://127.0.0.1:8080/api/v1", true, true},
      {"http://localhost:8080", true, true},
      {"HTTP://LocalHost:8080/api/v1", true, true},
      {"http://[::1]:8080/api/v1", true, true},
      {"http://openrouter.ai/api/v1", false, false},
      {"http://127.0.0.1.example.com/api/v1", false, false},
      {"https://127.0.0.1.example.com/api/v1", true, false},
      {"http://127.0.0.1@evil.example/api/v1", false, false},
      {"https://evil.example@127.0.0.1:8443/api/v1", true, true},
      {"http://10.0.0.5/api/v1", false, false},
      {"http://127.0.0.2/api/v1", false, false},
      {"ftp://127.0.0.1/", false, false},
      {"openrouter.ai/api/v1", false, false},
      {"https:///api/v1", false, false},
      {"", false, false},
  };
  for (const auto& [endpoint, safe, loopback] : cases) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(OpenRouterEndpoint::carriesKeySafely(endpoint), safe);
    EXPECT_EQ(OpenRouterEndpoint::isLoopback(endpoint), loopback);
    if (safe) {
      EXPECT_NO_THROW(OpenRouterEndpoint::requireSafe(endpoint));
    } else {
      EXPECT_THROW(OpenRouterEndpoint::requireSafe(endpoint), OpenRouterEndpointRefused);
    }
  }
  // The table has already shown that this address throws, so no failure branch is needed here.
  try {
    OpenRouterEndpoint::requireSafe("http://openrouter.ai/api/v1");
  } catch (const OpenRouterEndpointRefused& error) {
    EXPECT_EQ(std::string(error.what()),
              "The OpenRouter address http://openrouter.ai/api/v1 is refused: the API key is only sent over HTTPS, "
              "or over plain HTTP to this computer's own loopback address. Use an https:// address.");
  }
}

}  // namespace
}  // namespace dedava
