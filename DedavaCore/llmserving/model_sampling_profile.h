// The sampling and reasoning settings under which one served model was
// audited, and the digest of the policy in force that stamps its answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct ModelSamplingProfile {
  struct ReasoningWrapUp {
    std::int64_t budgetTokens = 0;
    std::string message;
    friend bool operator==(const ReasoningWrapUp&, const ReasoningWrapUp&) = default;
  };

  std::string id{};
  double temperature = 1.0;
  std::int64_t topK = 0;
  double topP = 1.0;
  double minP = 0.0;
  double repeatPenalty = 1.0;
  double presencePenalty = 0.0;
  std::vector<std::int64_t> thinkingOffBannedTokenIDs{};
  std::int64_t reasoningLeakAllowanceTokens = 0;
  std::optional<std::int64_t> reliablePromptTokenCeiling{};
  std::optional<std::string> templateReasoningEffort{};
  std::optional<ReasoningWrapUp> reasoningWrapUp{};
  std::string auditedOn{};
  std::string evidence{};

  friend bool operator==(const ModelSamplingProfile&, const ModelSamplingProfile&) = default;

  // The list of texts the policy digest is taken over (fifteen texts, then the
  // optional settings that apply). Exposed so tests can read what is digested.
  std::vector<std::string> canonicalPolicyFields(bool sendThinkingKwarg, std::optional<std::int64_t> deterministicSeed,
                                                 const std::string& seedDerivationRevision) const;
  // ParamsHash digest of canonicalPolicyFields.
  std::string canonicalPolicyDigest(bool sendThinkingKwarg, std::optional<std::int64_t> deterministicSeed,
                                    const std::string& seedDerivationRevision) const;

  // The audited profiles of the two local registry entries and of the pinned
  // remote model (which keeps the local RAVER ceiling so that a transcript is
  // cut into the same sections whichever backend reads it).
  static const ModelSamplingProfile& qwen38_27B_UDQ3KXL();
  static const ModelSamplingProfile& qwen38_27B_RAVERBareSpeed();
  static const ModelSamplingProfile& qwen38_27B_OpenRouterParasail();
};

// Shortest text that reads back as the same double, with ".0" on whole
// numbers written without an exponent (0.6 → "0.6", 1.0 → "1.0").
std::string formatPolicyDouble(double value);

}  // namespace dedava
