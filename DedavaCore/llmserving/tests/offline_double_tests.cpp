/*
 * Checks the rules an offline backend shares with the real client: how a request is counted, and
 * when a counted request may be completed. The request body is built by the same encoding code the
 * local client uses, its length gives the token count, and its digest ties a preflight to that
 * request. A small double with a call counter shows whether a refused request got as far as the
 * completion. The last test covers the serving identity such a double reports.
 */
#include "foundation/json_codec.h"
#include "llmserving/llama_request_encoding.h"
#include "llmserving/llm_serving_identity_offline_double.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

// Supplies the health, identity and completion answers; counting and preflight checks come from
// the base class. The counter lets a test prove that a refusal happened before complete() ran.
class CannedDouble : public OfflineLlamaDouble {
 public:
  bool health(const TaskContext&) override { return true; }
  LLMServingIdentity servingIdentity(const TaskContext&) override { return offlineDoubleServingIdentity("mock-llama"); }
  LlamaCompletionResult complete(const TaskContext&, const LlamaCompletionRequest& request) override {
    ++completions;
    return {"{\"ok\":true}", std::nullopt, static_cast<std::int64_t>(request.messages.size()), 3, "stop"};
  }
  int completions = 0;
};

LlamaCompletionRequest request(std::string text, std::int64_t maxTokens = 1000, bool thinking = false) {
  return {{{"user", std::move(text)}}, maxTokens, std::nullopt, thinking};
}

// The length of the body the local client would send for a request.
std::size_t bodyLength(const LlamaCompletionRequest& r) {
  // These settings have to match the ones the offline counter uses, since the count test compares
  // body lengths to the byte.
  const auto config = LlamaServerClientConfig::make(
      LlamaServerClientConfig::operatorEndpoint, nullptr, "local", false, 60, 600,
      LlamaServerClientConfig::defaultSendThinkingKwarg(), std::nullopt, ModelSamplingProfile::qwen38_27B_UDQ3KXL());
  return dumpJsonCompact(LlamaRequestEncoding::requestBody(config, r.messages, r.maxTokens, r.jsonSchema,
                                                           r.enableThinking, std::nullopt))
      .size();
}

TEST(OfflineDouble, CountIsDeterministicAndRoundsUpToFourBytes) {
  const auto first = LlamaOfflineExactInputCount::count(request("hello"), 8192);
  EXPECT_EQ(first, LlamaOfflineExactInputCount::count(request("hello"), 8192));
  EXPECT_EQ(first.counterIdentity, "offline-test-double-v1");
  EXPECT_EQ(first.servedContextTokens, 8192);

  // The length of everything around the message text. Each 'x' adds one byte to the JSON, so
  // padding with bytes - empty reaches the wanted length exactly.
  const std::size_t empty = bodyLength(request(""));
  // Rounds up: 4000 bytes are 1000 tokens, while 4001 and 4004 are both 1001.
  for (auto [bytes, tokens] : {std::pair<std::size_t, std::int64_t>{4000, 1000}, {4001, 1001}, {4003, 1001}, {4004, 1001}}) {
    const auto r = request(std::string(bytes - empty, 'x'));
    ASSERT_EQ(bodyLength(r), bytes);
    // A window of 1 token does not disturb the count: counting alone does not judge whether the
    // request fits.
    EXPECT_EQ(LlamaOfflineExactInputCount::count(r, 1).inputTokens, tokens) << bytes;
  }
}

TEST(OfflineDouble, WireBudgetCarriesTheLeakAllowanceWhenThinkingIsOff) {
  const auto allowance = ModelSamplingProfile::qwen38_27B_UDQ3KXL().reasoningLeakAllowanceTokens;
  // With thinking off the wire budget is the answer budget plus the profile's allowance; with
  // thinking on it is the answer budget unchanged.
  EXPECT_EQ(LlamaOfflineExactInputCount::count(request("q", 1000, false), 1).wireMaxTokens, 1000 + allowance);
  EXPECT_EQ(LlamaOfflineExactInputCount::count(request("q", 1000, true), 1).wireMaxTokens, 1000);
}

TEST(OfflineDouble, PreflightedCompletionChecksDriftFitAndCounter) {
  CannedDouble mock;
  TaskContext task;
  const auto preflight = mock.requireExactFit(task, "clipping", request("hello"));
  EXPECT_EQ(mock.completePreflighted(task, preflight, request("hello")).content, "{\"ok\":true}");
  EXPECT_EQ(mock.completions, 1);

  try {
    // "hellp" is as long as "hello", so the token count is the same and the digest of the body is
    // what gives the change away.
    mock.completePreflighted(task, preflight, request("hellp"));
    FAIL() << "a changed request must be refused";
  } catch (const LlamaExactPreflightError& e) {
    EXPECT_EQ(e.kind(), LlamaExactPreflightError::Kind::requestBodyDrift);
    const std::string text = e.what();
    // The message shows the first 12 digits of the counted digest, followed by an ellipsis.
    EXPECT_NE(text.find(preflight.count().requestBodySHA256.substr(0, 12) + "…"), std::string::npos) << text;
  }

  auto foreignCount = preflight.count();
  // Body and digest still match here; the counter's name alone is enough for the refusal.
  foreignCount.counterIdentity = "b9999-llama-server";
  const LlamaExactPreflight foreign(foreignCount, 512, std::nullopt, std::nullopt);
  try {
    mock.completePreflighted(task, foreign, request("hello"));
    FAIL() << "a count made by another counter must be refused";
  } catch (const LlamaExactPreflightError& e) {
    EXPECT_EQ(e.kind(), LlamaExactPreflightError::Kind::foreignPreflight);
  }

  auto hugeCount = preflight.count();
  // Input that fills the whole window leaves no room for the answer and the reserve. The answer
  // budget itself is unchanged, so the kind is overBudget and not infeasible.
  hugeCount.inputTokens = hugeCount.servedContextTokens;
  const LlamaExactPreflight tooBig(hugeCount, 512, std::nullopt, std::nullopt);
  try {
    mock.completePreflighted(task, tooBig, request("hello"));
    FAIL() << "a request that does not fit must be refused";
  } catch (const LlamaExactPreflightError& e) {
    EXPECT_EQ(e.kind(), LlamaExactPreflightError::Kind::overBudget);
  }
  // Still 1 from the accepted call: none of the three refusals reached complete().
  EXPECT_EQ(mock.completions, 1);
}

TEST(OfflineDouble, IdentityValidatesAndDiffersPerName) {
  const auto mock = offlineDoubleServingIdentity("mock-llama");
  const auto& shared = defaultOfflineDoubleServingIdentity();
  EXPECT_EQ(mock.serverBuild(), "offline-double");
  EXPECT_EQ(mock.bindingClass(), "offline-double");
  EXPECT_EQ(mock.tokenizerIdentity(), "embedded-in-gguf:" + mock.modelGGUFSHA256());
  EXPECT_FALSE(mock.kvCacheType());
  EXPECT_EQ(shared.servedModelName(), "dedava-offline-double");
  // Two names must not share digests, or results from different doubles could pass as coming from
  // the same server.
  EXPECT_NE(mock.modelGGUFSHA256(), shared.modelGGUFSHA256());
  EXPECT_NE(mock.chatTemplateSHA256(), shared.chatTemplateSHA256());
  EXPECT_NE(mock.samplingProfileDigest(), shared.samplingProfileDigest());
  EXPECT_TRUE(LLMServingIdentity::validationProblems(mock.fields()).empty());
}

}  // namespace
}  // namespace dedava
