// The local client against the real llama-server on the tiny test model: the
// health check composes the served identity from the server's own /props, the
// exact count of the very bytes sent matches the prompt tokens the completion
// reports, and a schema-carrying completion answer parses.

#include "llmserving/llama_server_client.h"
#include "llmserving/tests/llama_server_fixture.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using V = LlamaOrderedValue;

class LocalClientAgainstLlamaServer : public testing::LlamaServerTest {
 protected:
  // The preflight below is given 512 on top of the prompt, which alone would fill the fixture's
  // default window of 512. The fixture uses this value both to start the server and to register
  // the model, so the two agree.
  int contextTokens() const override { return 2048; }

  LlamaServerClient makeClient() { return tinyModelClient("tiny-integration"); }
};

// The steps build on each other: the resolved config shapes the encoded request, the count is
// taken on those encoded bytes, and the same bytes are then sent.
TEST_F(LocalClientAgainstLlamaServer, HealthCountAndCompletionAgree) {
  ASSERT_TRUE(server_);
  auto client = makeClient();
  TaskContext task;

  const auto state = client.healthState(task);
  ASSERT_EQ(state.kind, LlamaServerHealthState::Kind::serving) << toString(state.kind) << ": " << state.reason;
  const auto identity = client.servingIdentity(task);
  // The expected hash is computed from the model file itself, so the identity has to describe the
  // file the server was started with.
  EXPECT_EQ(identity.modelGGUFSHA256(), ModelBytes::sha256Hex(model_));
  EXPECT_EQ(identity.servedContextTokens(), contextTokens());
  EXPECT_EQ(identity.bindingClass(), "path-attested");

  const auto resolved = client.effectiveConfig(task);
  EXPECT_EQ(resolved.sampling.id, "tiny-integration");
  LlamaCompletionRequest request{
      {{"system", "Answer briefly."}, {"user", "Is the sky blue? Answer yes or no."}},
      8,
      LlamaJSONSchema::ordered(V::closedObject({{"answer", V::typed("string")}})),
      false};
  // The fingerprint is taken from the request's own fields; change the request and it follows
  // along.
  LlamaSeededRequestEncoder encoder{resolved, request, 0,
                                    LlamaRequestEncoding::deterministicTextRequestFingerprint(
                                        request.messages, request.maxTokens, request.jsonSchema, false)};
  const auto encoded = encoder.encoded(0, false);

  const auto count = client.exactInputTokens(task, encoded);
  EXPECT_GT(count.inputTokens, 0);
  EXPECT_EQ(count.servedContextTokens, contextTokens());
  // Ties the count to this exact body. Encoding again with other settings before sending would
  // make the token comparison below meaningless.
  EXPECT_EQ(count.requestBodySHA256, encoded.sha256);
  const auto preflight = LlamaExactPreflight(count, 512, std::nullopt, std::nullopt).requireFit("integration");
  preflight.requireCounter(client.serverBudgetIdentity(task).build, contextTokens());

  std::vector<std::int64_t> decoded;
  const auto record = [&](const std::optional<LLMStreamProgress::Reading>& reading) {
    if (reading) decoded.push_back(reading->tokens);
  };
  const auto raw = LLMStreamProgress::observing(task, record, [&](const TaskContext& watched) {
    return client.sendCompletion(watched, encoded.data, true, count.inputTokens);
  });
  EXPECT_EQ(raw.promptTokens, count.inputTokens) << raw.rawResponseBody.value_or("");
  EXPECT_EQ(raw.httpStatus, 200);
  EXPECT_LE(raw.completionTokens, encoded.wireMaxTokens);
  // With a limit of 8 tokens and random weights the answer may be cut short, so any finish reason
  // is accepted and the content is not checked.
  EXPECT_FALSE(raw.finishReason.empty());
  ASSERT_TRUE(raw.rawResponseBody);
  // Parsing the kept body again must give the same hash, which shows that the stored text is the
  // one the hash was taken from.
  EXPECT_EQ(LlamaServerClient::parseCompletion(*raw.rawResponseBody, 200, false).responseBodySHA256,
            raw.responseBodySHA256);
}

// A fresh random key differs from the one the server was started with. The refusal comes back as a
// state holding the 401, not as an exception, and the empty model list plays no part in the
// expected result.
TEST_F(LocalClientAgainstLlamaServer, WrongKeyIsNotServing) {
  ASSERT_TRUE(server_);
  auto config = LlamaServerClientConfig::make(
      "", std::make_shared<LlamaServerTarget>(endpoint(), testing::llama_server_fixture::randomHexKey()), "m", false,
      60, 30, false, std::nullopt, ModelSamplingProfile{});
  LlamaServerClient client(std::move(config), {});
  EXPECT_EQ(client.healthState({}), LlamaServerHealthState::answeredNotReady(401));
}

}  // namespace
}  // namespace dedava
