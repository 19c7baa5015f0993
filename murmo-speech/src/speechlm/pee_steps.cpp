// The streaming speaker steps: their plan, the entry point, and the host
// variant, which reads every step's outputs back and keeps the speaker state
// (cache, FIFO and their predictions) in host memory.

#include "speechlm/pee_steps.h"

#include "speechlm/graph_io.h"
#include "speechlm/pee_compress.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace murmo_speech::speechlm {
namespace {

using ggml_runtime::Session;

// Plans the size of every speaker step from the windows alone, then carries the steps out. The
// entry point checks the utterances, resets their results and hands over to the device or host
// variant. The host variant advances all utterances one window index at a time, because a step
// reads the state left by the step before it. Within one index it batches steps of equal shape,
// runs them, copies out each window's results and then updates that utterance's cache and FIFO.
// The row counts held in the state have to agree with the plan, since the plan sets the input
// shapes.
int ceil_div(int a, int b) { return (a + b - 1) / b; }

// One utterance's speaker state on the host; rows are frame-major.
struct HostSpeakerState {
  std::vector<float> cache;
  std::vector<float> cache_predictions;
  std::vector<float> fifo;
  std::vector<float> fifo_predictions;
  bool compressed = false;
};

// The outputs of one host batch, item-major.
struct StepOutputs {
  std::vector<float> pre_encoded;  // [dd, n, B]
  std::vector<float> predictions;  // [S, R, B]
  std::vector<float> frame_probs;  // [S, R s, B]
};

void append_rows(std::vector<float>& to, const float* from, std::int64_t rows, std::int64_t width) {
  // The source must not lie inside the destination vector, because inserting a vector's own range
  // is undefined.
  to.insert(to.end(), from, from + rows * width);
}

}  // namespace

int speaker_fifo_move(int fifo_rows) {
  // At most 40 rows remain after a move: 100 rows all move, 320 rows move 300 and leave 20, and
  // 341 rows move 301 and leave 40.
  if (fifo_rows <= kSpeakerFifoRows) return 0;
  return std::min(fifo_rows, std::max(kSpeakerMoveRows, fifo_rows - kSpeakerFifoRows));
}

std::vector<std::vector<SpeakerStepPlan>> plan_speaker_steps(const std::vector<PeeModel::SpeakerUtt*>& utts, int s, int quantum) {
  std::vector<std::vector<SpeakerStepPlan>> plans(utts.size());
  for (std::size_t u = 0; u < utts.size(); ++u) {
    const std::vector<PeeModel::Window>& windows = *utts[u]->windows;
    // These counters carry the state sizes from window to window and start empty for each
    // utterance.
    std::int32_t cache = 0, fifo = 0;
    bool compressed = false;
    for (std::size_t w = 0; w < windows.size(); ++w) {
      const PeeModel::Window& window = windows[w];
      SpeakerStepPlan p;
      p.utterance = static_cast<std::int64_t>(u);
      p.window = static_cast<std::int64_t>(w);
      p.len = window.end - window.start;
      // n comes from the padded length and m from the real one. With len 100, quantum 16 and s 8,
      // padded is 112, n is 14 and m is 13.
      p.padded = ceil_div(p.len, quantum) * quantum;
      p.n = ceil_div(p.padded, s);
      p.m = ceil_div(p.len, s);
      p.core_begin = window.core_begin;
      // Context rows on both sides are left out of the state: m = 13 with core_begin 1 and a right
      // context of 8 frames at s = 8 leaves 11. A window with nothing beyond its context gives 0,
      // not a negative count.
      p.fresh = std::max(0, p.m - window.core_begin - ceil_div(window.right_context, s));
      p.core_frames = window.core_frames;
      // The sizes are recorded before the update below, so they describe what the step receives as
      // input.
      p.cache_before = cache;
      p.fifo_before = fifo;
      p.compressed_before = compressed;
      p.not_last = w + 1 < windows.size();
      // No step reads the state after the last window, so its move and after sizes stay 0.
      if (p.not_last) {
        const std::int32_t q = fifo + p.fresh;
        p.moved = speaker_fifo_move(q);
        p.cache_moved = cache + p.moved;
        p.fifo_after = q - p.moved;
        // An overflowing cache is counted as exactly kSpeakerCacheRows rows after compression; the
        // real state must end up at that size too.
        p.cache_after = std::min(p.cache_moved, kSpeakerCacheRows);
        // Once set, the flag stays set for the rest of the utterance.
        compressed = compressed || p.cache_moved > kSpeakerCacheRows;
        cache = p.cache_after;
        fifo = p.fifo_after;
      }
      plans[u].push_back(p);
    }
  }
  return plans;
}

void PeeModel::speaker_steps(const MelStore& store, const std::vector<SpeakerUtt*>& utts) {
  if (utts.empty()) return;
  for (SpeakerUtt* utt : utts) {
    // The planner dereferences the windows without a check of its own, so null or empty ones are
    // turned away here.
    if (utt == nullptr || utt->windows == nullptr || utt->windows->empty()) throw std::runtime_error("pee: speaker steps without windows");
    // The result entries are replaced before the host buffers they may point into are cleared
    // below.
    utt->probs80.assign(utt->windows->size(), SpeakerProbs{});
    utt->frame_probs.assign(utt->windows->size(), std::vector<float>{});
    utt->host_probs80.clear();
  }
  if (device_speaker_state) {
    speaker_steps_device(store, utts);
  } else {
    speaker_steps_host(store, utts);
  }
}

namespace {

// Fills window w's probs80 and frame-rate core from one item's outputs.
void deliver_window(PeeModel::SpeakerUtt& utt, const SpeakerStepPlan& p, const StepOutputs& out, std::int64_t item, int S, int s) {
  const std::int64_t R = p.rows();
  std::vector<float>& probs = utt.host_probs80[p.window];
  // Rows outside the core are not written later and stay zero.
  probs.assign(static_cast<std::size_t>(S) * p.m, 0.0f);
  std::vector<float>& core = utt.frame_probs[p.window];
  if (utt.keep_frame_probs) core.assign(static_cast<std::size_t>(p.core_frames) * s * S, 0.0f);
  // Without fresh rows there is no prediction to take, as source_row would clamp to index -1; the
  // zeros stand.
  if (p.fresh < 1) return;
  // The core is cut at the real rows, because the buffer holds only m of them.
  for (std::int32_t j = 0; j < p.core_frames && p.core_begin + j < p.m; ++j) {
    // Core rows past the last fresh one repeat its prediction: with stored 40, core_begin 1 and
    // fresh 3, j = 4 reads row 43.
    const std::int64_t row = p.source_row(j);
    std::copy_n(out.predictions.begin() + (item * R + row) * S, S, probs.begin() + std::int64_t{p.core_begin + j} * S);
    // Each encoder row carries s finer rows of S values, so both the offset and the length scale
    // by s.
    if (utt.keep_frame_probs)
      std::copy_n(out.frame_probs.begin() + (item * R + row) * s * S, s * S, core.begin() + std::int64_t{j} * s * S);
  }
}

// The host form of the state update after a step that is not the
// utterance's last: refresh the FIFO's predictions, append the window's new
// rows, refresh the cache's predictions until the first compression, move
// rows from the FIFO to the cache, and compress an overflowing cache.
void update_state(const PeeModel& model, HostSpeakerState& state, const SpeakerStepPlan& p, const StepOutputs& out, std::int64_t item) {
  const std::int64_t S = model.config.num_speakers, dd = model.config.diar.d_model, R = p.rows();
  const std::int64_t C = p.cache_before, Q = p.fifo_before, P = p.stored(), L = p.core_begin;
  const float* predictions = out.predictions.data() + item * R * S;
  // A step's rows are ordered cache, FIFO, window, which puts the old FIFO's predictions at rows C
  // to C + Q.
  state.fifo_predictions.assign(predictions + C * S, predictions + (C + Q) * S);
  // The pre-encoded output covers window rows only, so its offset is L; the predictions also cover
  // the stored rows and need P + L.
  append_rows(state.fifo, out.pre_encoded.data() + (item * p.n + L) * dd, p.fresh, dd);
  append_rows(state.fifo_predictions, predictions + (P + L) * S, p.fresh, S);
  // From the first compression on, the step's new predictions for cached rows are ignored and the
  // stored ones are kept.
  if (!state.compressed) state.cache_predictions.assign(predictions, predictions + C * S);
  // This is the planner's rule applied to the same row count, which keeps the state in step with
  // the planned sizes.
  const std::int64_t moved = speaker_fifo_move(static_cast<int>(Q) + p.fresh);
  // Rows are copied to the end of the cache before they are erased from the FIFO, and the
  // predictions move with them so that row i of each still matches.
  append_rows(state.cache, state.fifo.data(), moved, dd);
  append_rows(state.cache_predictions, state.fifo_predictions.data(), moved, S);
  state.fifo.erase(state.fifo.begin(), state.fifo.begin() + moved * dd);
  state.fifo_predictions.erase(state.fifo_predictions.begin(), state.fifo_predictions.begin() + moved * S);
  if (static_cast<std::int64_t>(state.cache.size()) > kSpeakerCacheRows * dd) {
    compress_speaker_cache(state.cache, state.cache_predictions, static_cast<int>(dd), static_cast<int>(S), model.sil_emb);
    state.compressed = true;
  }
}

// The output keeps a raw pointer, so the buffer must have its final size already and must not be
// resized before the run ends. Capacity is in bytes.
Session::Output to_host(int index, std::vector<float>& buffer) {
  Session::Output output;
  output.index = index;
  output.host = buffer.data();
  output.capacity = buffer.size() * sizeof(float);
  return output;
}

bool shaped(const Session::Output& o, std::int64_t a, std::int64_t b, std::int64_t c) {
  return o.ne[0] == a && o.ne[1] == b && o.ne[2] == c && o.ne[3] == 1;
}

// One run of equal-shaped steps (same stored rows and padded length) of
// different utterances.
void run_host_batch(PeeModel& model, const MelStore& store, const std::vector<PeeModel::SpeakerUtt*>& utts,
                    const std::vector<const SpeakerStepPlan*>& batch, std::vector<HostSpeakerState>& states) {
  const PeeConfig& c = model.config;
  const std::int64_t F = c.features, S = c.num_speakers, dd = c.diar.d_model;
  const int s = c.diar.subsampling_factor;
  const SpeakerStepPlan& first = *batch.front();
  const auto B = static_cast<std::int64_t>(batch.size());
  const std::int64_t P = first.stored(), n = first.n, R = first.rows();
  std::vector<std::size_t> starts;
  std::vector<int> lengths;
  std::vector<float> prev;
  prev.reserve(static_cast<std::size_t>(dd * P * B));
  bool masked = false;
  for (const SpeakerStepPlan* p : batch) {
    const PeeModel::SpeakerUtt& utt = *utts[p->utterance];
    starts.push_back(utt.mel_offset + static_cast<std::size_t>((*utt.windows)[p->window].start));
    lengths.push_back(p->len);
    // One padded item is enough to require the mask, and then the mask covers every item.
    masked = masked || p->m < p->n;
    const HostSpeakerState& state = states[p->utterance];
    // Items may split their stored rows differently between cache and FIFO. Only the sum P has to
    // match, so each item still adds dd * P floats.
    prev.insert(prev.end(), state.cache.begin(), state.cache.end());
    prev.insert(prev.end(), state.fifo.begin(), state.fifo.end());
  }
  std::vector<float> kmask;
  // Stored rows and real window rows get 0 and padding gets the large negative value: with P = 40,
  // m = 13 and n = 14, only row 53 is masked.
  if (masked)
    for (const SpeakerStepPlan* p : batch)
      for (std::int64_t r = 0; r < R; ++r) kmask.push_back(r < P + p->m ? 0.0f : -1e9f);
  std::vector<std::int32_t> positions(static_cast<std::size_t>(R));
  for (std::int64_t r = 0; r < R; ++r) positions[r] = static_cast<std::int32_t>(r);

  std::vector<Session::Input> inputs;
  Session::Input mel;
  mel.name = "input.spk_mel";
  mel.shape = {F, first.padded, B};
  mel.gather = model.window_gather(store, starts, lengths, first.padded, static_cast<int>(B));
  inputs.push_back(std::move(mel));
  inputs.push_back(host_input("input.spk_pos", positions.data(), {R}, GGML_TYPE_I32));
  // A first window has no stored rows, so this input is left out instead of being passed with a
  // zero dimension.
  if (P > 0) inputs.push_back(host_input("input.spk_prev", prev.data(), {dd, P, B}));
  if (masked) inputs.push_back(host_input("input.spk_kmask", kmask.data(), {R, 1, 1, B}));
  StepOutputs out;
  out.pre_encoded.resize(static_cast<std::size_t>(dd * n * B));
  out.predictions.resize(static_cast<std::size_t>(S * R * B));
  out.frame_probs.resize(static_cast<std::size_t>(S * R * s * B));
  std::vector<Session::Output> outputs = {to_host(0, out.pre_encoded), to_host(1, out.predictions), to_host(2, out.frame_probs)};
  {
    // The lock covers the run and its counter; delivery and state updates work on host memory
    // after it is released.
    std::lock_guard<std::mutex> lock(model.run_mutex);
    model.session->run(inputs, outputs);
    ++model.speaker_step_runs;
  }
  // The copies below compute raw offsets from these sizes, so a different shape must stop here.
  if (!shaped(outputs[0], dd, n, B) || !shaped(outputs[1], S, R, B) || !shaped(outputs[2], S, R * s, B))
    throw std::runtime_error("pee: unexpected speaker step output");
  for (std::int64_t i = 0; i < B; ++i) {
    const SpeakerStepPlan& p = *batch[i];
    deliver_window(*utts[p.utterance], p, out, i, static_cast<int>(S), s);
    // Each item uses its own plan here, since the cache and FIFO sizes may differ within the
    // batch.
    if (p.not_last) update_state(model, states[p.utterance], p, out, i);
  }
}

}  // namespace

void PeeModel::speaker_steps_host(const MelStore& store, const std::vector<SpeakerUtt*>& utts) {
  const int s = config.diar.subsampling_factor;
  const auto plans = plan_speaker_steps(utts, s, std::max(1, length_quantum));
  std::vector<HostSpeakerState> states(utts.size());
  std::size_t most_windows = 0;
  for (SpeakerUtt* utt : utts) {
    utt->host_probs80.assign(utt->windows->size(), std::vector<float>{});
    most_windows = std::max(most_windows, utt->windows->size());
  }
  // Every utterance finishes window w before any starts w + 1, as the later step needs the updated
  // state.
  for (std::size_t w = 0; w < most_windows; ++w) {
    std::vector<const SpeakerStepPlan*> steps;
    for (const auto& plan : plans)
      if (w < plan.size()) steps.push_back(&plan[w]);
    // Sorting puts steps of equal shape side by side, so the scan below finds each batch as one
    // run.
    std::stable_sort(steps.begin(), steps.end(), [](const SpeakerStepPlan* a, const SpeakerStepPlan* b) {
      return std::make_tuple(a->stored(), a->padded) < std::make_tuple(b->stored(), b->padded);
    });
    for (std::size_t first = 0; first < steps.size();) {
      std::size_t last = first;
      // The lower bound of 1 on the batch size guarantees that last moves past first and the outer
      // loop ends.
      while (last < steps.size() && last - first < static_cast<std::size_t>(std::max(1, max_batch)) &&
             steps[last]->stored() == steps[first]->stored() && steps[last]->padded == steps[first]->padded)
        ++last;
      const std::vector<const SpeakerStepPlan*> batch(steps.begin() + static_cast<std::ptrdiff_t>(first),
                                                      steps.begin() + static_cast<std::ptrdiff_t>(last));
      run_host_batch(*this, store, utts, batch, states);
      first = last;
    }
  }
  // The pointers are taken only now because delivering a window may reallocate its buffer.
  for (SpeakerUtt* utt : utts)
    for (std::size_t w = 0; w < utt->windows->size(); ++w) utt->probs80[w].host = utt->host_probs80[w].data();
}

}  // namespace murmo_speech::speechlm
