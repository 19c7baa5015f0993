/*
 * Builds client settings from an environment switch, from explicit values or from the locally
 * resolved model. The local route ends in the general factory, so a missing target is created in
 * one place.
 */
#include "llmserving/llama_server_client_config.h"
#include "foundation/format.h"

#include "llmserving/audited_model.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace dedava {

bool LlamaServerClientConfig::defaultSendThinkingKwarg() {
  const char* raw = std::getenv(sendThinkingKwargVariable);
  // Must precede the view below, since building a string_view from a null pointer is undefined.
  if (raw == nullptr) return true;
  const std::string_view text = trimmedAsciiBlanks(raw);
  if (text.empty()) return true;
  const std::string word = asciiLowercased(text);
  // Any other word keeps the default: " Off " becomes "off" and gives false, while "disabled"
  // gives true.
  return !(word == "0" || word == "false" || word == "no" || word == "off");
}

LlamaServerClientConfig LlamaServerClientConfig::make(std::string endpoint, std::shared_ptr<LlamaServerTarget> target,
                                                      std::string modelName, bool requiresModelIdentity,
                                                      double timeoutSeconds, double stallToleranceSeconds,
                                                      bool sendThinkingKwarg,
                                                      std::optional<std::int64_t> deterministicSeed,
                                                      ModelSamplingProfile sampling) {
  // Configs made separately without a target don't see each other's endpoint changes; copies of
  // one config do.
  if (!target) target = std::make_shared<LlamaServerTarget>(std::move(endpoint), std::nullopt);
  // Designated initializers must follow the struct's field order, so reordering fields there means
  // reordering them here.
  return LlamaServerClientConfig{
      .target = std::move(target),
      .modelName = std::move(modelName),
      .requiresModelIdentity = requiresModelIdentity,
      .timeoutSeconds = timeoutSeconds,
      .stallToleranceSeconds = stallToleranceSeconds,
      .sendThinkingKwarg = sendThinkingKwarg,
      .deterministicSeed = deterministicSeed,
      .sampling = std::move(sampling),
  };
}

LlamaServerClientConfig LlamaServerClientConfig::resolvedLocal(
    const LlamaServerLaunchConfig::Surroundings& surroundings) {
  auto modelURL = LlamaServerLaunchConfig::resolveModel(surroundings).modelURL();
  std::string modelName = modelURL ? LlamaServerLaunchConfig::servedModelName(*modelURL) : std::string("local");
  // The fallback profile covers only the case of no model; an unaudited model throws here, before
  // any config exists.
  ModelSamplingProfile sampling =
      modelURL ? AuditedModel::resolve(modelURL->string()).sampling : ModelSamplingProfile::qwen38_27B_UDQ3KXL();
  return make(operatorEndpoint, nullptr, std::move(modelName), true, 60, defaultStallToleranceSeconds,
              defaultSendThinkingKwarg(), defaultDeterministicSeed, std::move(sampling));
}

}  // namespace dedava
