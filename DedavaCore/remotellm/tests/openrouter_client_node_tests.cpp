// The remote client end to end with the real exact counter (Node.js on a pack
// made at test time) against the scripted service over TLS: the caller's
// exact fit authorises exactly the bytes that are then sent, and a preflight
// made for other bytes or by another counter sends nothing.
#include "remotellm/openrouter_client.h"

#include "foundation/digest.h"
#include "foundation/json_codec.h"
#include "remotellm/tests/openrouter_test_support.h"
#include "remotellm/tests/real_token_counter.h"
#include "remotellm/tests/scripted_openrouter_service.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using Service = testing::ScriptedOpenRouterService;
using testing::kKey;

LlamaCompletionRequest clipRequest(const std::string& transcript) {
  using Value = LlamaOrderedValue;
  // The schema is built from an ordered value, so start is listed before reason. Its text becomes
  // part of the request body, and a changed order would change the bytes and their hash.
  const auto schema = LlamaJSONSchema::ordered(
      Value::closedObject({{"start", Value::typed("number")}, {"reason", Value::typed("string")}}));
  return LlamaCompletionRequest{{{"system", "You find clips."}, {"user", transcript}}, 512, schema, true};
}

TEST(RemoteClientWithRealCounter, TheExactFitAuthorisesExactlyTheBytesSent) {
  testing::ScratchFolder folder("remote-client");
  const auto pack = testing::makePack(folder.path(), std::nullopt);
  auto counter = testing::realCounter(folder.path(), pack);
  // The counter is used through the pointer on the next line, so the test must stop here if it
  // could not be made. The identity is read before the counter is moved into the client.
  ASSERT_TRUE(counter);
  const std::string identity = counter->counterIdentity();
  Service service;
  OpenRouterClient::Session session;
  session.caFile = service.caFile();
  session.refreshBalance = false;
  session.hasNetworkRoute = [] { return true; };
  OpenRouterClient remote(OpenRouterClient::Config(service.model(), std::nullopt, OpenRouterKeySource::fixed(kKey), 42,
                                                   2.0, ResendPolicy::none()),
                          std::move(counter), session);

  const TaskContext task;
  const LlamaCompletionRequest request = clipRequest("[00:12] U1: That was the moment — 你好 😀");
  // The count covers the request exactly as it will be encoded, and the preflight keeps the hash
  // of those bytes together with the identity of the counter.
  const LlamaExactPreflight preflight = remote.requireExactFit(task, "clipping", request);
  EXPECT_EQ(preflight.stage(), "clipping");
  EXPECT_EQ(preflight.count().counterIdentity, identity);
  EXPECT_EQ(preflight.count().servedContextTokens, 262144);
  EXPECT_GT(preflight.count().inputTokens, 10);

  const std::string answer = R"({"reason":"laughter","start":12})";
  // The stream reports the counted input size as its usage, so the result can be compared in full.
  // The answer lists reason before start, unlike the schema, and must come back unchanged.
  service.script({{200, {}, {Service::answerStream(answer, "stop", "Looking.", 9, preflight.count().inputTokens)}}});
  const LlamaCompletionResult result = remote.completePreflighted(task, preflight, request);
  EXPECT_EQ(result, (LlamaCompletionResult{answer, "Looking.", preflight.count().inputTokens, 9, "stop"}));

  const auto received = service.received();
  ASSERT_EQ(received.size(), 2u);  // the public price listing, then the completion
  EXPECT_EQ(received[0].path, "/api/v1/models/qwen/qwen3.8-27b/endpoints");
  // The price listing is public and must go out without the key, while the completion below
  // carries it.
  EXPECT_EQ(received[0].authorization, "");
  const auto& sent = received[1];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/api/v1/chat/completions");
  EXPECT_EQ(sent.contentType, "application/json");
  EXPECT_EQ(sent.accept, "text/event-stream");
  EXPECT_EQ(sent.authorization, std::string("Bearer ") + kKey);
  // This ties the two halves together: the hash of the bytes that arrived equals the hash fixed
  // when the fit was counted, so nothing was altered in between.
  EXPECT_EQ(hexString(Sha256::of(sent.body)), preflight.count().requestBodySHA256);
  const Json body = parseJson(sent.body);
  EXPECT_TRUE(body.contains("seed"));
  // The schema is also written out in the last message, where the model can read it.
  EXPECT_NE(body.at("messages").back().at("content").get<std::string>().find(R"("start":{"type":"number"})"),
            std::string::npos);

  // Refused before anything more goes out.
  const LlamaExactPreflight other = remote.requireExactFit(task, "clipping", clipRequest("Another transcript."));
  // This preflight is genuine and comes from the same counter, but its hash belongs to another
  // transcript's body.
  EXPECT_THROW(remote.completePreflighted(task, other, request), LlamaExactPreflightError);
  // The counter identity is the one thing changed in this copy; hash and token counts still fit
  // the request, so the refusal rests on the identity alone.
  LlamaExactInputCount foreign = preflight.count();
  foreign.counterIdentity = "pinned-tokenizer:" + std::string(64, '0');
  // The error is caught by hand so that its kind can be checked, and the added failure covers the
  // case where nothing is thrown.
  try {
    remote.completePreflighted(task, LlamaExactPreflight(foreign, 512, std::nullopt, std::string("clipping")), request);
    ADD_FAILURE() << "a foreign preflight was sent";
  } catch (const LlamaExactPreflightError& error) {
    EXPECT_EQ(error.kind(), LlamaExactPreflightError::Kind::foreignPreflight);
  }
  // The count is still 1 after both refusals, so neither of them sent a completion.
  EXPECT_EQ(service.completionBodies().size(), 1u);
}

}  // namespace
}  // namespace dedava
