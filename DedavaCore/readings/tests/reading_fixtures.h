// Small builders shared by the reading-record tests.
#pragma once

#include "readings/reading_record.h"
#include "testsupport/sample_serving_identity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace dedava::TranscriptReader::fixtures {

inline LLMServingIdentity servingIdentity() { return dedava::testing::sampleServingIdentity(); }

inline Record emptyRecord(const Uuid& sourceAssetID = Uuid::random()) {
  return Record(sourceAssetID, servingIdentity());
}

// A request of a kind with its outcome; a detail and an input count only when given.
inline RequestRecord request(RequestRecord::Kind kind, RequestRecord::Outcome outcome,
                             std::optional<std::string> detail = std::nullopt,
                             std::optional<std::int64_t> inputTokens = std::nullopt) {
  return RequestRecord{kind, outcome, std::move(detail), inputTokens, std::nullopt};
}

}  // namespace dedava::TranscriptReader::fixtures
