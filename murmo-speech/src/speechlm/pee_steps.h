// The plan of the streaming speaker steps: for every utterance and window,
// the sizes of its step (stored rows, window rows, rows the window adds) and
// of the speaker state after it (rows moved from the FIFO to the cache, the
// cache after compression). The sizes follow from the windows alone, so both
// implementations of the steps plan them the same way up front.
#pragma once

#include "speechlm/pee_model.h"

#include <cstdint>
#include <vector>

namespace murmo_speech::speechlm {

// The FIFO keeps this many rows after a move to the cache.
constexpr int kSpeakerFifoRows = 40;
// A move takes at least this many rows (all of them when fewer).
constexpr int kSpeakerMoveRows = 300;

// Rows moved from the front of a FIFO of this many rows to the cache.
int speaker_fifo_move(int fifo_rows);

struct SpeakerStepPlan {
  std::int64_t utterance = 0;
  std::int64_t window = 0;
  std::int32_t len = 0;     // mel frames of the window
  std::int32_t padded = 0;  // len rounded up to length_quantum
  std::int32_t n = 0;       // padded encoder rows
  std::int32_t m = 0;       // real encoder rows
  std::int32_t core_begin = 0;
  std::int32_t fresh = 0;   // rows the window adds to the state
  std::int32_t core_frames = 0;
  std::int32_t cache_before = 0;
  std::int32_t fifo_before = 0;
  bool compressed_before = false;
  bool not_last = false;
  std::int32_t moved = 0;
  std::int32_t cache_moved = 0;  // cache rows after the move
  std::int32_t fifo_after = 0;
  std::int32_t cache_after = 0;  // cache rows after compression
  std::int64_t probs_offset = 0;   // result region places (device variant), floats
  std::int64_t frames_offset = 0;

  std::int32_t stored() const { return cache_before + fifo_before; }
  std::int32_t rows() const { return stored() + n; }
  // The step row whose prediction core row j of the window takes (j < K, fresh > 0).
  std::int32_t source_row(std::int32_t j) const { return stored() + core_begin + (j < fresh - 1 ? j : fresh - 1); }
};

// One list of steps per utterance, in window order. s: the subsampling
// factor; quantum: length_quantum.
std::vector<std::vector<SpeakerStepPlan>> plan_speaker_steps(const std::vector<PeeModel::SpeakerUtt*>& utts, int s, int quantum);

}  // namespace murmo_speech::speechlm
