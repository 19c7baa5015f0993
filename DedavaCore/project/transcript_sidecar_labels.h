// Whether a package's transcript file of one recording carries speaker
// labels, remembered per file while its modification time and size stay the same.
#pragma once

#include "foundation/uuid.h"

#include <filesystem>

namespace dedava {

// True when the recording's transcript file holds at least one segment with a
// speaker identifier. A file whose attributes cannot be read gives false; one
// that cannot be loaded gives false and logs why. Never throws.
bool transcriptSidecarHasSpeakerLabels(const std::filesystem::path& packageURL, const Uuid& sourceAssetID) noexcept;

}  // namespace dedava
