/*
 * Checks the pinned remote setup and the digests derived from it. The tokenizer manifest digest
 * feeds the identity digest, and both end up in the serving identity, so the tests go up that
 * chain: first fixed expected values, then one changed field at a time to see which digest moves.
 * Changes are made on copies, because the pinned model is reached through a shared const
 * reference.
 */
#include "remotellm/audited_remote_model.h"

#include "foundation/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace dedava {
namespace {

using PinnedPack = LLMPackBootstrap::PinnedPack;
using PinnedModel = LLMModelBootstrap::PinnedModel;

// Worked out by hand from the pinned data: the manifest of the three tokenizer
// files, and the eight identity lines that end with it.
constexpr const char* kTokenizerManifestDigest = "2f1bca381075fed235bd63e3e44b49f714ded62bb1b4ca229505348e50f30748";
// These constants don't follow the code: a deliberate change of an endpoint, provider, reasoning
// effort or tokenizer pin needs a new value here.
constexpr const char* kIdentityDigest = "457b148ffae2eb684a5ce63173407c0a42b4c4a65e9bb7b533848d0c8eaffde2";

// The files are out of order on purpose, with names that differ only in case or begin one another,
// so that a wrong sort shows up in the digest. The one-letter digests keep the expected manifest
// text readable.
PinnedPack smallPack() {
  return {"Pack",
          "owner/repo",
          "rev",
          "dir",
          {{"Pack: b", "owner/repo", "rev", "b", 1, "x"},
           {"Pack: B", "owner/repo", "rev", "B", 2, "y"},
           {"Pack: ab", "owner/repo", "rev", "ab", 3, "z"},
           {"Pack: a", "owner/repo", "rev", "a", 4, "w"}}};
}

// Compares literals rather than values computed from the model, so an accidental edit of the
// pinned data fails here even when all its digests still agree with each other.
TEST(AuditedRemoteModel, PinnedSetupAndItsDigests) {
  const auto& model = AuditedRemoteModel::openRouterQwen38_27B();
  EXPECT_EQ(model.id, "qwen3.8-27b-openrouter-parasail");
  EXPECT_EQ(model.id, model.sampling.id);
  EXPECT_EQ(model.endpoint, "https://openrouter.ai/api/v1");
  EXPECT_EQ(model.apiModel, "qwen/qwen3.8-27b");
  EXPECT_EQ(model.provider, "parasail");
  EXPECT_EQ(model.reasoningEffort, "medium");
  EXPECT_EQ(model.budgetedContextTokens, 262144);
  EXPECT_EQ(model.tokenizer, PinnedPack::productionTokenizer());
  // Only the first 40 characters are compared; the rest of the evidence text may change freely.
  EXPECT_EQ(model.evidence.substr(0, 40), "OpenRouter lists Parasail (fp8) for qwen");
  EXPECT_EQ(model.servingBuild(), "openrouter/parasail");
  // The chat template is the first file of the pack. The test of the invalid setup relies on this
  // too when it erases that file.
  EXPECT_EQ(model.chatTemplateSHA256(), model.tokenizer.files[0].sha256);
  EXPECT_EQ(model.tokenizerManifestDigest(), kTokenizerManifestDigest);
  EXPECT_EQ(model.identityDigest(), kIdentityDigest);
}

// Each file gives one line of name, size and digest, separated by tabs and ended by a newline. The
// four names b, B, ab, a are therefore hashed as B, a, ab, b.
TEST(AuditedRemoteModel, ManifestDigestSortsByNameBytesAndIgnoresThePacksNames) {
  EXPECT_EQ(AuditedRemoteModel::manifestDigest(PinnedPack{}), hexString(Sha256::of("")));
  // Upper case sorts before lower case, and a name before the longer names it begins.
  EXPECT_EQ(AuditedRemoteModel::manifestDigest(smallPack()),
            hexString(Sha256::of("B\t2\ty\na\t4\tw\nab\t3\tz\nb\t1\tx\n")));

  // Reversing the list must give the same digest, since the lines are sorted before they are
  // hashed.
  const std::string base = AuditedRemoteModel::manifestDigest(smallPack());
  auto reordered = smallPack();
  std::reverse(reordered.files.begin(), reordered.files.end());
  EXPECT_EQ(AuditedRemoteModel::manifestDigest(reordered), base);

  const std::vector<std::pair<const char*, std::function<void(PinnedPack&)>>> unchanged{
      {"display name", [](PinnedPack& p) { p.displayName = "Other"; }},
      {"repository", [](PinnedPack& p) { p.repo = "other/repo"; }},
      {"revision", [](PinnedPack& p) { p.revision = "other"; }},
      {"directory", [](PinnedPack& p) { p.directoryName = "other"; }},
  };
  // Each change starts from a fresh pack, so one that moves the digest can't hide or cause the
  // result of another. The streamed name tells which row failed.
  for (const auto& [name, change] : unchanged) {
    auto pack = smallPack();
    change(pack);
    EXPECT_EQ(AuditedRemoteModel::manifestDigest(pack), base) << name;
  }
  // Each row alters one of the three columns of a single manifest line: the first turns "b, 1, x"
  // into "c, 1, x", which still sorts last, so the new name alone moves the digest.
  const std::vector<std::pair<const char*, std::function<void(PinnedPack&)>>> changed{
      {"file name", [](PinnedPack& p) { p.files[0].filename = "c"; }},
      {"pinned size", [](PinnedPack& p) { p.files[0].expectedBytes = 5; }},
      {"pinned digest", [](PinnedPack& p) { p.files[0].sha256 = "v"; }},
  };
  for (const auto& [name, change] : changed) {
    auto pack = smallPack();
    change(pack);
    EXPECT_NE(AuditedRemoteModel::manifestDigest(pack), base) << name;
  }
}

TEST(AuditedRemoteModel, IdentityDigestFollowsOnlyWhatShapesRequests) {
  const auto& pinned = AuditedRemoteModel::openRouterQwen38_27B();
  const std::string base = pinned.identityDigest();
  using Change = std::function<void(AuditedRemoteModel&)>;
  // The two tokenizer rows reach the identity through the manifest digest. The last one overwrites
  // the final digit with '1', so it tests something only while the pinned digest of that file ends
  // in another digit.
  const std::vector<std::pair<const char*, Change>> changed{
      {"endpoint", [](AuditedRemoteModel& m) { m.endpoint = "https://example.org/api/v1"; }},
      {"api model", [](AuditedRemoteModel& m) { m.apiModel = "qwen/other"; }},
      {"provider", [](AuditedRemoteModel& m) { m.provider = "other"; }},
      {"reasoning effort", [](AuditedRemoteModel& m) { m.reasoningEffort = "high"; }},
      {"tokenizer size", [](AuditedRemoteModel& m) { m.tokenizer.files[1].expectedBytes += 1; }},
      {"tokenizer digest", [](AuditedRemoteModel& m) { m.tokenizer.files[2].sha256.back() = '1'; }},
  };
  for (const auto& [name, change] : changed) {
    auto model = pinned;
    change(model);
    EXPECT_NE(model.identityDigest(), base) << name;
  }
  // These fields may be retuned without making the setup a different one. Sampling still counts
  // elsewhere: it has its own digest in the serving identity.
  const std::vector<std::pair<const char*, Change>> unchanged{
      {"budget", [](AuditedRemoteModel& m) { m.budgetedContextTokens = 1000; }},
      {"sampling", [](AuditedRemoteModel& m) { m.sampling.temperature = 0.5; }},
      {"id", [](AuditedRemoteModel& m) { m.id = "other"; }},
      {"evidence", [](AuditedRemoteModel& m) { m.evidence = "other"; }},
  };
  for (const auto& [name, change] : unchanged) {
    auto model = pinned;
    change(model);
    EXPECT_EQ(model.identityDigest(), base) << name;
  }
}

TEST(AuditedRemoteModel, ServingIdentityValidatesAndTheSeedMovesOnlyTheSamplingDigest) {
  const auto& model = AuditedRemoteModel::openRouterQwen38_27B();
  const auto unseeded = model.servingIdentity(std::nullopt);
  const auto seeded = model.servingIdentity(7);
  EXPECT_TRUE(LLMServingIdentity::validationProblems(unseeded.fields()).empty());
  EXPECT_EQ(unseeded.servedModelName(), "qwen/qwen3.8-27b");
  // The field meant for a GGUF file's digest carries the identity digest of the remote setup.
  EXPECT_EQ(unseeded.modelGGUFSHA256(), kIdentityDigest);
  EXPECT_EQ(unseeded.tokenizerIdentity(), std::string("pinned-tokenizer:") + kTokenizerManifestDigest);
  EXPECT_EQ(unseeded.chatTemplateSHA256(), model.chatTemplateSHA256());
  EXPECT_EQ(unseeded.serverBuild(), "openrouter/parasail");
  EXPECT_EQ(unseeded.servedContextTokens(), 262144);
  EXPECT_EQ(unseeded.bindingClass(), "remote-api");
  EXPECT_EQ(unseeded.kvCacheType(), std::nullopt);
  // The expected value is recomputed from the model's own sampling profile, so this line checks
  // which arguments are passed on, not the digest itself.
  EXPECT_EQ(unseeded.samplingProfileDigest(),
            model.sampling.canonicalPolicyDigest(false, std::nullopt, "request-content-fnv1a-sorted-json-v4"));
  EXPECT_EQ(seeded.samplingProfileDigest(),
            model.sampling.canonicalPolicyDigest(false, 7, "request-content-fnv1a-sorted-json-v4"));

  // Putting the unseeded sampling digest back into the seeded fields must give an equal identity.
  // This shows that the seed reaches no other field, including those not checked one by one above.
  auto fields = seeded.fields();
  EXPECT_NE(fields.samplingProfileDigest, unseeded.samplingProfileDigest());
  fields.samplingProfileDigest = unseeded.samplingProfileDigest();
  EXPECT_EQ(LLMServingIdentity(fields), unseeded);
}

// The setup has two defects at once, no chat template digest and a budget of 0 tokens. Expecting
// two problems checks that validation collects them all instead of stopping at the first.
TEST(AuditedRemoteModel, ServingIdentityRefusesAnInvalidSetup) {
  auto model = AuditedRemoteModel::openRouterQwen38_27B();
  model.tokenizer.files.erase(model.tokenizer.files.begin());  // no chat template left
  model.budgetedContextTokens = 0;
  try {
    (void)model.servingIdentity(std::nullopt);
    ADD_FAILURE() << "an identity without a chat template digest was accepted";
  } catch (const LLMServingIdentityValidationError& error) {
    EXPECT_EQ(error.problems().size(), 2u);
  }
}

}  // namespace
}  // namespace dedava
