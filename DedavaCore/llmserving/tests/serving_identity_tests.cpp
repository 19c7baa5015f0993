/*
 * Pins the exact validation messages, JSON form, equality and digest inputs of the serving
 * identity, its non-serving counterpart and a sampling profile's policy fields. The identity tests
 * start from one valid field set and change just the fields under test, so a reported problem has
 * no other source. Digests are checked by building the expected component list by hand and hashing
 * it with ParamsHash, which makes the order and spelling of the components part of the contract.
 * Messages are compared whole, so rewording one in the implementation fails here.
 */
#include "foundation/json_codec.h"
#include "llmserving/llm_serving_identity.h"
#include "llmserving/model_sampling_profile.h"

#include "foundation/params_hash.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace dedava {
namespace {

// Each digest repeats a different lowercase hex letter, so a value that lands in the wrong field
// shows up in a message or comparison.
const std::string kModel(64, 'a');
const std::string kTemplate(64, 'b');
const std::string kPolicy(64, 'c');

// The tokenizer identity is derived from the same kModel as modelGGUFSHA256 because a
// launcher-bound identity needs the two to agree. That is why the upper-case case below changes
// both fields together.
LLMServingIdentity::Fields validFields() {
  return {
      .servedModelName = "local",
      .modelGGUFSHA256 = kModel,
      .tokenizerIdentity = LLMServingIdentity::embeddedTokenizerIdentity(kModel),
      .chatTemplateSHA256 = kTemplate,
      .serverBuild = "b1-abc",
      .servedContextTokens = 131072,
      .samplingProfileDigest = kPolicy,
      .bindingClass = std::string(LLMServingIdentity::BindingClass::launcherBound),
      .kvCacheType = std::nullopt,
  };
}

std::vector<std::string> problemsOf(LLMServingIdentity::Fields fields) {
  return LLMServingIdentity::validationProblems(fields);
}

// The whole problem list is compared, so an extra problem fails a case just as a missing one does.
// An empty list means the fields are accepted.
TEST(ServingIdentityTest, ValidationProblems) {
  struct Case {
    std::string label;
    std::function<void(LLMServingIdentity::Fields&)> change;
    std::vector<std::string> problems;
  };
  // 64 characters of a valid hex digit, so the letter case alone makes it invalid.
  const std::string upper(64, 'A');
  const std::string otherDigest(64, 'd');
  // Lengths 63 and 65 hold the digest rule from both sides. A 'pinned-tokenizer:' value is refused
  // for a launcher-bound identity but required for remote-api, hence one failing and one passing
  // case with the same value. The last case fixes the order of problems: name, then context, then
  // cache type.
  const std::vector<Case> cases{
      {"valid", [](auto&) {}, {}},
      {"upper-case digest", [&](auto& f) { f.modelGGUFSHA256 = upper; f.tokenizerIdentity = "embedded-in-gguf:" + upper; },
       {"modelGGUFSHA256 is not a 64-character lowercase hex SHA-256 (got '" + upper + "')",
        "tokenizerIdentity embedded digest is not a 64-character lowercase hex SHA-256 (got '" + upper + "')"}},
      {"63 characters", [](auto& f) { f.chatTemplateSHA256 = std::string(63, 'b'); },
       {"chatTemplateSHA256 is not a 64-character lowercase hex SHA-256 (got '" + std::string(63, 'b') + "')"}},
      {"65 characters", [](auto& f) { f.samplingProfileDigest = std::string(65, 'c'); },
       {"samplingProfileDigest is not a 64-character lowercase hex SHA-256 (got '" + std::string(65, 'c') + "')"}},
      {"tokenizer of other bytes", [&](auto& f) { f.tokenizerIdentity = "embedded-in-gguf:" + otherDigest; },
       {"tokenizerIdentity embedded digest (" + otherDigest + ") does not match modelGGUFSHA256 (" + kModel + ")"}},
      {"pinned tokenizer locally", [&](auto& f) { f.tokenizerIdentity = "pinned-tokenizer:" + kModel; },
       {"tokenizerIdentity must be spelled 'embedded-in-gguf:<model identity SHA-256>' (got 'pinned-tokenizer:" +
        kModel + "')"}},
      {"remote with embedded tokenizer", [](auto& f) { f.bindingClass = "remote-api"; },
       {"tokenizerIdentity of a remote-api identity must be spelled 'pinned-tokenizer:<manifest SHA-256>' (got "
        "'embedded-in-gguf:" + kModel + "')"}},
      {"remote pinned", [&](auto& f) { f.bindingClass = "remote-api"; f.tokenizerIdentity = "pinned-tokenizer:" + kModel; }, {}},
      {"blank build", [](auto& f) { f.serverBuild = "   "; }, {"serverBuild is empty"}},
      {"separator in build", [](auto& f) { f.serverBuild = "b1\x1f" "x"; },
       {"serverBuild contains the digest component separator (U+001F)"}},
      {"zero context", [](auto& f) { f.servedContextTokens = 0; }, {"servedContextTokens must be positive (got 0)"}},
      {"unknown class", [](auto& f) { f.bindingClass = "guessed"; },
       {"bindingClass must be one of launcher-bound, path-attested, offline-double, remote-api (got 'guessed')"}},
      {"path-attested with kv type", [](auto& f) { f.bindingClass = "path-attested"; f.kvCacheType = "q8_0"; },
       {"kvCacheType is attested only by a launcher-bound identity (got 'q8_0' under 'path-attested')"}},
      {"several faults in order", [](auto& f) { f.servedModelName = ""; f.servedContextTokens = -1; f.kvCacheType = " "; },
       {"servedModelName is empty", "servedContextTokens must be positive (got -1)", "kvCacheType is empty"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case keeps one case's change from leaking into the next.
    auto fields = validFields();
    c.change(fields);
    EXPECT_EQ(problemsOf(fields), c.problems);
  }
}

// The constructor gathers every problem into one message, joined with "; ". Decoding separates two
// failures: a value that is present but invalid raises the validation error, while an absent key
// raises JsonDecodeError.
TEST(ServingIdentityTest, ConstructionAndDecodingRefuseWithEveryProblem) {
  auto fields = validFields();
  // A lone newline counts as empty, just as spaces do.
  fields.servedModelName = "\n";
  fields.servedContextTokens = 0;
  try {
    LLMServingIdentity identity(fields);
    FAIL();
  } catch (const LLMServingIdentityValidationError& error) {
    EXPECT_STREQ(error.what(),
                 "LLM serving identity is not structurally valid: servedModelName is empty; servedContextTokens must "
                 "be positive (got 0)");
  }
  // Starting from the JSON of a valid identity leaves the edited key as the one defect.
  auto json = LLMServingIdentity(validFields()).toJson();
  json["servedContextTokens"] = 0;
  EXPECT_THROW(decodeJson<LLMServingIdentity>(json), LLMServingIdentityValidationError);
  json.erase("servedContextTokens");
  EXPECT_THROW(decodeJson<LLMServingIdentity>(json), JsonDecodeError);
}

TEST(ServingIdentityTest, JsonRoundTrip) {
  auto fields = validFields();
  // f16 is used because an identity with q8_0 compares equal to one with no cache type, so
  // equality after the round trip would not show that q8_0 had survived.
  fields.kvCacheType = "f16";
  LLMServingIdentity identity(fields);
  auto json = identity.toJson();
  EXPECT_EQ(json["kvCacheType"], "f16");
  json["somethingNew"] = 1;  // ignored
  auto decoded = decodeJson<LLMServingIdentity>(json);
  EXPECT_EQ(decoded, identity);
  EXPECT_EQ(decoded.kvCacheType(), "f16");
  // An unset cache type leaves the key out instead of writing null.
  EXPECT_FALSE(LLMServingIdentity(validFields()).toJson().contains("kvCacheType"));
}

// q8_0 is treated like an unset cache type: equality, hash and generation digest all agree.
// Another type, here f16, is appended as a ninth and last component and so changes the digest.
TEST(ServingIdentityTest, KvCacheTypeInTheCanonicalFields) {
  LLMServingIdentity plain(validFields());
  auto withQ8 = validFields();
  withQ8.kvCacheType = "q8_0";
  auto withF16 = validFields();
  withF16.kvCacheType = "f16";
  LLMServingIdentity q8(withQ8), f16(withF16);

  EXPECT_EQ(plain, q8);
  EXPECT_EQ(std::hash<LLMServingIdentity>()(plain), std::hash<LLMServingIdentity>()(q8));
  EXPECT_EQ(GenerationDigest::digest({"x"}, plain, "r1"), GenerationDigest::digest({"x"}, q8, "r1"));
  EXPECT_NE(plain, f16);
  EXPECT_EQ(f16.canonicalDigestFields().size(), 9u);
  EXPECT_EQ(f16.canonicalDigestFields().back(), "kv-cache-type=f16");
  EXPECT_NE(GenerationDigest::digest({"x"}, plain, "r1"), GenerationDigest::digest({"x"}, f16, "r1"));

  // Three identities go in, but plain and q8 collapse into one element, leaving two. This needs
  // the hash and the equality to agree.
  std::unordered_set<LLMServingIdentity> set{plain, q8, f16};
  EXPECT_EQ(set.size(), 2u);
}

// The hashed components are a version tag, a kind tag, the identity's own fields, the last
// argument, the number of strings in the first argument, then those strings. For {"a", "b"} the
// list ends in "p", "2", "a", "b".
TEST(ServingIdentityTest, GenerationDigests) {
  LLMServingIdentity identity(validFields());
  std::vector<std::string> served{"generation-digest-v2", "llm-serving"};
  for (const auto& field : identity.canonicalDigestFields()) served.push_back(field);
  served.push_back("prompt-7");
  served.push_back("0");
  EXPECT_EQ(GenerationDigest::digest({}, identity, "prompt-7"), ParamsHash::digest(served));
  // The count keeps an empty list apart from a list holding one empty string: "0" against "1"
  // followed by "".
  EXPECT_NE(GenerationDigest::digest({}, identity, "prompt-7"), GenerationDigest::digest({""}, identity, "prompt-7"));

  NonServingGeneratorIdentity speech("speech", "large-v3");
  EXPECT_EQ(GenerationDigest::digest({"a", "b"}, speech, "p"),
            ParamsHash::digest({"generation-digest-v2", "non-serving", "speech", "large-v3", "p", "2", "a", "b"}));

  try {
    NonServingGeneratorIdentity bad(" ", "v\x1f");
    FAIL();
  } catch (const NonServingGeneratorIdentityValidationError& error) {
    EXPECT_STREQ(error.what(),
                 "non-serving generator identity is not structurally valid: generatorFamily is empty; "
                 "generatorVariant contains the digest component separator (U+001F)");
  }
}

TEST(ServingIdentityTest, UnavailableText) {
  LLMServingIdentityUnavailable error("http://127.0.0.1:18142", {"no /props", "no model"});
  EXPECT_STREQ(error.what(), "serving identity unavailable at http://127.0.0.1:18142: no /props; no model");
}

// The policy has fifteen fixed components, followed by name and value pairs for optional settings
// that are set. Unset ones add nothing, so a plain profile stops at fifteen.
TEST(ServingIdentityTest, PolicyDigestFields) {
  ModelSamplingProfile plain{.id = "p", .temperature = 0.6, .topK = 20, .topP = 0.95, .minP = 0.0, .repeatPenalty = 1.0};
  // Unset values still hold their place: with no banned token IDs index 7 is empty, and with no
  // seed index 12 reads "none".
  const std::vector<std::string> expected{
      "sampling-profile-policy-v2", "p", "0.6", "20", "0.95", "0.0", "1.0", "", "0", "", "true",
      "deterministicSeed", "none", "seedDerivation", "rev-4"};
  EXPECT_EQ(plain.canonicalPolicyFields(true, std::nullopt, "rev-4"), expected);
  EXPECT_EQ(plain.canonicalPolicyDigest(true, std::nullopt, "rev-4"), ParamsHash::digest(expected));

  auto full = plain;
  full.thinkingOffBannedTokenIDs = {7, 11};
  full.presencePenalty = 1.5;
  full.reliablePromptTokenCeiling = 62685;
  full.templateReasoningEffort = "medium";
  full.reasoningWrapUp = ModelSamplingProfile::ReasoningWrapUp{16384, "stop"};
  auto fields = full.canonicalPolicyFields(false, 42, "rev-4");
  // The pairs come in a fixed order, not in the order of the assignments above: reasoningEffort
  // leads although it was set after the penalty and the ceiling.
  const std::vector<std::string> tail{"reasoningEffort", "medium", "presencePenalty", "1.5",
                                      "reliablePromptTokenCeiling", "62685", "reasoningWrapUpBudgetTokens", "16384",
                                      "reasoningWrapUpMessage", "stop"};
  // ASSERT rather than EXPECT, because the lines below step 15 elements in and index the vector.
  ASSERT_EQ(fields.size(), 15u + 10u);
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 15, fields.end()), tail);
  EXPECT_EQ(fields[7], "7,11");
  EXPECT_EQ(fields[10], "false");
  EXPECT_EQ(fields[12], "42");

  // Whole numbers keep a ".0" and 0.1 stays short. A different spelling of the same number would
  // change the digest.
  EXPECT_EQ(formatPolicyDouble(1.0), "1.0");
  EXPECT_EQ(formatPolicyDouble(0.1), "0.1");
  EXPECT_EQ(formatPolicyDouble(-2.0), "-2.0");
  // The message is one of the digested components, so editing it changes the policy digest. The
  // pinned length notices an edit that alters its size.
  EXPECT_EQ(ModelSamplingProfile::qwen38_27B_UDQ3KXL().reasoningWrapUp->message.size(), 108u);
}

}  // namespace
}  // namespace dedava
