// A valid serving identity for tests of records that carry one.
#pragma once

#include "llmserving/llm_serving_identity.h"

#include <string>

namespace dedava::testing {

// Fills an identity with fixed values apart from the model name, so calls with the same name give
// the same fields and a test can vary the name alone.
inline LLMServingIdentity sampleServingIdentity(std::string modelName = "tiny-reader") {
  // One 64-digit hex string, the length of a SHA-256, serves both as the model's digest and as the
  // input to the embedded tokenizer identity, so the two fields describe the same model.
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

}  // namespace dedava::testing
