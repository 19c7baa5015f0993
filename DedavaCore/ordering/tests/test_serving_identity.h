// A valid serving identity for ordering tests; identities of different names
// differ in their canonical digest fields.
#pragma once

#include "llmserving/llm_serving_identity.h"

#include <optional>
#include <string>

namespace dedava::testing_support {

inline LLMServingIdentity testServingIdentity(std::string modelName) {
  const std::string model(64, 'a');
  return LLMServingIdentity({
      .servedModelName = std::move(modelName),
      .modelGGUFSHA256 = model,
      .tokenizerIdentity = LLMServingIdentity::embeddedTokenizerIdentity(model),
      .chatTemplateSHA256 = std::string(64, 'b'),
      .serverBuild = "b1-abc",
      .servedContextTokens = 131072,
      .samplingProfileDigest = std::string(64, 'c'),
      .bindingClass = std::string(LLMServingIdentity::BindingClass::launcherBound),
      .kvCacheType = std::nullopt,
  });
}

}  // namespace dedava::testing_support
