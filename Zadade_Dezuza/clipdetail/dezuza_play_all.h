// Play All's rules without the view: which clip follows in the session's
// list, and how a clip's view takes the pending hand-over request that the
// session model holds across the change of selection.
#pragma once

#include "foundation/uuid.h"
#include "timelineexport/session_moment.h"

#include <optional>
#include <vector>

namespace dedava::dezuza {

struct DezuzaPlayAll {
  DezuzaPlayAll() = delete;

  // A clip's view asks for the pending request: it is taken (true, and
  // cleared) only when it names this clip and the clip can start now; one
  // for this clip that can't start yet is kept for a later ask; one for
  // another clip is cleared.
  static bool takeRequest(std::optional<Uuid>& request, const Uuid& momentID, bool canStart);

  // The clip after `momentID` in the list; none when it is missing or last.
  static std::optional<Uuid> nextMomentID(const std::vector<DezuzaMoment>& moments, const Uuid& momentID);
};

}  // namespace dedava::dezuza
