// The session's clip list, always built whole from a project: every clip of
// every recording once, the user's own clips first, then the language
// model's clips strongest first as the project's last ordering put them.
#pragma once

#include "project/project.h"
#include "timelineexport/session_moment.h"

#include <vector>

namespace dedava::dezuza {

struct DezuzaMomentJoin {
  DezuzaMomentJoin() = delete;

  // Recordings and their clips are joined in stored order. Manual clips keep
  // that order; the others are sorted by their first place in the ordering
  // record's `orderedIDs` (ties and clips it does not name keep join order,
  // the unnamed after the named). IDs that match no clip are ignored.
  static std::vector<DezuzaMoment> moments(const Project& project);
};

}  // namespace dedava::dezuza
