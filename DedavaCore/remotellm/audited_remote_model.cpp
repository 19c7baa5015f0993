/*
 * Holds the one pinned remote setup and derives the identity stored with its answers. The
 * tokenizer pack is first reduced to a manifest digest, which enters the digest of the whole
 * setup; servingIdentity then records both, together with the template, build and sampling
 * digests. A change to one pinned tokenizer file therefore shows in two fields of the identity.
 * The digests are computed anew on each call from the fields, with no cached state.
 */
#include "remotellm/audited_remote_model.h"

#include "foundation/digest.h"
#include "foundation/format.h"
#include "llmserving/llama_request_encoding.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace dedava {

namespace {

// Kept for the reader only: no digest includes it, so editing it leaves the serving identity
// unchanged, though two setups with different evidence compare unequal.
constexpr const char* kEvidence =
    "OpenRouter lists Parasail (fp8) for qwen/qwen3.8-27b with a 262,144-token context and 235,929 completion tokens "
    "(public endpoints listing, 2026-10-02). Its supported parameters include reasoning, temperature, top_p, top_k, "
    "repetition_penalty, presence_penalty and seed, but not min_p. On 30 distinct research reader requests "
    "(qa/reader-hillclimb-2026-09-30), the reported prompt_tokens equalled the pinned tokenizer's chat-template count "
    "with reasoning_effort medium, and RAVER's own count, exactly.";

std::string sha256Hex(std::string_view bytes) { return hexString(Sha256::of(bytes)); }

}  // namespace

const AuditedRemoteModel& AuditedRemoteModel::openRouterQwen38_27B() {
  // A function-local static is initialised on first use, once even when several threads arrive
  // together, and the returned reference stays valid from then on.
  static const AuditedRemoteModel model = [] {
    AuditedRemoteModel built{
        .id = "qwen3.8-27b-openrouter-parasail",
        .endpoint = "https://openrouter.ai/api/v1",
        .apiModel = "qwen/qwen3.8-27b",
        .provider = "parasail",
        .reasoningEffort = "medium",
        .budgetedContextTokens = 262144,
        .sampling = ModelSamplingProfile::qwen38_27B_OpenRouterParasail(),
        .tokenizer = LLMPackBootstrap::PinnedPack::productionTokenizer(),
        .evidence = kEvidence,
    };
    if (built.chatTemplateSHA256().empty()) std::abort();  // the pinned pack always has its template
    return built;
  }();
  return model;
}

std::string AuditedRemoteModel::manifestDigest(const LLMPackBootstrap::PinnedPack& pack) {
  // Sorting pointers leaves the caller's pack untouched and copies no file entries; they are used
  // only within this call, while the pack is alive.
  std::vector<const LLMModelBootstrap::PinnedModel*> files;
  for (const auto& file : pack.files) files.push_back(&file);
  // std::string compares its bytes as unsigned values; a prefix sorts first.
  std::stable_sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->filename < b->filename; });
  std::string manifest;
  for (const auto* file : files) {
    // Every byte here enters the digest, so a different separator, field order or number format
    // would change the digests of unchanged packs.
    manifest += file->filename + "\t" + formatInteger(file->expectedBytes) + "\t" + file->sha256 + "\n";
  }
  return sha256Hex(manifest);
}

std::string AuditedRemoteModel::tokenizerManifestDigest() const { return manifestDigest(tokenizer); }

std::string AuditedRemoteModel::chatTemplateSHA256() const {
  for (const auto& file : tokenizer.files) {
    if (file.filename == "chat_template.jinja") return file.sha256;
  }
  return {};
}

std::string AuditedRemoteModel::servingBuild() const { return "openrouter/" + provider; }

std::string AuditedRemoteModel::identityDigest() const {
  // The first line marks the layout of the text. The two routing rules are fixed words, not
  // fields, and the text ends without a newline, unlike the manifest.
  const std::string lines = "remote-model-v1\nendpoint=" + endpoint + "\nmodel=" + apiModel + "\nprovider=" + provider +
                            "\nallow_fallbacks=false\nrequire_parameters=true\nreasoning.effort=" + reasoningEffort +
                            "\ntokenizer=" + tokenizerManifestDigest();
  return sha256Hex(lines);
}

LLMServingIdentity AuditedRemoteModel::servingIdentity(std::optional<std::int64_t> deterministicSeed) const {
  // The setup digest takes the place of a model file's digest. Only the sampling digest depends on
  // the seed, so identities for two seeds can differ in that field alone.
  return LLMServingIdentity(LLMServingIdentity::Fields{
      .servedModelName = apiModel,
      .modelGGUFSHA256 = identityDigest(),
      .tokenizerIdentity = LLMServingIdentity::pinnedTokenizerIdentity(tokenizerManifestDigest()),
      .chatTemplateSHA256 = chatTemplateSHA256(),
      .serverBuild = servingBuild(),
      .servedContextTokens = budgetedContextTokens,
      .samplingProfileDigest =
          sampling.canonicalPolicyDigest(false, deterministicSeed, LlamaRequestEncoding::deterministicSeedDerivation),
      .bindingClass = std::string(LLMServingIdentity::BindingClass::remoteAPI),
      .kvCacheType = std::nullopt,
  });
}

}  // namespace dedava
