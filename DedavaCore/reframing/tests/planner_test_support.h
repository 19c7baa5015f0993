// Small builders of analysis shots for the reframing tests, and the source
// and output sizes they plan for.
#pragma once

#include "reframing/reframe_analysis.h"

#include <utility>
#include <vector>

namespace dedava::testing {

// A 16:9 source picture, and the aspect (width over height) of a 9:16 output.
inline const FrameSize kLandscape{1920, 1080};
inline constexpr double kVertical = 0.5625;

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

// The analysis of a landscape source with these shots.
inline ReframeAnalysis analysisOf(std::vector<ReframeAnalysis::Shot> shots) {
  ReframeAnalysis analysis;
  analysis.sourceSize = kLandscape;
  analysis.shots = std::move(shots);
  return analysis;
}

}  // namespace dedava::testing
