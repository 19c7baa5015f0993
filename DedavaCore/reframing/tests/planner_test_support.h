// Small builders of analysis shots for the reframing tests.
#pragma once

#include "reframing/reframe_analysis.h"

#include <vector>

namespace dedava::testing {

inline ReframeAnalysis::Sample sampleAt(double time, std::vector<FrameRect> faces, std::vector<FrameRect> people = {}) {
  return ReframeAnalysis::Sample{time, std::move(faces), std::move(people), {}, false, 0};
}

// A shot from `start` with one sample every half second, each showing the
// same faces.
inline ReframeAnalysis::Shot shotWithFaces(double start, double end, const std::vector<FrameRect>& faces) {
  ReframeAnalysis::Shot shot{start, end, {}};
  for (double time = start; time < end - 1e-9; time += 0.5) shot.samples.push_back(sampleAt(time, faces));
  return shot;
}

}  // namespace dedava::testing
