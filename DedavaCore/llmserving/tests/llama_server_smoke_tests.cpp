// Starts the real llama-server on the tiny random-weight test model and talks
// to it over HTTP: a schema-constrained chat completion and the API key check.

#include "foundation/json_codec.h"
#include "llmserving/tests/llama_server_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <set>
#include <string>

namespace dedava {
namespace {

using testing::llama_server_fixture::kHost;
using testing::llama_server_fixture::randomHexKey;

// The response format under test: one property limited to two short words, so
// the constrained output always fits the token budget.
Json answerSchema() {
  return Json{
      {"type", "object"},
      {"properties", {{"answer", {{"type", "string"}, {"enum", {"yes", "no"}}}}}},
      {"required", {"answer"}},
      {"additionalProperties", false},
  };
}

std::string chatRequestBody() {
  Json body = {
      {"messages", Json::array({Json{{"role", "user"}, {"content", "Is the sky blue? Answer yes or no."}}})},
      // The grammar lets the model put up to ~22 whitespace characters at each
      // of the few places JSON allows them; 256 tokens is enough for the worst
      // case even at one character per token, so the object is always finished.
      {"max_tokens", 256},
      {"temperature", 0},
      {"seed", 42},
      {"response_format", {{"type", "json_schema"}, {"json_schema", {{"name", "answer"}, {"schema", answerSchema()}}}}},
  };
  return body.dump();
}

class LlamaServerSmoke : public testing::LlamaServerTest {
 protected:
  httplib::Result postChat(const std::optional<std::string>& bearer) {
    httplib::Client client(kHost, port_);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(120, 0);
    httplib::Headers headers;
    if (bearer) headers.emplace("Authorization", "Bearer " + *bearer);
    return client.Post("/v1/chat/completions", headers, chatRequestBody(), "application/json");
  }

};

TEST_F(LlamaServerSmoke, ChatCompletionFollowsTheJsonSchema) {
  ASSERT_TRUE(server_);
  auto response = postChat(key_);
  ASSERT_TRUE(response) << "request failed: " << httplib::to_string(response.error());
  ASSERT_EQ(response->status, 200) << response->body;

  Json reply = Json::parse(response->body);
  ASSERT_TRUE(reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) << response->body;
  const Json& choice = reply["choices"][0];
  EXPECT_EQ(choice.value("finish_reason", ""), "stop") << response->body;
  ASSERT_TRUE(choice.contains("message") && choice["message"].contains("content") &&
              choice["message"]["content"].is_string())
      << response->body;

  // Random weights say nothing sensible, but the grammar keeps it to the schema.
  const std::string content = choice["message"]["content"].get<std::string>();
  Json answer;
  ASSERT_NO_THROW(answer = parseJson(content, JsonPath("content"))) << "not JSON: " << content;
  ASSERT_TRUE(answer.is_object()) << content;
  ASSERT_EQ(answer.size(), 1u) << "only the declared property is allowed: " << content;
  ASSERT_TRUE(answer.contains("answer")) << content;
  ASSERT_TRUE(answer["answer"].is_string()) << content;
  const std::set<std::string> allowed = {"yes", "no"};
  EXPECT_TRUE(allowed.count(answer["answer"].get<std::string>())) << content;
}

TEST_F(LlamaServerSmoke, RequestsWithoutTheRightKeyAreRefused) {
  ASSERT_TRUE(server_);
  auto missing = postChat(std::nullopt);
  ASSERT_TRUE(missing) << "request failed: " << httplib::to_string(missing.error());
  EXPECT_EQ(missing->status, 401) << missing->body;

  auto wrong = postChat(randomHexKey());
  ASSERT_TRUE(wrong) << "request failed: " << httplib::to_string(wrong.error());
  EXPECT_EQ(wrong->status, 401) << wrong->body;

  // The server itself is still fine for a caller holding the key.
  httplib::Client client(kHost, port_);
  auto models = client.Get("/v1/models", httplib::Headers{{"Authorization", "Bearer " + key_}});
  ASSERT_TRUE(models);
  EXPECT_EQ(models->status, 200) << models->body;
}

}  // namespace
}  // namespace dedava
