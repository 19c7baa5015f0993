/*
 * Builds the identity and the input counts of a double that answers without a server, and checks a
 * preflight against the request submitted later. Token count and body digest come from one
 * encoding of the request, so they describe the same bytes. completePreflighted() counts again,
 * compares, and only then calls complete(), which a derived class supplies. The identity and the
 * counts of this backend take their context size from the same launcher setting, so an unusable
 * setting stops both with an exception.
 */
#include "llmserving/llm_serving_identity_offline_double.h"

#include "foundation/digest.h"
#include "foundation/json_codec.h"
#include "llmserving/llama_request_encoding.h"
#include "llmserving/llama_server_client_config.h"
#include "foundation/params_hash.h"

#include <stdexcept>

namespace dedava {

namespace {

std::int64_t configuredContextTokens() {
  auto tokens = LLMContextBudget::launcherConfiguredContextTokens();
  if (!tokens) {
    throw std::runtime_error(std::string("The context size in ") + LLMContextBudget::contextTokensOverrideVariable +
                             " is not a positive whole number of tokens, so no request can be budgeted. Fix or "
                             "unset the variable and start the application again.");
  }
  return *tokens;
}

}  // namespace

LLMServingIdentity offlineDoubleServingIdentity(const std::string& servedModelName) {
  LLMServingIdentity::Fields fields;
  fields.servedModelName = servedModelName;
  // The label in front keeps the model, template and sampling digests apart, although all three
  // derive from the same name.
  fields.modelGGUFSHA256 = ParamsHash::digest({"dedava-offline-double-model", servedModelName});
  // Reads the model digest set just above, so this order must stay.
  fields.tokenizerIdentity = LLMServingIdentity::embeddedTokenizerIdentity(fields.modelGGUFSHA256);
  fields.chatTemplateSHA256 = ParamsHash::digest({"dedava-offline-double-template", servedModelName});
  fields.serverBuild = "offline-double";
  fields.servedContextTokens = configuredContextTokens();
  fields.samplingProfileDigest = ParamsHash::digest({"dedava-offline-double-sampling", servedModelName});
  fields.bindingClass = std::string(LLMServingIdentity::BindingClass::offlineDouble);
  return LLMServingIdentity(std::move(fields));
}

const LLMServingIdentity& defaultOfflineDoubleServingIdentity() {
  // Built on the first call, so the context size configured at that moment stays in this identity.
  // If building throws, nothing is kept and the next call tries again.
  static const LLMServingIdentity identity = offlineDoubleServingIdentity("dedava-offline-double");
  return identity;
}

LlamaExactInputCount LlamaOfflineExactInputCount::count(const LlamaCompletionRequest& request,
                                                        std::int64_t servedContextTokens) {
  const auto config = LlamaServerClientConfig::make(
      LlamaServerClientConfig::operatorEndpoint, nullptr, "local", false, 60,
      LlamaServerClientConfig::defaultStallToleranceSeconds, LlamaServerClientConfig::defaultSendThinkingKwarg(),
      std::nullopt, ModelSamplingProfile::qwen38_27B_UDQ3KXL());
  const Json body = LlamaRequestEncoding::requestBody(config, request.messages, request.maxTokens, request.jsonSchema,
                                                      request.enableThinking, std::nullopt);
  const std::string bytes = dumpJsonCompact(body);
  // Adding 3 before dividing rounds up: 8 bytes give 2 tokens, 9 bytes give 3.
  return LlamaExactInputCount{
      .inputTokens = static_cast<std::int64_t>((bytes.size() + 3) / 4),
      .wireMaxTokens = LlamaRequestEncoding::wireMaxTokens(config.sampling, request.maxTokens, request.enableThinking),
      .servedContextTokens = servedContextTokens,
      .requestBodySHA256 = hexString(Sha256::of(bytes)),
      .counterIdentity = counterIdentity,
  };
}

LlamaExactInputCount OfflineLlamaDouble::exactInputTokens(const TaskContext&, const LlamaCompletionRequest& request) {
  return LlamaOfflineExactInputCount::count(request, configuredContextTokens());
}

LlamaCompletionResult OfflineLlamaDouble::completePreflighted(const TaskContext& task,
                                                              const LlamaExactPreflight& preflight,
                                                              const LlamaCompletionRequest& request) {
  // The digests are compared before the fit is asked for, because the preflight's numbers mean
  // nothing for another body.
  const auto fresh = exactInputTokens(task, request);
  if (fresh.requestBodySHA256 != preflight.count().requestBodySHA256) {
    throw LlamaExactPreflightError::requestBodyDrift(preflight.count().requestBodySHA256, fresh.requestBodySHA256);
  }
  (void)preflight.requireFit("submitted request");
  // The fresh count has read the context size anew, so a size changed since the preflight reaches
  // this check.
  preflight.requireCounter(fresh.counterIdentity, fresh.servedContextTokens);
  return complete(task, request);
}

}  // namespace dedava
