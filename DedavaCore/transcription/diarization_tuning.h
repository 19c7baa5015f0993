// The thresholds of the local diarizer and of linking its window voices into
// recording-wide speakers. Stored with keys equal to the field names.
#pragma once

#include "foundation/json_value.h"

#include <string_view>

namespace dedava {

// How the window voice linker scores a pair of voice clusters against
// linkThreshold. The speaker embedder in use chooses it
// (SpeakerEmbeddingNetwork::clusterScore); it is no field of the record.
enum class ClusterScore {
  // The mean similarity of every pair of their voices: for a trained
  // speaker-embedding network, whose voices of one speaker stay alike from
  // window to window.
  meanPairwiseSimilarity,
  // The cosine of the clusters' summed voices: for the classical statistics
  // embedder only. Its voices of one speaker vary from window to window, so
  // the mean of their pairwise similarities falls with every window added
  // (and the speaker is split) while their sum still points where the
  // speaker speaks.
  summedVoiceCosine,
};

// "mean pairwise similarity", "summed voices' cosine".
std::string_view toString(ClusterScore score);

struct DiarizationTuning {
  double windowSeconds = 300;              // seconds per analysis window
  float activityThreshold = 0.4f;          // minimum activity for a slot to count in a frame
  double linkThreshold = 0.5;              // clusters merge while their ClusterScore is at least this
  double anchorSeconds = 2.0;              // exclusive seconds that make a voice an anchor
  double sameWindowMergeSimilarity = 0.7;  // voices of one window below this stay apart
  double shortVoiceJoinSimilarity = 0.4;   // a non-anchor joins a cluster from this similarity on
  double minTurnSeconds = 0.2;             // shorter turns are dropped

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
