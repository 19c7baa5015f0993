// The thresholds of the local diarizer and of linking its window voices into
// recording-wide speakers. Stored with keys equal to the field names.
#pragma once

#include "foundation/json_value.h"

namespace dedava {

struct DiarizationTuning {
  double windowSeconds = 300;         // seconds per analysis window
  float activityThreshold = 0.4f;     // minimum activity for a slot to count in a frame
  double linkThreshold = 0.5;         // clusters merge while their summed voices have at least this cosine
  double anchorSeconds = 2.0;         // exclusive seconds that make a voice an anchor
  double sameWindowMergeSimilarity = 0.7;  // voices of one window below this stay apart
  double shortVoiceJoinSimilarity = 0.4;   // a non-anchor joins a cluster from this similarity on
  double minTurnSeconds = 0.2;        // shorter turns are dropped

  // A day: far above any useful window, far below a sample count's overflow.
  static constexpr double longestWindowSeconds = 86400;

  static DiarizationTuning production() { return {}; }

  // Throws std::invalid_argument, naming the field, for a value that is not
  // finite, for a window too short to hold one 10 ms frame and for one
  // longer than longestWindowSeconds.
  void validate() const;

  Json toJson() const;
  static DiarizationTuning fromJson(const Json& json, const JsonPath& path);
  friend bool operator==(const DiarizationTuning&, const DiarizationTuning&) = default;
};

}  // namespace dedava
