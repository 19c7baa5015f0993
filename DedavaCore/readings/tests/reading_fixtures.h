// Small builders shared by the reading-record tests.
#pragma once

#include "llmserving/llm_serving_identity.h"
#include "readings/reading_record.h"

#include <string>

namespace dedava::TranscriptReader::fixtures {

inline LLMServingIdentity servingIdentity() {
  const std::string model(64, 'a');
  return LLMServingIdentity({
      .servedModelName = "tiny-reader",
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

inline Record emptyRecord(const Uuid& sourceAssetID = Uuid::random()) {
  return Record(sourceAssetID, servingIdentity());
}

}  // namespace dedava::TranscriptReader::fixtures
