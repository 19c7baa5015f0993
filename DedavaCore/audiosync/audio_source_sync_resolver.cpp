#include "audiosync/audio_source_sync_resolver.h"

#include "foundation/format.h"

#include <cmath>
#include <cstdint>
#include <filesystem>

namespace dedava {

std::string AudioSourceSyncResolver::durationLabel(double seconds) {
  double whole = std::floor(seconds);
  std::int64_t s = whole > 0 && std::isfinite(whole) ? static_cast<std::int64_t>(whole) : 0;
  if (s < 3600) return formatInteger(s / 60) + ":" + formatZeroPadded(s % 60, 2);
  return formatInteger(s / 3600) + ":" + formatZeroPadded((s % 3600) / 60, 2) + ":" + formatZeroPadded(s % 60, 2);
}

std::string AudioSourceSyncResolver::rejectionReason(
    const std::string& reason, const std::vector<AudioSync::CandidateIndexCoverage>& indexCoverage) {
  std::vector<std::string> pieces{reason};
  for (const auto& entry : indexCoverage) {
    if (!entry.failureReason && entry.reachedEnd) continue;
    std::string name = std::filesystem::path(entry.sourceMediaPath).filename().string();
    std::string detail = entry.failureReason    ? *entry.failureReason
                         : !entry.expectedDuration ? std::string("decode failed")
                                                   : "stopped short of its " + durationLabel(*entry.expectedDuration) +
                                                         " duration";
    if (entry.indexedThrough > 0)
      pieces.push_back(name + " only indexed to " + durationLabel(entry.indexedThrough) + " (" + detail +
                       "), so it was not tested.");
    else
      pieces.push_back(name + " could not be indexed (" + detail + ").");
  }
  return joined(pieces, " ");
}

}  // namespace dedava
