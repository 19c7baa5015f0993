/*
 * Drives LlamaServerClient against scripted servers and checks the health state it reports, then
 * the diagnostic it builds when a served prompt size contradicts the predicted one. Health is
 * probed through /v1/models, /slots and /props, and the blocks of the first test let the client
 * get one step further each time. The diagnostic tests share the facts helper, whose fixed
 * prediction of 1200 tokens is the base of the expected deltas. A last test covers the detection
 * of a wrap-up message at the end of reasoning text.
 */
#include "foundation/json_codec.h"
#include "llmserving/tests/fake_llama_server.h"
#include "foundation/core_log.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using testing::FakeLlamaServer;
using testing::closedEndpoint;
using testing::makeClient;
using testing::propsFor;
using testing::RegisteredTinyModel;
using K = LlamaServerHealthState::Kind;

// Slot answer for the blocks in which the check of /slots has to pass, so that the result depends
// on /props.
const std::string kSlots = testing::idleSlotTable;

TEST(HealthState, EveryState) {
  RegisteredTinyModel model("health");
  {
    FakeLlamaServer server;
    // The HTTP status is carried into the state, which keeps a server that is still loading apart
    // from one that cannot be reached.
    server.serveJson("GET", "/v1/models", 503, "loading");
    server.start();
    auto client = makeClient(server.endpoint(), true, model.registry());
    EXPECT_EQ(client.healthState({}), LlamaServerHealthState::answeredNotReady(503));
    EXPECT_FALSE(client.health({}));
  }
  {
    auto client = makeClient(closedEndpoint(), true);
    EXPECT_EQ(client.healthState({}), LlamaServerHealthState::unreachable());
    EXPECT_FALSE(client.health({}));
  }
  {
    FakeLlamaServer server;
    server.serveJson("GET", "/v1/models", 200, "{}");
    server.start();
    // Identity is not required here, so the server counts as serving although it offers neither
    // /slots nor /props and no registry is given.
    auto client = makeClient(server.endpoint(), false);
    EXPECT_EQ(client.healthState({}), LlamaServerHealthState::serving());
    EXPECT_TRUE(client.health({}));
    EXPECT_EQ(server.hits("/slots"), 0);
    EXPECT_EQ(server.hits("/props"), 0);
  }
  {
    FakeLlamaServer server;
    server.serveJson("GET", "/v1/models", 200, "{}");
    // With identity required, a good /v1/models answer is not enough. The missing view of the
    // slots decides the state, before anything about the model is known.
    server.serveJson("GET", "/slots", 501, "{}");
    server.start();
    auto client = makeClient(server.endpoint(), true, model.registry());
    const auto state = client.healthState({});
    EXPECT_EQ(state.kind, K::servingUnwatchable);
    EXPECT_EQ(state.reason, "GET /slots returned HTTP 501 — the server does not expose its slots (llama-server needs "
                            "--slots, not --no-slots), so no request can be watched");
    EXPECT_FALSE(client.health({}));
  }
  {
    FakeLlamaServer server;
    server.serveJson("GET", "/v1/models", 200, "{}");
    // A successful answer with an empty list is no better than a refusal, but it gets its own
    // reason.
    server.serveJson("GET", "/slots", 200, "[]");
    server.start();
    auto client = makeClient(server.endpoint(), true, model.registry());
    const auto state = client.healthState({});
    EXPECT_EQ(state.kind, K::servingUnwatchable);
    EXPECT_EQ(state.reason, "GET /slots listed no slots — the completion watchdog could not read this server's progress");
  }
  {
    FakeLlamaServer server;
    server.serveJson("GET", "/v1/models", 200, "{}");
    server.serveJson("GET", "/slots", 200, kSlots);
    // A relative path depends on the server's working directory, so the client cannot tell which
    // file to hash and must not call the model authorized.
    server.serveProps([&](int) { return Json{{"model_path", "relative.gguf"}}; });
    server.start();
    auto client = makeClient(server.endpoint(), true, model.registry());
    const auto state = client.healthState({});
    EXPECT_EQ(state.kind, K::servingUnauthorizedModel);
    EXPECT_NE(state.reason.find("server reported a relative model path ('relative.gguf'); cannot attest bytes"),
              std::string::npos)
        << state.reason;
    EXPECT_FALSE(client.health({}));
  }
  {
    FakeLlamaServer server;
    server.serveJson("GET", "/v1/models", 200, "{}");
    server.serveJson("GET", "/slots", 200, kSlots);
    // The path leads to the file whose digest is in the registry, so all the checks pass and
    // health becomes true.
    server.serveProps([&](int) { return propsFor(model.path); });
    server.start();
    auto client = makeClient(server.endpoint(), true, model.registry());
    EXPECT_EQ(client.healthState({}), LlamaServerHealthState::serving());
    EXPECT_TRUE(client.health({}));
  }
}

// Facts of attempt 1 of 3 with a predicted prompt of 1200 tokens, a context of 4096 and the build
// "b1-test". Passing nullopt as the stage makes the diagnostic use its label for unlabeled
// preflights.
LlamaServerClient::AttemptFacts facts(std::optional<std::string> stage = "clipping") {
  ModelSamplingProfile profile;
  profile.id = "p";
  auto config = LlamaServerClientConfig::make("http://127.0.0.1:1", nullptr, "m", true, 60, 600, true, 7, profile);
  LlamaExactInputCount count{1200, 300, 4096, std::string(64, 'b'), "b1-test"};
  return {config, "request-1", 3, 1, 300, std::string(64, 'b'), LlamaExactPreflight(count, 512, std::nullopt, stage)};
}

TEST(ServedPromptUsage, DiagnosticAgainstAReadableServer) {
  RegisteredTinyModel model("diagnostic");
  FakeLlamaServer server;
  server.serveProps([&](int) { return propsFor(model.path); });
  server.start();
  auto client = makeClient(server.endpoint(), false);
  auto f = facts();

  // 1234 served minus 1200 predicted gives +34. The fingerprint contains a line break, to check
  // that a server's text cannot split the log record.
  auto d = client.servedPromptUsageDiagnostic({}, f, 1234, std::string("tiny"), std::string("fp\nforged=1"));
  EXPECT_EQ(d.summaryLine(),
            "served prompt_tokens 1234 contradicts the exact preflight prediction 1200 (delta +34) on attempt 1/3 of "
            "clipping");
  // The digest comes from hashing the file that /props names, not from the facts, which hold no
  // such value.
  EXPECT_EQ(d.modelGGUFSHA256, model.sha256);
  EXPECT_EQ(d.counterServedModelName, "tiny.gguf");
  EXPECT_EQ(d.counterServerBuild, "b1-test");
  EXPECT_EQ(d.servedNCtx, 4096);
  EXPECT_FALSE(d.identityUnavailableReason);  // "tiny" and "tiny.gguf" name the same model
  // The expected digest is computed from the configuration in the facts, since the client was made
  // with a different sampling profile.
  EXPECT_EQ(d.samplingProfileDigest,
            f.resolvedConfig.sampling.canonicalPolicyDigest(true, 7, "request-content-fnv1a-sorted-json-v4"));
  const auto line = d.logLine();
  EXPECT_NE(line.find("signed_delta=34 "), std::string::npos);
  EXPECT_NE(line.find(" attempt=1/3 "), std::string::npos);
  // The break has to appear as a backslash and an n, so the forged text stays inside its own
  // field.
  EXPECT_NE(line.find("system_fingerprint=fp\\nforged=1 "), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);

  // Without a served count there is no delta, and the foreign model name now gives a reason to
  // doubt the identity.
  d = client.servedPromptUsageDiagnostic({}, f, std::nullopt, std::string("other"), std::nullopt);
  EXPECT_EQ(d.summaryLine(),
            "served prompt_tokens unreported contradicts the exact preflight prediction 1200 (delta n/a) on attempt "
            "1/3 of clipping");
  EXPECT_NE(d.logLine().find("served_prompt_tokens=unreported signed_delta=n/a "), std::string::npos);
  EXPECT_EQ(d.identityUnavailableReason,
            "the completion reported served model 'other' but the counted stack's /props identity is 'tiny.gguf' — "
            "the count and the completion likely hit different serving stacks");

  // The smallest 64-bit integer minus 1200 does not fit into 64 bits, so the delta must stay empty
  // instead of wrapping round. The reason then lists both the missing name and the delta that
  // cannot be represented.
  d = client.servedPromptUsageDiagnostic({}, f, std::numeric_limits<std::int64_t>::min(), std::nullopt, std::nullopt);
  EXPECT_FALSE(d.signedDelta);
  EXPECT_EQ(d.identityUnavailableReason,
            "the response named no served model; the counted stack's /props identity is 'tiny.gguf'; signed delta "
            "unrepresentable (served value at integer extreme)");
  EXPECT_NE(d.logLine().find("signed_delta=n/a"), std::string::npos);
}

TEST(ServedPromptUsage, FallbackWhenPropsIsUnreadable) {
  // Nothing listens at this endpoint, so the build and the context size checked below can only
  // come from the preflight's count.
  auto client = makeClient(closedEndpoint(), false);
  auto d = client.servedPromptUsageDiagnostic({}, facts(std::nullopt), 0, std::nullopt, std::nullopt);
  // A served count of 0 is a real value, unlike nullopt, so it yields a delta of 0 - 1200.
  EXPECT_EQ(d.signedDelta, -1200);
  EXPECT_TRUE(d.summaryLine().ends_with("(delta -1200) on attempt 1/3 of unlabeled-exact-preflight"));
  EXPECT_EQ(d.counterServerBuild, "b1-test");
  EXPECT_EQ(d.servedNCtx, 4096);
  // Ends the test if there is no reason, because the next check dereferences it.
  ASSERT_TRUE(d.identityUnavailableReason);
  EXPECT_TRUE(d.identityUnavailableReason->starts_with(
      "/props identity unreadable at refusal time (falling back to the preflight's counter identity and served "
      "context); neither the response nor /props named a served model"));
  const auto line = d.logLine();
  EXPECT_TRUE(line.starts_with("stage=unlabeled-exact-preflight request_id=request-1 attempt=1/3 "
                               "predicted_prompt_tokens=1200 served_prompt_tokens=0 signed_delta=-1200 "))
      << line;
  // The preflight's count has no model file digest to fall back on, so the log says unavailable
  // instead of leaving the field out.
  EXPECT_NE(line.find("counter_model_gguf_sha256=unavailable counter_tokenizer_identity=unavailable"), std::string::npos);
  EXPECT_NE(line.find("counter_served_model=unreported"), std::string::npos);
  EXPECT_NE(line.find(" identity_unavailable=/props identity unreadable"), std::string::npos);

  // The record survives its JSON form.
  EXPECT_EQ(ServedPromptUsageDiagnostic::fromJson(d.toJson(), JsonPath("d")), d);
}

TEST(ReasoningWrapUp, Fired) {
  // White space around both texts is ignored, and the message must then be the end of the
  // reasoning.
  EXPECT_TRUE(ReasoningWrapUpObservation::didFire("thinking... Time to answer.\n \n", "  Time to answer."));
  EXPECT_FALSE(ReasoningWrapUpObservation::didFire("Time to answer. and more", "Time to answer."));
  EXPECT_FALSE(ReasoningWrapUpObservation::didFire(std::nullopt, "Time to answer."));
  // A blank message trims to nothing, and every text ends with nothing, so this case needs its own
  // refusal.
  EXPECT_FALSE(ReasoningWrapUpObservation::didFire("anything", " \n"));
  const ReasoningWrapUpObservation observation{100, "m", true};
  // The keys are written in alphabetical order, not in the order of the initializer.
  EXPECT_EQ(dumpJsonCompact(observation.toJson()), R"({"budgetTokens":100,"fired":true,"message":"m"})");
}

}  // namespace
}  // namespace dedava
