// Turns the voices the diarizer finds window by window (numbered afresh by
// local slots in every window) into recording-wide speakers, by clustering
// their voice embeddings, and then into timed speaker turns from each
// window's per-frame winning slots. Pure computation on values.
#pragma once

#include "speechkit/span_layout.h"
#include "transcription/diarization_tuning.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace dedava {

// One voice heard in one analysis window.
struct WindowVoice {
  int window = 0;                // index of the window, in time order
  int slot = 0;                  // the segmenter's local slot (0 to 254)
  double exclusiveSeconds = 0;   // seconds of the window in which only this slot was active
  std::vector<float> embedding;  // unit length
};

struct WindowVoiceLinker {
  WindowVoiceLinker() = delete;

  static constexpr std::uint8_t noWinner = 255;
  static constexpr double frameSeconds = span_layout::frameSeconds;

  struct Window {
    double startSeconds = 0;
    std::vector<std::uint8_t> winners;  // per 10 ms frame: the winning slot, or noWinner
  };

  struct Turn {
    int speaker = 0;
    int voice = 0;  // the voice that carried most of the turn's frames
    double start = 0;
    double end = 0;
    friend bool operator==(const Turn&, const Turn&) = default;
  };

  // (speaker, voice) of a window's slot; none when the slot has no usable voice.
  using Label = std::function<std::optional<std::pair<int, int>>(int window, int slot)>;

  // Each voice's recording-wide speaker: dense numbers in order of first
  // appearance. With a speaker count there are at most that many speakers
  // (at least one), never more than there are anchors. Clusters of voices
  // merge by the given score (the embedder's, see ClusterScore).
  static std::vector<int> link(const std::vector<WindowVoice>& voices, const DiarizationTuning& tuning,
                               std::optional<int> speakerCount, ClusterScore clusterScore);

  // Each voice's speaker where the windows' slots already name the
  // recording's speakers (the same slot is the same speaker in every window):
  // the slots that have a voice, numbered densely in their own order.
  static std::vector<int> speakersOfSlots(const std::vector<WindowVoice>& voices);

  // The turns, in time order; turns shorter than minTurnSeconds are dropped.
  static std::vector<Turn> turns(const std::vector<Window>& windows, const Label& label, double minTurnSeconds);
};

}  // namespace dedava
