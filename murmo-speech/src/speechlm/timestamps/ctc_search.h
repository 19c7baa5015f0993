// Banded CTC path search: the best CTC path (Viterbi in the log domain) of
// one speaker stream's label sequence through chosen emission frames. Long
// inputs are searched inside a band of label states around a guide line
// drawn through anchors, where unique token trigrams of the greedy decoding
// meet unique trigrams of the transcript.
#pragma once

#include <cstdint>
#include <vector>

namespace murmo_speech::speechlm::timestamps {

struct CtcPath {
  std::vector<std::int32_t> states;  // label state per chosen frame; all -1 without a path
  float score = 0.0f;                // negative infinity without a path
};

// log_probs: rows of V compact-class log-probabilities, one per emission
// row; frames: the rows to align, in time order; bias: null or one value per
// emission row added to non-blank labels; greedy: arg-max class per row.
CtcPath banded_ctc_search(const float* log_probs, std::int32_t V, const std::vector<std::int32_t>& targets,
                          const std::vector<std::int32_t>& frames, const float* bias,
                          const std::vector<std::int32_t>& greedy);

}  // namespace murmo_speech::speechlm::timestamps
