// The winning slot of each 10 ms frame of a window: from the slots'
// probabilities, then, for the classical activity model, moved to the voices
// that the frames' own sound fits best (ActivityAnalysis::classicalSpans).
// Both strategies of a diarization run go through them.
#pragma once

#include "speechkit/voice_statistics.h"

#include <cstdint>
#include <span>
#include <vector>

namespace dedava {

// The frame winners: the slot above the threshold with the highest
// probability (the lowest slot on a tie), or WindowVoiceLinker::noWinner.
std::vector<std::uint8_t> frameWinners(std::span<const float> probabilities, std::int64_t frames, int slots,
                                       float threshold);

// The frame winners moved to the voices that explain the sound around them
// best. Each slot's voice is one Gaussian over the cepstra of the sounding
// frames it wins (when it wins at least a second of them); a frame that has a
// winner goes to the voice under which the two seconds around it, about a
// turn, are clearly likelier than under its winner's (by 0.2 nats per
// sounding frame: voices that the cepstra do not tell apart move nothing);
// twice, the voices fitted again to their new frames. The slots'
// probabilities come from spans of 1.5 s, half a second apart, and blur the
// changes of speaker within them; the frames' own cepstra find them again. A
// frame without a winner keeps none, and no frame goes to a slot that won too
// little to be measured.
std::vector<std::uint8_t> resegmented(std::vector<std::uint8_t> winners, const VoiceFeatures::Frames& frames);

}  // namespace dedava
