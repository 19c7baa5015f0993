// What diarizing one recording hands back: the speaker turns, with local
// labels "S1", "S2", ..., and per turn the voice embedding of the voice the
// turn was attributed to (possibly empty). The diarizer itself comes later;
// the speaker steps of the analysis pipeline read only these two lists.
#pragma once

#include "transcription/speaker_turn.h"

#include <vector>

namespace dedava {

struct LocalDiarizer {
  struct Result {
    std::vector<SpeakerTurn> turns;
    std::vector<std::vector<float>> embeddings;  // one per turn, same order

    bool operator==(const Result&) const = default;
  };
};

}  // namespace dedava
