/*
 * Decides whether a pending hand-over may start in the clip that asks, and finds the next clip by
 * a linear search.
 */
#include "clipdetail/dezuza_play_all.h"

namespace dedava::dezuza {

bool DezuzaPlayAll::takeRequest(std::optional<Uuid>& request, const Uuid& momentID, bool canStart) {
  if (!request) return false;
  // Checked before canStart, so a request for another clip is dropped even while this one can't
  // start.
  if (*request != momentID) {
    request.reset();
    return false;
  }
  if (!canStart) return false;
  request.reset();
  return true;
}

std::optional<Uuid> DezuzaPlayAll::nextMomentID(const std::vector<DezuzaMoment>& moments, const Uuid& momentID) {
  for (std::size_t index = 0; index < moments.size(); ++index) {
    if (moments[index].id() != momentID) continue;
    if (index + 1 == moments.size()) return std::nullopt;
    return moments[index + 1].id();
  }
  return std::nullopt;
}

}  // namespace dedava::dezuza
