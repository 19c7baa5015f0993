// A clip of the language model's from a ten-minute recording "Talk.mov".
#pragma once

#include "timelineexport/session_moment.h"

#include <string>

namespace dedava::dezuza::testing {

inline DezuzaMoment sessionClip(const std::string& title, double start = 10, double end = 20) {
  return DezuzaMoment(Uuid::random(), "Talk.mov", 600,
                      ClipCandidate::llm(Uuid::random(), start, end, std::nullopt, "", "", title));
}

}  // namespace dedava::dezuza::testing
