/*
 * Checks how LlamaServerClient turns a server's /props answer into an identity that can be stamped
 * on results. The first tests feed JSON and hand-built values to its static helpers; the later
 * ones run a client against a FakeLlamaServer, whose handler receives the request count, starting
 * at 1, and so can change the answer at a chosen reading. One composing pass takes three /props
 * readings and compares the first with the last. A mismatch leads to one more pass, and a second
 * mismatch is refused. The asserted hit and file-read counts therefore pin the request order and
 * the caching.
 */
#include "foundation/json_codec.h"
#include "llmserving/gguf_file_digest.h"
#include "llmserving/tests/fake_llama_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dedava {
namespace {

using testing::FakeLlamaServer;
using testing::makeClient;
using testing::propsFor;
using testing::RegisteredTinyModel;

// Fractions are cut toward zero, so -3.7 gives -3. Strings may carry a sign but no leading space.
// A value that cannot be used does not end the search: " 8192" is passed over and the 5 under b is
// found. Numbers beyond the signed 64-bit range give nothing, such as 9223372036854775808, one
// above the maximum. An object's own key wins over nested ones (7, not 1), and members are visited
// in key order, so a is searched before b although b is written first.
TEST(ServedIdentitySearch, FindIntCases) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {R"({"a":{"n_ctx":4096}})", 4096},
      {R"({"n_ctx":8192.9})", 8192},
      {R"({"n_ctx":-3.7})", -3},
      {R"({"n_ctx":"+8192"})", 8192},
      {R"({"n_ctx":"-12"})", -12},
      {R"({"n_ctx":" 8192","b":{"n_ctx":5}})", 5},
      {R"({"n_ctx":"","b":{"n_ctx":6}})", 6},
      {R"({"n_ctx":"+"})", std::nullopt},
      {R"({"n_ctx":"9223372036854775808"})", std::nullopt},
      {R"({"n_ctx":1e300})", std::nullopt},
      {R"({"n_ctx":18446744073709551615})", std::nullopt},
      {R"({"b":{"n_ctx":2},"a":{"n_ctx":1}})", 1},
      {R"({"a":{"n_ctx":1},"n_ctx":7})", 7},
      {R"({"n_ctx":{"n_ctx":3}})", 3},
      {R"({"list":[{"x":1},{"n_ctx":9}]})", 9},
      {R"([{"n_ctx":true}])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LlamaServerClient::findInt("n_ctx", Json::parse(c.json)), c.expected) << c.json;
}

TEST(ServedIdentitySearch, SearchStopsAtTheDepthCap) {
  Json deep = Json{{"n_ctx", 1}};
  // Wraps the value five levels deeper than the cap, so the search gives up before it reaches
  // n_ctx. The ten array levels further down stay within the cap and are searched through.
  for (int i = 0; i < LlamaServerClient::maximumSearchDepth + 5; ++i) deep = Json{{"x", deep}};
  EXPECT_FALSE(LlamaServerClient::findInt("n_ctx", deep));
  Json shallow = Json{{"n_ctx", 1}};
  for (int i = 0; i < 10; ++i) shallow = Json::array({shallow});
  EXPECT_EQ(LlamaServerClient::findInt("n_ctx", shallow), 1);
}

TEST(ServedIdentitySearch, SnapshotFields) {
  // The reported name is the last component of the path, while the reference keeps the path whole.
  // An empty template string still counts as reported and gets a digest.
  auto s = LlamaServerClient::snapshotOf(Json::parse(R"({"model_path":"/m/example.gguf","chat_template":""})"));
  EXPECT_EQ(s.reportedModelReference, "/m/example.gguf");
  EXPECT_EQ(s.reportedModelName, "example.gguf");
  EXPECT_EQ(s.modelPath, "/m/example.gguf");
  EXPECT_EQ(s.chatTemplateSHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // With no model_path anywhere, a nested model supplies both the name and the reference. A
  // template that is not a string yields no digest, and modelPath stays empty because a model name
  // is not a file that can be hashed.
  s = LlamaServerClient::snapshotOf(Json::parse(R"({"x":{"model":"qwen3"},"chat_template":7})"));
  EXPECT_EQ(s.reportedModelReference, "qwen3");
  EXPECT_EQ(s.reportedModelName, "qwen3");
  EXPECT_FALSE(s.chatTemplateSHA256);
  EXPECT_FALSE(s.modelPath);

  // The key matters more than the depth: a nested model_path beats a top-level model. Yet
  // modelPath is filled from the top level alone, so this server has a name but no file to hash.
  s = LlamaServerClient::snapshotOf(Json::parse(R"({"settings":{"model_path":"/m/a.gguf"},"model":"b"})"));
  EXPECT_EQ(s.reportedModelReference, "/m/a.gguf");
  EXPECT_EQ(s.reportedModelName, "a.gguf");
  EXPECT_FALSE(s.modelPath);

  EXPECT_EQ(LlamaServerClient::propsReportedModel(Json::parse(R"({"model":"m","model_path":"/p/x.gguf"})"))->key,
            "model_path");
}

// The directory and a trailing slash are dropped, and .gguf is removed in either letter case.
// Other extensions and the case of the name itself are kept, so name.bin and Bare-Name come back
// unchanged.
TEST(ServedIdentitySearch, CanonicalNames) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"/models/example.gguf", "example"},
                                                                         {"example.GGUF", "example"},
                                                                         {"/models/pack/", "pack"},
                                                                         {"Bare-Name", "Bare-Name"},
                                                                         {"name.bin", "name.bin"}}) {
    EXPECT_EQ(LlamaServerClient::canonical(in), out) << in;
  }
}

// The text names the most telling difference between two readings: first the build, then the model
// file. Any build that is absent is written as 'none'.
TEST(ServedIdentitySearch, RaceProblemTexts) {
  LlamaServerClient::ServerGeneration a, b;
  a.build = "b1";
  b.build = "b2";
  EXPECT_EQ(LlamaServerClient::compositionRaceProblem(std::make_pair(a, b)),
            "server changed during identity composition (build 'b1' became 'b2'); nothing may be stamped with an "
            "identity the stack no longer has");
  b.build = std::nullopt;
  EXPECT_NE(LlamaServerClient::compositionRaceProblem(std::make_pair(a, b)).find("(build 'b1' became 'none')"),
            std::string::npos);
  // With equal builds, a fingerprint on one side and none on the other already counts as a changed
  // file.
  b.build = "b1";
  b.modelFileFingerprint = ModelBytes::Fingerprint{};
  EXPECT_NE(LlamaServerClient::compositionRaceProblem(std::make_pair(a, b))
                .find(" (the served model file changed while it was being hashed)"),
            std::string::npos);
  b.modelFileFingerprint.reset();
  // Build and fingerprint agree again here, so the context size is the one difference left. It is
  // refused without a stated cause, in the same words as when no pair of readings is available.
  b.contextTokens = 5;
  EXPECT_EQ(LlamaServerClient::compositionRaceProblem(std::make_pair(a, b)),
            "server changed during identity composition; nothing may be stamped with an identity the stack no longer "
            "has");
  EXPECT_EQ(LlamaServerClient::compositionRaceProblem(std::nullopt),
            "server changed during identity composition; nothing may be stamped with an identity the stack no longer "
            "has");
}

TEST(ServedIdentity, ComposedOnceThenCached) {
  RegisteredTinyModel model("identity-cached");
  FakeLlamaServer server;
  server.serveProps([&](int) { return propsFor(model.path); });
  server.start();
  auto client = makeClient(server.endpoint(), true, model.registry());
  TaskContext task;

  // The read counter is shared by the whole process, so the test compares differences instead of
  // absolute values.
  const auto readsBefore = GGUFFileDigest::completedFileReads();
  const auto identity = client.servingIdentity(task);
  // Three readings but one file read: the model is hashed once per composition, not once per
  // reading.
  EXPECT_EQ(server.hits("/props"), 3);
  EXPECT_EQ(GGUFFileDigest::completedFileReads() - readsBefore, 1u);
  EXPECT_EQ(identity.servedModelName(), "tiny.gguf");
  EXPECT_EQ(identity.modelGGUFSHA256(), model.sha256);
  EXPECT_EQ(identity.tokenizerIdentity(), "embedded-in-gguf:" + model.sha256);
  EXPECT_EQ(identity.serverBuild(), "b1-test");
  EXPECT_EQ(identity.servedContextTokens(), 4096);
  EXPECT_EQ(identity.bindingClass(), "path-attested");
  // The digest is recomputed with the thinking flag on, no seed and this revision string. The
  // client must use the same three inputs for the two to agree.
  EXPECT_EQ(identity.samplingProfileDigest(),
            model.entry.sampling.canonicalPolicyDigest(true, std::nullopt, "request-content-fnv1a-sorted-json-v4"));
  EXPECT_EQ(identity.chatTemplateSHA256(), hexString(Sha256::of("{{ messages }}")));

  // A cached identity is still checked against the server: the repeat costs one /props request,
  // taking the count from 3 to 4, but the file is not hashed again.
  EXPECT_EQ(client.servingIdentity(task), identity);
  EXPECT_EQ(server.hits("/props"), 4);
  EXPECT_EQ(GGUFFileDigest::completedFileReads() - readsBefore, 1u);

  // Reuses what is already known and sends no request. The config's model name has no .gguf
  // extension, unlike the served name above.
  const auto config = client.effectiveConfig(task);
  EXPECT_EQ(config.modelName, "tiny");
  EXPECT_EQ(config.sampling.id, "tiny-test-profile");
  EXPECT_EQ(server.hits("/props"), 4);
  const auto budget = client.serverBudgetIdentity(task);
  EXPECT_EQ(budget.contextTokens, 4096);
  EXPECT_EQ(budget.build, "b1-test");
}

TEST(ServedIdentity, BuildChangeDuringCompositionIsRetriedOnce) {
  RegisteredTinyModel model("identity-race-once");
  FakeLlamaServer server;
  // Readings 1 and 2 say b1 and reading 3 says b2, so the first pass fails its confirmation.
  // Readings 4 to 6 all say b2 and the second pass succeeds, which makes six hits.
  server.serveProps([&](int hit) { return propsFor(model.path, hit < 3 ? "b1" : "b2"); });
  server.start();
  auto client = makeClient(server.endpoint(), true, model.registry());
  EXPECT_EQ(client.servingIdentity({}).serverBuild(), "b2");
  EXPECT_EQ(server.hits("/props"), 6);
}

TEST(ServedIdentity, BuildChangingInBothPassesIsRefused) {
  RegisteredTinyModel model("identity-race-twice");
  FakeLlamaServer server;
  // Each reading reports a new build, so no pass can agree with itself. The error describes the
  // second pass, readings 4 to 6, and names its first and last build; b5 in between is not
  // mentioned.
  server.serveProps([&](int hit) { return propsFor(model.path, "b" + std::to_string(hit)); });
  server.start();
  auto client = makeClient(server.endpoint(), true, model.registry());
  try {
    client.servingIdentity({});
    FAIL() << "a server that keeps changing has no identity";
  } catch (const LLMServingIdentityUnavailable& e) {
    ASSERT_EQ(e.problems().size(), 1u);
    EXPECT_EQ(e.problems()[0],
              "server changed during identity composition (build 'b4' became 'b6'); nothing may be stamped with an "
              "identity the stack no longer has");
    EXPECT_EQ(e.endpoint(), server.endpoint());
  }
}

TEST(ServedIdentity, ModelFileTouchedDuringBothPasses) {
  RegisteredTinyModel model("identity-touched");
  FakeLlamaServer server;
  // The handler changes the modification time and leaves the access time and the bytes alone. The
  // time is set to 1000003 at reading 3 and 1000006 at reading 6, so each pass sees a new value.
  // The file's hash would be the same throughout; the fingerprint is what reveals the change.
  server.serveProps([&](int hit) {
    if (hit % 3 == 0) {  // the confirmation reading of each pass
      struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + hit, 0}};
      ::utimensat(AT_FDCWD, model.path.c_str(), times, 0);
    }
    return propsFor(model.path);
  });
  server.start();
  auto client = makeClient(server.endpoint(), true, model.registry());
  try {
    client.servingIdentity({});
    FAIL() << "a model file that keeps changing has no identity";
  } catch (const LLMServingIdentityUnavailable& e) {
    ASSERT_EQ(e.problems().size(), 1u);
    EXPECT_NE(e.problems()[0].find(" (the served model file changed while it was being hashed)"), std::string::npos);
  }
}

// Composition gathers the problems of a reading instead of stopping at the first, and their order
// is part of the contract. In the nested case the path still names the model, so that complaint is
// absent, but the file cannot be hashed. The relative path is refused because the client cannot
// tell which file it means.
TEST(ServedIdentity, ProblemsOfTheReadingAreCollectedInOrder) {
  struct Case {
    std::string name;
    Json props;
    std::vector<std::string> expectedTail;  // after the sampling problem
  } cases[] = {
      {"relative path", Json{{"model_path", "models/x.gguf"}, {"build_info", "b"}, {"n_ctx", 8}, {"chat_template", ""}},
       {"server reported a relative model path ('models/x.gguf'); cannot attest bytes"}},
      {"nested path", Json{{"s", {{"model_path", "/nowhere/x.gguf"}}}, {"build_info", "b"}, {"n_ctx", 8}},
       {"/props reported no chat_template",
        "/props reported no model_path, so the served model could not be hashed"}},
      {"nothing", Json::object(),
       {"/props reported no positive n_ctx", "/props reported no build_info", "/props reported no chat_template",
        "/props named no served model", "/props reported no model_path, so the served model could not be hashed"}},
  };
  for (const auto& c : cases) {
    FakeLlamaServer server;
    server.serveProps([&](int) { return c.props; });
    server.start();
    auto client = makeClient(server.endpoint(), true);
    try {
      client.servingIdentity({});
      ADD_FAILURE() << c.name;
    } catch (const LLMServingIdentityUnavailable& e) {
      // The extra one is the sampling problem, which comes first in each case and is matched by
      // its prefix. This ASSERT also keeps the begin() + 1 below within range.
      ASSERT_EQ(e.problems().size(), c.expectedTail.size() + 1) << c.name;
      EXPECT_TRUE(e.problems()[0].starts_with("sampling policy unresolvable — ")) << e.problems()[0];
      EXPECT_EQ(std::vector<std::string>(e.problems().begin() + 1, e.problems().end()), c.expectedTail) << c.name;
    }
  }
}

TEST(ServedIdentity, NameMismatchAndUnregisteredBytes) {
  RegisteredTinyModel model("identity-mismatch");
  FakeLlamaServer server;
  Json props = propsFor(model.path);
  server.serveProps([&](int) { return props; });
  server.serveJson("GET", "/v1/models", 200, "{}");
  server.serveJson("GET", "/slots", 200, R"([{"id":0,"is_processing":false}])");
  server.start();
  auto client = makeClient(server.endpoint(), true);  // empty registry: the bytes are not audited
  try {
    client.servingIdentity({});
    FAIL();
  } catch (const LLMServingIdentityUnavailable& e) {
    ASSERT_EQ(e.problems().size(), 1u);
    EXPECT_TRUE(e.problems()[0].starts_with("sampling policy unresolvable — ")) << e.problems()[0];
  }
  // The server answers and its slot is idle, yet the health state still reports an unauthorized
  // model, because these bytes are not in the client's registry.
  const auto state = client.healthState({});
  EXPECT_EQ(state.kind, LlamaServerHealthState::Kind::servingUnauthorizedModel);

  // snapshotOf prefers model_path, so model 'other' does not reach the reported name. The test
  // overwrites the name by hand and calls composeServingIdentity directly to get a name that
  // disagrees with the hashed file.
  const auto s = LlamaServerClient::snapshotOf(Json{{"model_path", model.path}, {"model", "other"}});
  auto mismatch = s;
  mismatch.reportedModelName = "other";
  auto registered = makeClient(server.endpoint(), true, model.registry());
  try {
    registered.composeServingIdentity({}, mismatch);
    FAIL();
  } catch (const LLMServingIdentityUnavailable& e) {
    // Looks at the last problem, so others may precede it without failing the test.
    EXPECT_EQ(e.problems().back(), "/props named served model 'other' but hashed model_path '" + model.path +
                                       "' — one identity cannot describe two models");
  }
}

TEST(ServedIdentity, ModelNameFallsBackToTheModelsList) {
  FakeLlamaServer server;
  server.serveJson("GET", "/props", 404, "{}");
  // The first entry has no id and is skipped, so m1 is the first usable name. The snapshot has no
  // such fallback: without a /props body it throws.
  server.serveJson("GET", "/v1/models", 200, R"({"data":[{"object":"model"},{"id":"m1"},{"id":"m2"}]})");
  server.start();
  auto client = makeClient(server.endpoint(), true);
  EXPECT_EQ(client.servedModelName({}), "m1");
  EXPECT_EQ(client.modelsServedModelName({}), "m1");
  try {
    client.readPropsSnapshot({}, 3);
    FAIL();
  } catch (const LlamaExactPreflightError& e) {
    EXPECT_EQ(e.kind(), LlamaExactPreflightError::Kind::serverIdentityUnavailable);
    EXPECT_EQ(e.payload().detail, "GET /props returned no usable JSON");
  }
}

TEST(ServedIdentity, ConfigUnchangedWithoutRequiredIdentity) {
  FakeLlamaServer server;
  server.serveProps([](int) { return Json::object(); });
  server.start();
  // When no identity is required, the configured name is returned as it is and /props is not
  // requested at all.
  auto client = makeClient(server.endpoint(), false);
  EXPECT_EQ(client.effectiveConfig({}).modelName, "configured-model");
  EXPECT_EQ(server.hits("/props"), 0);
}

TEST(ServedIdentity, BudgetNeedsWindowAndBuild) {
  FakeLlamaServer server;
  // A window of 0 counts as missing, because a token budget needs a positive size.
  server.serveProps([](int) { return Json{{"n_ctx", 0}, {"build_info", "b"}}; });
  server.start();
  auto client = makeClient(server.endpoint(), false);
  try {
    client.serverBudgetIdentity({});
    FAIL();
  } catch (const LlamaExactPreflightError& e) {
    EXPECT_EQ(e.payload().detail, "/props reported no positive n_ctx");
  }
  // The reading stays cached: no second request.
  EXPECT_THROW(client.serverBudgetIdentity({}), LlamaExactPreflightError);
  EXPECT_EQ(server.hits("/props"), 1);
}

}  // namespace
}  // namespace dedava
