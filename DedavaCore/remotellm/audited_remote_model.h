// The one audited setup the remote service is used with: one model, one
// provider, one reasoning effort, one sampling profile and one pinned
// tokenizer, with the digests that identify it in every stored answer.
#pragma once

#include "llmserving/llm_serving_identity.h"
#include "llmserving/model_sampling_profile.h"
#include "modelinstall/pinned_model.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dedava {

struct AuditedRemoteModel {
  std::string id;        // equal to the sampling profile's id
  std::string endpoint;  // the service's HTTPS API root, path api/v1
  std::string apiModel;
  std::string provider;  // the single provider requests are routed to
  std::string reasoningEffort;
  std::int64_t budgetedContextTokens = 0;
  ModelSamplingProfile sampling;
  LLMPackBootstrap::PinnedPack tokenizer;
  std::string evidence;

  friend bool operator==(const AuditedRemoteModel&, const AuditedRemoteModel&) = default;

  // The pinned setup, built once per process. Its tokenizer pack lacking a
  // chat template would be a programming error and stops the process.
  static const AuditedRemoteModel& openRouterQwen38_27B();

  // SHA-256 of the pack's files sorted by the bytes of their names, one line
  // "name\tbytes\tsha256\n" each. Names, sizes and digests enter it; the
  // pack's own names, repository and revision and the order of its list do not.
  static std::string manifestDigest(const LLMPackBootstrap::PinnedPack& pack);

  std::string tokenizerManifestDigest() const;
  // The pinned digest of the first tokenizer file named "chat_template.jinja";
  // empty when the pack has none (the serving identity then fails to validate).
  std::string chatTemplateSHA256() const;
  // "openrouter/" and the provider.
  std::string servingBuild() const;
  // SHA-256 of what shapes every request: endpoint, model, provider, routing
  // rules, reasoning effort and tokenizer. The id, budget, sampling and
  // evidence do not enter it.
  std::string identityDigest() const;

  // The identity recorded with every remote answer, its sampling digest taken
  // with the client's seed and the clients' seed derivation. Throws
  // LLMServingIdentityValidationError.
  LLMServingIdentity servingIdentity(std::optional<std::int64_t> deterministicSeed) const;
};

}  // namespace dedava
