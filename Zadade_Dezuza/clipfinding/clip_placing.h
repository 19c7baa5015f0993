// Where a reading's clips go in a recording's clip list, and which clips of
// the list a reading must leave alone: the user's own clips (manual), the
// protected ones (with a saved edit, or removed by the user) and those of
// other readings keep their places; a new version of a clip takes the old
// one's place, a clip a boundary check moved is followed by its successor,
// and new clips follow at the end in the reading's order. Pure functions.
#pragma once

#include "foundation/uuid.h"
#include "ordering/clip_candidate.h"
#include "session/flow.h"

#include <map>
#include <unordered_set>
#include <vector>

namespace dedava::dezuza {

struct DezuzaClipPlacing {
  DezuzaClipPlacing() = delete;

  using IDs = std::unordered_set<Uuid>;

  // The recording's new clip list. `replacements` maps a clip to the clip
  // that stands for it now; an owned clip with no candidate of its own
  // follows the map (a cycle ends it) to the first pending candidate, which
  // takes its place; with none the clip is dropped. Of two candidates with
  // one identifier the first counts.
  static std::vector<ClipCandidate> placing(const std::vector<ClipCandidate>& candidates,
                                            const std::vector<ClipCandidate>& among, const IDs& owned,
                                            const IDs& protectedIDs, const std::map<Uuid, Uuid>& replacements);

  // The clips with a saved edit and those the user removed.
  static IDs protectedClipIDs(const DezuzaFlow& flow);

  // Copies of the current clips a reading must keep (those it does not own,
  // and its own protected ones), in order, each with its saved trim when
  // that trim is finite and not empty; the title stays only when the trim
  // lies within 0.001 s of the clip's own range at both ends.
  static std::vector<ClipCandidate> preservedReaderClips(const std::vector<ClipCandidate>& current,
                                                         const IDs& ownedClipIDs, const DezuzaFlow& flow);

  // The clips the user exported, and the clip open in the editor (none: no editor).
  static IDs pinnedClipIDs(const DezuzaFlow& flow, const std::optional<Uuid>& editedClipID);

  // How close a trim must lie to the clip's own range for the title to stay.
  static constexpr double titleToleranceSeconds = 0.001;
};

}  // namespace dedava::dezuza
