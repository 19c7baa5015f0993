/*
 * Holds the audited profiles of three ways of serving one model and turns a profile, together with
 * the request's thinking and seed settings, into a policy digest. Each profile is built once from
 * its own id, ceiling, wrap-up and audit notes, then passed through withQwenSamplers, which fills
 * in the shared sampler values. canonicalPolicyFields lays the settings out as an ordered list of
 * texts and canonicalPolicyDigest hashes that list, so a change to a text, its format or its
 * position changes the digests that contain it.
 */
#include "llmserving/model_sampling_profile.h"

#include "foundation/format.h"
#include "foundation/params_hash.h"

namespace dedava {

std::string formatPolicyDouble(double value) {
  auto text = formatShortest(value);
  // Text made only of digits and minus signs is a whole number: "1" becomes "1.0" and "-0" becomes
  // "-0.0". A dot or an exponent, as in "0.95" or "1e+22", leaves the text as it is.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

// The audit date and the evidence text are not among the fields, so rewording them leaves the
// digest alone, whereas changing the id or a sampler value does not.
std::vector<std::string> ModelSamplingProfile::canonicalPolicyFields(bool sendThinkingKwarg,
                                                                     std::optional<std::int64_t> deterministicSeed,
                                                                     const std::string& seedDerivationRevision) const {
  // The token IDs are joined into one text, so the list fills one position whatever its length:
  // {5, 9} gives "5,9" and an empty list gives "".
  std::string bannedIDs;
  for (std::size_t i = 0; i < thinkingOffBannedTokenIDs.size(); ++i) {
    if (i > 0) bannedIDs += ",";
    bannedIDs += formatInteger(thinkingOffBannedTokenIDs[i]);
  }
  // These fifteen texts are present in every digest, and most are known by position alone, so the
  // constant empty text must keep its place too. A missing seed is written "none", which keeps it
  // apart from seed 0, written "0".
  std::vector<std::string> fields{
      "sampling-profile-policy-v2",
      id,
      formatPolicyDouble(temperature),
      formatInteger(topK),
      formatPolicyDouble(topP),
      formatPolicyDouble(minP),
      formatPolicyDouble(repeatPenalty),
      bannedIDs,
      formatInteger(reasoningLeakAllowanceTokens),
      "",
      sendThinkingKwarg ? "true" : "false",
      "deterministicSeed",
      deterministicSeed ? formatInteger(*deterministicSeed) : "none",
      "seedDerivation",
      seedDerivationRevision,
  };
  // From here on a setting adds its name and value only when it applies, so a profile without it
  // keeps the shorter list. The names keep the settings apart: a ceiling cannot be taken for a
  // penalty.
  if (templateReasoningEffort) {
    fields.push_back("reasoningEffort");
    fields.push_back(*templateReasoningEffort);
  }
  // This field is a plain double rather than an optional, so zero is what counts as not set;
  // negative zero compares equal and is left out too.
  if (presencePenalty != 0) {
    fields.push_back("presencePenalty");
    fields.push_back(formatPolicyDouble(presencePenalty));
  }
  if (reliablePromptTokenCeiling) {
    fields.push_back("reliablePromptTokenCeiling");
    fields.push_back(formatInteger(*reliablePromptTokenCeiling));
  }
  // A wrap-up adds four texts. The UDQ3KXL profile thus has 15 + 2 for effort + 2 for the ceiling
  // + 4 = 23 texts, and the two profiles without a wrap-up have 19.
  if (reasoningWrapUp) {
    fields.push_back("reasoningWrapUpBudgetTokens");
    fields.push_back(formatInteger(reasoningWrapUp->budgetTokens));
    fields.push_back("reasoningWrapUpMessage");
    fields.push_back(reasoningWrapUp->message);
  }
  return fields;
}

std::string ModelSamplingProfile::canonicalPolicyDigest(bool sendThinkingKwarg,
                                                        std::optional<std::int64_t> deterministicSeed,
                                                        const std::string& seedDerivationRevision) const {
  return ParamsHash::digest(canonicalPolicyFields(sendThinkingKwarg, deterministicSeed, seedDerivationRevision));
}

namespace {

// The sampler values every audited way of serving the 27B Qwen model shares
// (the model card's, with llama.cpp's neutral min_p and repeat penalty).
ModelSamplingProfile withQwenSamplers(ModelSamplingProfile profile) {
  // These assignments overwrite whatever the caller's initialiser held, so a sampler value written
  // in one of the profiles below has no effect. A profile that needs its own value must set it
  // after this call.
  profile.temperature = 1.0;
  profile.topK = 20;
  profile.topP = 0.95;
  profile.minP = 0.0;
  profile.repeatPenalty = 1.0;
  profile.presencePenalty = 0.0;
  profile.thinkingOffBannedTokenIDs = {};
  profile.reasoningLeakAllowanceTokens = 0;
  // Having a value here puts the reasoningEffort pair into the digest of all three profiles.
  profile.templateReasoningEffort = "medium";
  return profile;
}

}  // namespace

const ModelSamplingProfile& ModelSamplingProfile::qwen38_27B_UDQ3KXL() {
  // The static is built on the first call, and concurrent first calls wait for it, so the returned
  // reference stays valid until the program shuts down. Designated initialisers must follow the
  // order in which the struct declares its fields. The ceiling belongs with the wrap-up, as the
  // evidence says, so the two have to be changed together; either change gives a new digest.
  static const ModelSamplingProfile profile = withQwenSamplers({
      .id = "qwen3.8-27b-ud-q3kxl",
      .reliablePromptTokenCeiling = 62685,
      .reasoningWrapUp =
          ReasoningWrapUp{16384,
                          "\n\nConsidering the limited time by the user, I have to give the solution based on the "
                          "thinking directly now.\n"},
      .auditedOn = "2026-08-25",
      .evidence =
          "Reasoning wrap-up of 16384 tokens with the publisher's transition text added on 2026-08-25 after "
          "llama.cpp b10524's per-request reasoning budget and message were verified on the wire; matched-seed "
          "replays at the failing depths 53126, 61499, 62685 and 57280 tokens came back clean with the cap armed, "
          "and a clean control draw whose cap fired chose the same 20 boundary keys as its uncapped draw. Ceiling "
          "raised from 40776 to 62685 tokens (the deepest byte-verified clean draw with the cap); it holds only "
          "while the wrap-up is declared and goes back to 40776 without it. Sampler values from the 2026-08-21 "
          "audit, matching the file's embedded general.sampling values and the model card; min_p 0 and "
          "repeat_penalty 1 are llama.cpp's neutral values. Reasoning effort medium: the file's template sends the "
          "maximum effort when none is given, and only medium adds no reasoning-effort sentence to the system turn. "
          "Not measured on these bytes: how thinking escapes and how long reasoning leaks are, hence the empty "
          "banned-token list and zero leak allowance; watch the first live run of this 3-bit quantisation.",
  });
  return profile;
}

const ModelSamplingProfile& ModelSamplingProfile::qwen38_27B_RAVERBareSpeed() {
  // Without a wrap-up the list ends with the ceiling pair, and the ceiling is the lower 27976.
  static const ModelSamplingProfile profile = withQwenSamplers({
      .id = "qwen3.8-27b-raver-bare-speed",
      .reliablePromptTokenCeiling = 27976,
      .reasoningWrapUp = std::nullopt,
      .auditedOn = "2026-10-02",
      .evidence =
          "Served by RAVER 2.12.2 (turbo, native multi-token prediction, mlx 0.32.2) on the pinned pack revision, "
          "without the vision weights (a 400-token replay was byte-identical with and without them). Qualified on "
          "RAVER 2.12.0 on 2026-10-02: on 4 held-out reader sections of 13.4k-16.5k prompt tokens quality matched "
          "the remote baseline within noise, all 8 calls finished with stop, and the 27976-token production reader "
          "call returned a valid answer. Requalified for 2.12.2 on 2026-11-13 with byte-identical answers at fixed "
          "seeds and a 22.4 GB peak; 27976 tokens is the deepest clean draw. Temperature 1.0, top_k 20 and top_p "
          "0.95 match the pack's generation config and the model card; min_p 0 and repeat_penalty 1.0 are neutral "
          "and all the runtime honours. Effort medium through chat_template_kwargs. Not measured: prompts above "
          "27976 tokens, thinking off, a 32 GB machine; turbo verification is not bit-exact.",
  });
  return profile;
}

const ModelSamplingProfile& ModelSamplingProfile::qwen38_27B_OpenRouterParasail() {
  // The digested settings equal those of the RAVER profile except for the id, so the id alone
  // keeps the two digests apart. If the RAVER ceiling changes, this one has to follow to keep the
  // sections the same.
  static const ModelSamplingProfile profile = withQwenSamplers({
      .id = "qwen3.8-27b-openrouter-parasail",
      .reliablePromptTokenCeiling = 27976,
      .reasoningWrapUp = std::nullopt,
      .auditedOn = "2026-10-02",
      .evidence =
          "Research API runs on OpenRouter qwen/qwen3.8-27b pinned to Parasail with reasoning.effort medium, "
          "temperature 1, top_k 20, top_p 0.95, repetition_penalty 1 (qa/reader-hillclimb-2026-09-30, "
          "qa/reader-endings-2026-10-01, qa/reader-openings-2026-10-01): v7 reader answers graded like local ones, "
          "every response echoed qwen/qwen3.8-27b and Parasail, and reported prompt_tokens equalled the local exact "
          "count. reliablePromptTokenCeiling 27,976 is the local RAVER ceiling, kept so remote sections are the local "
          "ones; research prompts up to 28,822 tokens answered on Parasail. min_p is not in Parasail's supported "
          "parameters (public endpoints listing, 2026-10-02) and is not sent; 0 is its neutral. No reasoning "
          "wrap-up: the API has no per-request reasoning budget. NOT MEASURED: thinking-off behaviour (refused), and "
          "quality beyond the research sections.",
  });
  return profile;
}

}  // namespace dedava
