// Gathering the served-prompt usage diagnostic of one refused answer.
#include "llmserving/llama_server_client.h"

#include <chrono>

namespace dedava {

// Builds the record from two sources: what the server says about itself now, and the facts kept
// from the attempt. Missing identity data is noted in problems and its field left unset, so an
// incomplete record is still returned.
ServedPromptUsageDiagnostic LlamaServerClient::servedPromptUsageDiagnostic(
    const TaskContext& task, const AttemptFacts& facts, std::optional<std::int64_t> servedPromptTokens,
    const std::optional<std::string>& serverModel, const std::optional<std::string>& systemFingerprint) {
  const auto& preflight = facts.preflight;
  const auto& count = preflight.count();
  std::vector<std::string> problems;
  ServedPromptUsageDiagnostic d;

  std::optional<BudgetIdentity> budget;
  try {
    budget = serverBudgetIdentity(task);
  } catch (...) {
    // Falls back to the preflight's counter below.
  }
  if (budget) {
    const auto& snapshot = budget->snapshot;
    std::optional<std::string> hash;
    // Takes the task's stop token, so hashing can end without a result; the check below then
    // records why the hash is missing.
    if (snapshot.modelPath) hash = ModelBytes::sha256Hex(*snapshot.modelPath, task.stopToken);
    if (!serverModel && !snapshot.reportedModelName) {
      problems.push_back("neither the response nor /props named a served model");
    }
    if (snapshot.modelPath && !hash) {
      // A specific rejection of the file is preferred; the general text covers a hash that failed
      // without one.
      problems.push_back(ModelBytes::rejection(*snapshot.modelPath)
                             .value_or("model file hashing did not complete (" + *snapshot.modelPath + ")"));
    } else if (!snapshot.modelPath) {
      problems.push_back("/props reported no model_path, so the served model could not be hashed");
    }
    if (!snapshot.chatTemplateSHA256) problems.push_back("/props reported no chat_template");
    // Needs both names and compares their canonical forms, so spellings with the same canonical
    // form do not count as a mismatch.
    if (serverModel && snapshot.reportedModelName && canonical(*serverModel) != canonical(*snapshot.reportedModelName)) {
      problems.push_back("the completion reported served model '" + *serverModel +
                         "' but the counted stack's /props identity is '" + *snapshot.reportedModelName +
                         "' — the count and the completion likely hit different serving stacks");
    } else if (!serverModel && snapshot.reportedModelName) {
      problems.push_back("the response named no served model; the counted stack's /props identity is '" +
                         *snapshot.reportedModelName + "'");
    }
    d.counterServedModelName = snapshot.reportedModelName;
    d.modelGGUFSHA256 = hash;
    // Derived from the hash, so it stays unset with it and has the form LLMServingIdentity expects
    // for embedded tokenizers.
    if (hash) d.tokenizerIdentity = LLMServingIdentity::embeddedTokenizerIdentity(*hash);
    d.chatTemplateSHA256 = snapshot.chatTemplateSHA256;
    d.counterServerBuild = budget->build;
    d.servedNCtx = budget->contextTokens;
  } else {
    problems.push_back(
        "/props identity unreadable at refusal time (falling back to the preflight's counter identity and served "
        "context)");
    if (!serverModel) problems.push_back("neither the response nor /props named a served model");
    problems.push_back("/props reported no model_path, so the served model could not be hashed");
    problems.push_back("/props reported no chat_template");
    // The build and context size come from the preflight count instead. The model hash, tokenizer
    // identity and template hash have no such substitute and stay unset.
    d.counterServerBuild = count.counterIdentity;
    d.servedNCtx = count.servedContextTokens;
  }

  if (servedPromptTokens) {
    std::int64_t delta = 0;
    // Served minus predicted: 1210 served against 1200 counted gives 10, and 1190 gives -10. On
    // overflow the delta stays unset and a problem says so; without a served count there is no
    // delta and no problem.
    if (__builtin_sub_overflow(*servedPromptTokens, count.inputTokens, &delta)) {
      problems.push_back("signed delta unrepresentable (served value at integer extreme)");
    } else {
      d.signedDelta = delta;
    }
  }

  const auto& config = facts.resolvedConfig;
  d.stage = preflight.stage().value_or(ServedPromptUsageDiagnostic::unlabeledStage);
  d.logicalRequestID = facts.logicalRequestID;
  d.attempt = facts.attempt;
  d.attemptBound = facts.attemptLimit;
  d.predictedPromptTokens = count.inputTokens;
  d.servedPromptTokens = servedPromptTokens;
  d.requestBodySHA256 = facts.requestBodySHA256;
  d.wireMaxTokens = facts.wireMaxTokens;
  d.allowedInputTokens = preflight.allowedInputTokens();
  // The context size at preflight time. It can differ from servedNCtx, which is read anew when the
  // server's identity is available.
  d.servedContextTokens = count.servedContextTokens;
  d.safetyReserveTokens = preflight.safetyReserveTokens();
  d.servedModelName = serverModel;
  d.samplingProfileDigest = config.sampling.canonicalPolicyDigest(config.sendThinkingKwarg, config.deterministicSeed,
                                                                  LlamaRequestEncoding::deterministicSeedDerivation);
  d.systemFingerprint = systemFingerprint;
  d.timestamp = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  // Left unset when nothing was missing or contradictory, so its presence marks an incomplete or
  // doubtful identity.
  if (!problems.empty()) {
    std::string joined;
    for (const auto& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
    d.identityUnavailableReason = joined;
  }
  return d;
}

}  // namespace dedava
