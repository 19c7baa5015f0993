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

// How a diarization run goes from the speaker-activity model's frames to the
// recording's speakers. Whoever loads the activity model chooses it
// (LocalDiarizer::Models::analysis); it is no field of the record.
enum class ActivityAnalysis {
  // Window by window: each frame's winner is the most probable slot above
  // activityThreshold (the lowest on a tie), each slot that speaks enough in
  // a window becomes a window voice, the window voice linker joins the voices
  // of all the windows, and progress moves once a window: for a trained
  // speaker-activity network, whose frames follow each change of speaker.
  windowByWindow,
  // For the classical span-clustering model only, which needs three changes
  // to that:
  //  - its frame winners are moved to the voice whose cepstra explain the two
  //    seconds around them clearly better (speakers/frame_winners.h): its
  //    probabilities come from spans of 1.5 s, half a second apart, and blur
  //    the changes of speaker within them;
  //  - a recording of several windows has the spans of speech of all its
  //    windows settled into speakers at once, as one window holding it whole
  //    would settle them, in place of linking the windows' voices: a speaker
  //    who says little in one window is still measured against the whole
  //    recording, and the speaker count does not depend on where the windows
  //    end;
  //  - such a recording's windows are gone through twice, for their frame
  //    features and, once the spans are settled, for their voices, and
  //    progress moves after each: twice a window.
  classicalSpans,
};

// "window by window", "classical spans".
std::string_view toString(ActivityAnalysis analysis);

// Whatever the analysis, a run first fits its embedder to the recording
// where the embedder's network asks for it (SpeakerEmbeddingNetwork::fittedTo).
// The classical statistics embedder does, as its statistics say little about
// voices until they are weighed by the recording's own scale; a run with it
// reads the whole recording once before its first window. A trained
// embedding network needs no fitting, and a run with it reads the recording
// window by window only.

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
