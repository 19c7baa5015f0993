#include "remotellm/openrouter_endpoint.h"

#include "remotellm/audited_remote_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

TEST(OpenRouterEndpoint, TheKeyGoesOnlyOverHttpsOrToLoopback) {
  const std::vector<std::pair<std::string, bool>> cases{
      {AuditedRemoteModel::openRouterQwen38_27B().endpoint, true},
      {"HTTPS://openrouter.ai/api/v1", true},
      {"https://127.0.0.1:8443/api/v1", true},
      {"http://127.0.0.1:8080/api/v1", true},
      {"http://localhost:8080", true},
      {"http://[::1]:8080/api/v1", true},
      {"http://openrouter.ai/api/v1", false},
      {"http://127.0.0.1.example.com/api/v1", false},
      {"http://127.0.0.1@evil.example/api/v1", false},
      {"http://10.0.0.5/api/v1", false},
      {"ftp://127.0.0.1/", false},
      {"openrouter.ai/api/v1", false},
      {"https:///api/v1", false},
      {"", false},
  };
  for (const auto& [endpoint, safe] : cases) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(OpenRouterEndpoint::carriesKeySafely(endpoint), safe);
    if (safe) {
      EXPECT_NO_THROW(OpenRouterEndpoint::requireSafe(endpoint));
    } else {
      EXPECT_THROW(OpenRouterEndpoint::requireSafe(endpoint), OpenRouterEndpointRefused);
    }
  }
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
