// Small builders shared by the reading-record tests.
#pragma once

#include "readings/reading_record.h"
#include "testsupport/sample_serving_identity.h"

#include <string>

namespace dedava::TranscriptReader::fixtures {

inline LLMServingIdentity servingIdentity() { return dedava::testing::sampleServingIdentity(); }

inline Record emptyRecord(const Uuid& sourceAssetID = Uuid::random()) {
  return Record(sourceAssetID, servingIdentity());
}

}  // namespace dedava::TranscriptReader::fixtures
