// A clip of the language model's from a ten-minute recording "Talk.mov".
#pragma once

#include "timelineexport/session_moment.h"

#include <string>

namespace dezuza::testing {

inline dedava::DezuzaMoment sessionClip(const std::string& title, double start = 10, double end = 20) {
  return dedava::DezuzaMoment(dedava::Uuid::random(), "Talk.mov", 600,
                      dedava::ClipCandidate::llm(dedava::Uuid::random(), start, end, std::nullopt, "", "", title));
}

}  // namespace dezuza::testing
