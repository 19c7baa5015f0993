// One clip as the open session shows it: the proposal it stems from, the
// recording it belongs to (and that recording's length) and the title the
// clip list shows for it.
#pragma once

#include "foundation/uuid.h"
#include "ordering/clip_candidate.h"

#include <optional>
#include <string>

namespace dedava {

struct DezuzaMoment {
  Uuid sourceAssetID;
  ClipCandidate candidate;
  std::optional<std::string> displayTitle;  // names the clip wherever it is exported
  double sourceDuration = 0;                // seconds, the whole recording

  const Uuid& id() const { return candidate.id; }
  bool operator==(const DezuzaMoment&) const = default;
};

}  // namespace dedava
