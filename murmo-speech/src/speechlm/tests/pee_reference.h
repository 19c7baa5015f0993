// Double-precision reference of the speaker-expert encoder's graphs, written
// out in plain loops over the weights of the generated file.
#pragma once

#include "rope_reference.h"
#include "speechlm/pee_model.h"

#include <filesystem>
#include <vector>

namespace pee_reference {

using rope_reference::Sequence;

// One batch of windows: mel [F, T, B], statistics [F, B], valid [T' s, B],
// keep [T', B] (empty: no key mask), p80 [S, T', B] (empty: computed).
struct WindowInputs {
  std::vector<float> mel;
  std::int64_t frames = 0;
  std::int64_t batch = 0;
  std::vector<float> mean;
  std::vector<float> inv_std;
  std::vector<float> valid;
  rope_reference::KeyMask keep;
  std::vector<float> p80;
};

struct WindowOutputs {
  Sequence fused;
  Sequence probs80;
  Sequence asr;
  Sequence projected;    // only with proj_dim > 0
  Sequence frame_probs;  // only without p80
};

WindowOutputs window(const std::filesystem::path& file, const murmo_speech::speechlm::PeeConfig& config, const WindowInputs& in);

// The speaker head: states [dd, L, B] -> probabilities [S, L u, B].
Sequence speaker_probs(const std::filesystem::path& file, const murmo_speech::speechlm::PeeConfig& config, const Sequence& states,
                       const rope_reference::KeyMask& keep);

// Rows of x [w, R, B] chosen per item by index[n + count * b]; index R is a
// zero row.
Sequence gather(const Sequence& x, const std::vector<int>& index, std::int64_t count);
Sequence concat_time(const Sequence& a, const Sequence& b);
// Mean over groups of s consecutive frames.
Sequence group_mean(const Sequence& p, int s);

}  // namespace pee_reference
