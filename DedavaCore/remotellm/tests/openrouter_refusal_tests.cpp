/*
 * Checks how an HTTP refusal becomes an OpenRouterError: the status picks the kind, and the
 * message found in the JSON body becomes the detail. The detail is trimmed, cleared of the API key
 * and limited to 300 characters, since it ends up in text shown to the user.
 */
#include "remotellm/openrouter_refusal.h"

#include "remotellm/tests/openrouter_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using testing::kKey;

TEST(OpenRouterRefusal, StatusesMapOntoTheServiceErrors) {
  const std::string body = R"({"error":{"message":"  No luck  ","code":1}})";
  struct Case {
    std::int64_t status;
    OpenRouterError expected;
  };
  // 503 joins 404 as an unavailable provider, while the other 5xx rows and 408 are provider
  // failures. 400 and 600 fall through to the plain HTTP error.
  const std::vector<Case> cases{
      {401, OpenRouterError::unauthorized("No luck")},
      {402, OpenRouterError::insufficientCredits("No luck")},
      {403, OpenRouterError::forbidden("No luck")},
      {404, OpenRouterError::providerUnavailable(404, "No luck")},
      {503, OpenRouterError::providerUnavailable(503, "No luck")},
      {429, OpenRouterError::rateLimited("No luck")},
      {408, OpenRouterError::providerFailed(408, "No luck")},
      {500, OpenRouterError::providerFailed(500, "No luck")},
      {502, OpenRouterError::providerFailed(502, "No luck")},
      {599, OpenRouterError::providerFailed(599, "No luck")},
      {400, OpenRouterError::http(400, "No luck")},
      {600, OpenRouterError::http(600, "No luck")},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.status);
    EXPECT_EQ(OpenRouterRefusal::statusError(testCase.status, body, kKey), testCase.expected);
  }
}

TEST(OpenRouterRefusal, TheKeyNeverSurvivesNotEvenAcrossTheCut) {
  const std::string key = kKey;
  // A long refusal that echoes the key across byte 300 of the body.
  std::string body(290, 'x');
  body += key;
  body += std::string(70000 - body.size(), 'y');
  const OpenRouterError error = OpenRouterRefusal::statusError(400, body, key);
  const std::string& detail = error.payload().detail;
  // The key is replaced before the cut: 290 + 5 for "[key]" + 5 makes 300 characters, then the
  // ellipsis. Cutting first would have left the key's first ten characters in the text.
  EXPECT_EQ(detail, std::string(290, 'x') + "[key]" + std::string(5, 'y') + "…");
  EXPECT_EQ(detail.find("sk-or"), std::string::npos);
  EXPECT_EQ(std::string(error.what()).find(key.substr(0, 10)), std::string::npos);

  // A message quoting the key, invalid UTF-8, and characters counted as characters.
  const std::string quoted = R"({"error":{"message":"bad key )" + key + R"( \u00e9"}})";
  EXPECT_EQ(OpenRouterRefusal::statusError(401, quoted, key), OpenRouterError::unauthorized("bad key [key] é"));
  EXPECT_EQ(OpenRouterRefusal::scrubbed("\xff ok", ""), "\xEF\xBF\xBD ok");
  std::string e;
  for (int i = 0; i < 400; ++i) e += "é";
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "é";
  // Each "é" is two bytes, so 300 of them are 600 bytes: the limit counts characters and does not
  // split one.
  EXPECT_EQ(OpenRouterRefusal::scrubbed(e, key), cut + "…");
  // Exactly 300 characters fit, so nothing is cut and no ellipsis is added.
  EXPECT_EQ(OpenRouterRefusal::scrubbed(std::string(300, 'a'), key), std::string(300, 'a'));
  EXPECT_EQ(OpenRouterRefusal::scrubbed(" plain text ", ""), "plain text");
}

}  // namespace
}  // namespace dedava
