// The digests that tie a reading to what produced it: the input digest of a
// recording's source and parameters, the generation digest that adds the
// serving model, and the clip identifier made from a clip's two boundary
// words. All are pure functions of their arguments.
#pragma once

#include "clipreader/transcript_reader_text.h"
#include "foundation/uuid.h"
#include "llmserving/llm_serving_identity.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {

inline constexpr std::string_view inputDigestTag = "transcript-reader-input-v1";
inline constexpr std::string_view clipIDTag = "transcript-reader-clip-v1";

// The texts the input digest hashes, in order; exposed for tests and logs.
std::vector<std::string> inputDigestComponents(const Source& source, const Uuid& sourceAssetID,
                                               const std::optional<std::string>& contentHash,
                                               const std::optional<std::string>& transcriptionGenerationDigest,
                                               const Parameters& parameters);

// 64 lower-case hexadecimal digits.
std::string inputDigest(const Source& source, const Uuid& sourceAssetID, const std::optional<std::string>& contentHash,
                        const std::optional<std::string>& transcriptionGenerationDigest,
                        const Parameters& parameters);

std::string generationDigest(const std::string& inputDigest, const LLMServingIdentity& serving);

// A name-based (version 5 layout) UUID of the recording and the two addresses.
Uuid clipID(const Uuid& sourceAssetID, const std::string& opening, const std::string& ending);

}  // namespace dedava::TranscriptReader
