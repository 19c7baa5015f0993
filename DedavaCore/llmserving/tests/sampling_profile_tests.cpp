// The three audited sampling profiles and the policy digests that stamp the
// answers served under them (golden values: a change here invalidates stored work).

#include "llmserving/model_sampling_profile.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Profile = ModelSamplingProfile;

// Takes its argument by value, so the shared profiles stay untouched while the copy loses the
// fields that may differ. Operator== then compares everything left. A new field that varies
// between profiles has to be reset here too, or the comparisons below fail.
Profile withoutAuditFacts(Profile profile) {
  profile.id.clear();
  profile.reliablePromptTokenCeiling.reset();
  profile.reasoningWrapUp.reset();
  profile.auditedOn.clear();
  profile.evidence.clear();
  return profile;
}

// Both comparisons start from gguf, so the sampling values checked on gguf afterwards hold for
// raver and remote as well.
TEST(SamplingProfileTest, TheThreeProfilesDifferOnlyInTheirAuditFacts) {
  const Profile& gguf = Profile::qwen38_27B_UDQ3KXL();
  const Profile& raver = Profile::qwen38_27B_RAVERBareSpeed();
  const Profile& remote = Profile::qwen38_27B_OpenRouterParasail();
  EXPECT_EQ(withoutAuditFacts(gguf), withoutAuditFacts(raver));
  EXPECT_EQ(withoutAuditFacts(gguf), withoutAuditFacts(remote));
  EXPECT_EQ(gguf.temperature, 1.0);
  EXPECT_EQ(gguf.topK, 20);
  EXPECT_EQ(gguf.topP, 0.95);
  EXPECT_EQ(gguf.templateReasoningEffort, "medium");
  EXPECT_TRUE(gguf.thinkingOffBannedTokenIDs.empty());
  EXPECT_EQ(gguf.reasoningLeakAllowanceTokens, 0);

  EXPECT_EQ(remote.id, "qwen3.8-27b-openrouter-parasail");
  EXPECT_EQ(remote.reliablePromptTokenCeiling, raver.reliablePromptTokenCeiling);
  EXPECT_EQ(remote.reliablePromptTokenCeiling, 27976);
  EXPECT_EQ(remote.reasoningWrapUp, std::nullopt);
  EXPECT_EQ(remote.auditedOn, "2026-10-02");
  EXPECT_NE(remote.evidence.find("NOT MEASURED: thinking-off behaviour (refused)"), std::string::npos);

  EXPECT_EQ(gguf.reliablePromptTokenCeiling, 62685);
  // ASSERT rather than EXPECT, because the next two checks dereference the optional.
  ASSERT_TRUE(gguf.reasoningWrapUp);
  EXPECT_EQ(gguf.reasoningWrapUp->budgetTokens, 16384);
  EXPECT_EQ(gguf.reasoningWrapUp->message.size(), 108u);

  // Equality covers the evidence text too: one added space makes the copy unequal. This is why the
  // audit facts must be cleared before profiles are compared.
  Profile renoted = gguf;
  renoted.evidence += " ";
  EXPECT_NE(renoted, gguf);
}

TEST(SamplingProfileTest, PolicyDigestsAreStable) {
  const std::string revision = "request-content-fnv1a-sorted-json-v4";
  struct Case {
    const Profile* profile;
    bool sendThinkingKwarg;
    // Seed 0 is a set seed and differs from nullopt, which means that no seed is given.
    std::optional<std::int64_t> seed;
    std::string digest;
  };
  const std::vector<Case> cases{
      {&Profile::qwen38_27B_UDQ3KXL(), true, 0, "e825b9759cf495ca41f7b9df55a0db3ce09082e782e9bb34d3ca7920da2d0e05"},
      {&Profile::qwen38_27B_RAVERBareSpeed(), true, 0, "666ae1cf6713c404d089e8b266ca61fe44e5be090c267edd954f71c69e821d05"},
      {&Profile::qwen38_27B_OpenRouterParasail(), true, 0, "82f70887d030f09f70490ac7c6929f344ae5ad1652339b09485982c133db03e7"},
      {&Profile::qwen38_27B_UDQ3KXL(), false, std::nullopt, "32e48c1a107748493300f0ced6e1cc030101ef808b0f6f691edee7034f3f8d4a"},
  };
  // The first three cases pass the same flag, seed and revision, so their digests differ through
  // the profiles alone. The fourth reuses the first profile with the flag off and no seed.
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.profile->canonicalPolicyDigest(testCase.sendThinkingKwarg, testCase.seed, revision),
              testCase.digest)
        << testCase.profile->id;
  }
  // The audit date and note reach no digest.
  Profile renoted = Profile::qwen38_27B_UDQ3KXL();
  renoted.evidence = "other";
  renoted.auditedOn = "2000-01-01";
  EXPECT_EQ(renoted.canonicalPolicyDigest(true, 0, revision),
            Profile::qwen38_27B_UDQ3KXL().canonicalPolicyDigest(true, 0, revision));
}

}  // namespace
}  // namespace dedava
