// The local client's configuration for the installed model, and the server
// log tail in its failure descriptions.

#include "llmserving/llama_client_error.h"
#include "llmserving/llama_server_client_config.h"
#include "llmserving/llama_server_log_tail.h"
#include "llmserving/tests/test_files.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Config = LlamaServerLaunchConfig;

// Builds surroundings in which each lookup comes up empty: no environment variables, a settings
// reader that answers nullopt for every name, and no server program locations. The tests start
// from this and add the single variable they are about, so results don't depend on what the
// machine running them has configured.
Config::Surroundings nothingInstalled(const std::filesystem::path& folder) {
  return Config::Surroundings{.environment = {},
                              .settings = [](const std::string&) { return std::optional<std::string>(); },
                              .resourceFolder = std::nullopt,
                              .modelInstallFolder = folder / "Models",
                              .serverBinaryLocations = {},
                              .processorCount = 4,
                              .productionPackDirectoryName = std::nullopt};
}

// Finding no model is not an error at this stage. The config gets the placeholder name "local" and
// a default sampling profile, and requiresModelIdentity stays true, so the placeholder is not
// taken for a known model.
TEST(LocalClientConfigTest, WithNothingInstalledTheServedModelDecidesLater) {
  testing::ScratchFolder scratch("client-config");
  auto config = LlamaServerClientConfig::resolvedLocal(nothingInstalled(scratch.path()));
  EXPECT_EQ(config.modelName, "local");
  EXPECT_EQ(config.sampling, ModelSamplingProfile::qwen38_27B_UDQ3KXL());
  EXPECT_EQ(config.endpoint(), "http://127.0.0.1:18142");
  EXPECT_EQ(config.target->apiKey(), std::nullopt);
  EXPECT_EQ(config.deterministicSeed, 0);
  EXPECT_EQ(config.timeoutSeconds, 60);
  EXPECT_EQ(config.stallToleranceSeconds, 600);
  EXPECT_TRUE(config.requiresModelIdentity);

  // A variable that names a missing file gives the same "local" result as no variable at all.
  // Nothing writes gone.gguf into the scratch folder, so the path is set but leads nowhere.
  auto missing = nothingInstalled(scratch.path());
  missing.environment["DEDAVA_LLAMA_MODEL"] = (scratch.path() / "gone.gguf").string();
  EXPECT_EQ(LlamaServerClientConfig::resolvedLocal(missing).modelName, "local");
}

// Counterpart of the missing file above: here the file exists, but its bytes are not registered,
// and that throws instead of falling back to "local".
TEST(LocalClientConfigTest, AConfiguredModelThatIsNotAuditedIsRefused) {
  testing::ScratchFolder scratch("client-config-unaudited");
  auto surroundings = nothingInstalled(scratch.path());
  surroundings.environment["DEDAVA_LLAMA_MODEL"] = std::getenv("ZAREVE_TINY_MODEL");
  try {
    LlamaServerClientConfig::resolvedLocal(surroundings);
    // Reached only when nothing was thrown. The kind is checked below because the exception type
    // alone would not tell which refusal happened.
    ADD_FAILURE() << "accepted the tiny model";
  } catch (const AuditedModelResolutionError& error) {
    EXPECT_EQ(error.kind(), AuditedModelResolutionError::Kind::unregisteredBytes);
  }
}

// The log is registered through a static call and never passed to the errors, so the registration
// is shared state: it has to come before the descriptions are read and be dropped at the end.
TEST(LocalClientConfigTest, FailuresOfTheServerCarryTheLogTail) {
  testing::ScratchFolder scratch("client-errors");
  auto log = scratch.write("server.log", "loading\nfailed to allocate\n");
  LlamaServerLogTail::registerLogFile(log);
  // The log has two lines, fewer than 250, so it appears whole, but without its final newline.
  const std::string tail = "\n\nllama-server log tail (" + log.string() + ", last 250 lines):\nloading\nfailed to allocate";

  // The body "boom" must not show up in the text; the exact comparison would catch it.
  auto http = LlamaServerClientError::http(500, "boom");
  EXPECT_EQ(http.baseDescription(), "llama-server HTTP 500 (response body retained in project-local attempt provenance).");
  EXPECT_EQ(http.errorDescription(), http.baseDescription() + tail);
  // 600.9 is printed as 600, so the seconds are cut off and not rounded to 601.
  auto stalled = LlamaServerClientError::stalled("http://127.0.0.1:1", 600.9, "slot 0 at 12 tokens");
  EXPECT_NE(stalled.baseDescription().find(" made no progress for 600 s (slot 0 at 12 tokens)"), std::string::npos);
  EXPECT_EQ(stalled.errorDescription(), stalled.baseDescription() + tail);

  // The bound is inclusive: 1431655764 is the last valid generation and 1431655765 the first one
  // refused. The whole errorDescription is compared while the log is still registered, which also
  // shows that this refusal carries no tail.
  auto refused = LlamaServerClientError::drawGenerationRefused(1431655765, 1431655764);
  EXPECT_EQ(refused.errorDescription(),
            "LLM draw generation 1431655765 is outside the seed schedule's bound (0...1431655764); refusing to sample "
            "rather than wrap onto a previously used schedule.");
  EXPECT_EQ(LlamaServerClientError::schemaWithoutUserTurn().errorDescription().find("log tail"), std::string::npos);

  // rfind with position 0 returns 0 only if the text starts with the given words, so whatever
  // follows them may change freely.
  auto persisted = LlamaServerClientError::stochasticFailurePersisted("", "empty", 3, false);
  EXPECT_EQ(persisted.baseDescription().rfind("llama-server produced a stochastic failure (empty) on all 3 attempts of "
                                              "a thinking-off request.", 0),
            0u);
  // With the log forgotten, errorDescription shrinks to the base text. Comparing against the
  // earlier "boom" error works because the body is not part of either description.
  LlamaServerLogTail::forget(log);
  EXPECT_EQ(LlamaServerClientError::http(500, "").errorDescription(), http.baseDescription());
}

TEST(LocalClientConfigTest, ACutAnswerAndAnUnknownServedModelSayWhatToDo) {
  // The texts are compared in full, so a change of wording has to be made here too. The partial
  // answer passed to truncated does not appear in its message; the token count 512 does.
  const struct {
    LlamaServerClientError error;
    std::string text;
  } cases[] = {
      {LlamaServerClientError::truncated("{\"clips\":[", 512),
       "llama-server response was truncated by max_tokens (512 tokens emitted). Increase maxTokens or shorten the "
       "input."},
      {LlamaServerClientError::servedModelUnresolvable("server at http://127.0.0.1:18142 did not report a model "
                                                       "identity"),
       "Cannot resolve an audited sampling profile for the served model: server at http://127.0.0.1:18142 did not "
       "report a model identity. Refusing to send requests with guessed sampling — set DEDAVA_LLAMA_MODEL to the "
       "served model, or serve an audited one."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.baseDescription(), c.text);
}

}  // namespace
}  // namespace dedava

namespace dedava {
namespace {

// The same diagnostic is rendered twice, first without what the completion should have reported,
// then with it. The unset fields must read "nothing usable", "n/a" and 'unreported', and the
// 64-character hash is cut to a short prefix.
TEST(LocalClientConfigTest, ServedPromptUsageRefusalText) {
  ServedPromptUsageDiagnostic d;
  d.stage = "reader";
  d.logicalRequestID = "REQ";
  d.attempt = 1;
  d.attemptBound = 3;
  d.predictedPromptTokens = 100;
  d.requestBodySHA256 = std::string(64, 'a');
  d.counterServedModelName = "/models/Qwen.gguf";
  d.counterServerBuild = "b1";
  d.servedNCtx = 4096;
  auto text = LlamaServerClientError::servedPromptUsageRefused(d).baseDescription();
  EXPECT_EQ(text.rfind("llama-server reported nothing usable prompt tokens for a request counted at exactly 100 (delta "
                       "n/a) — stage 'reader', attempt 1/3, request REQ, body sha256 aaaaaaaaaaaaaaaa…, "
                       "completion-reported model 'unreported' (counted against '/models/Qwen.gguf'), build b1, n_ctx "
                       "4096. The response was DISCARDED",
                       0),
            0u)
      << text;
  d.servedPromptTokens = 112;
  // Set by hand to match 112 served minus 100 predicted; the message must show the plus sign.
  d.signedDelta = 12;
  d.servedModelName = "Qwen";
  text = LlamaServerClientError::servedPromptUsageRefused(d).baseDescription();
  EXPECT_NE(text.find("reported 112 prompt tokens"), std::string::npos);
  EXPECT_NE(text.find("(delta +12)"), std::string::npos);
  // Ending the search text in "build" proves that the "counted against" remark is gone now that
  // the completion names a model.
  EXPECT_NE(text.find("completion-reported model 'Qwen', build"), std::string::npos);
}

}  // namespace
}  // namespace dedava
