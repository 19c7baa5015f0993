// PeeModel's window fusion (each encoder frame from the one window whose
// core holds it) and whole-utterance encoding.

#include "speechlm/pee_model.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace murmo_speech::speechlm {
namespace {

// Encodes a whole utterance and joins its windows into one sequence. encode plans the windows,
// uploads the mel, runs the streaming speaker steps if they apply, encodes windows of equal padded
// length together and passes the results to fuse_windows, which appends the core rows of each
// window. Encoding order is free, because results return to their plan slot and fusion walks the
// plan. The settings keep_asr, fused_to_host and proj_on_device are read both at encoding and at
// fusion, so they must not change in between.
void copy_rows(const HostBuffer& from, std::int64_t from_row, std::vector<float>& to, std::int64_t to_row, std::int64_t rows,
               std::int64_t width) {
  const auto* source = static_cast<const float*>(from.data) + from_row * width;
  std::copy_n(source, rows * width, to.begin() + to_row * width);
}

}  // namespace

PeeModel::EncoderOutput PeeModel::fuse_windows(const std::vector<Window>& plan, const std::vector<WindowOut>& outs,
                                               bool with_frame_probs, const std::vector<const std::vector<float>*>* frame_cores) const {
  if (plan.size() != outs.size()) throw std::runtime_error("pee: plan/outs mismatch");
  const std::int64_t D = config.asr.d_model, S = config.num_speakers, P = config.proj_dim, r = config.upsample_factor;
  const bool frame_probs = with_frame_probs && ctc != nullptr;
  if (frame_probs && frame_cores != nullptr && frame_cores->size() != plan.size())
    throw std::runtime_error("pee: plan/outs mismatch");
  EncoderOutput out;
  for (const Window& w : plan) out.frames += w.core_frames;
  const auto frames = static_cast<std::size_t>(out.frames);
  if (frame_probs) out.frame_probs.resize(frames * r * S);
  if (keep_asr) out.asr.resize(frames * D);
  out.probs80.resize(frames * S);
  if (fused_to_host) out.fused.resize(frames * D);
  if (P >= 1 && !proj_on_device) out.proj.resize(frames * P);
  std::int64_t h = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const WindowOut& o = outs[i];
    const BatchOut& b = *o.batch;
    const std::int64_t K = plan[i].core_frames;
    // Finds the core's first row inside the shared batch buffers, which hold b.frames rows per
    // window. With index 1, 50 frames per window and core_begin 4, it is row 54.
    const std::int64_t src = std::int64_t{o.index} * b.frames + plan[i].core_begin;
    // Rows past o.frames exist in the buffer but are padding, so a core that reaches them is
    // refused.
    if (o.frames < plan[i].core_begin + K) throw std::runtime_error("pee: window shorter than its core");
    if (fused_to_host) copy_rows(b.fused, src, out.fused, h, K, D);
    copy_rows(b.probs80, src, out.probs80, h, K, S);
    if (keep_asr) {
      if (!b.has_asr) throw std::runtime_error("pee: window encoded without ASR states");
      copy_rows(b.asr, src, out.asr, h, K, D);
    }
    if (P >= 1) {
      if (proj_on_device) {
        if (!b.device_proj) throw std::runtime_error("pee: window encoded without its device projection");
        // The projection stays on the device: the slice records where the core lies instead of
        // copying it, and out.proj stays empty.
        out.proj_slices.push_back({b.device_proj, src, static_cast<int>(K)});
      } else {
        copy_rows(b.proj, src, out.proj, h, K, P);
      }
    }
    if (frame_probs) {
      // Cores from the speaker steps take precedence. A window encoded with ready-made
      // probabilities has no frame probabilities of its own, so without these cores the branch
      // below would throw.
      if (frame_cores != nullptr) {
        const std::vector<float>* core = (*frame_cores)[i];
        if (core == nullptr || core->size() != static_cast<std::size_t>(r * S * K))
          throw std::runtime_error("pee: window 10 ms speaker core size");
        std::copy(core->begin(), core->end(), out.frame_probs.begin() + h * r * S);
      } else {
        if (!b.has_frame_probs) throw std::runtime_error("pee: window encoded without speaker activity");
        // Each encoder row covers r finer frames, so source row, target row and count are all
        // scaled by r.
        copy_rows(b.frame_probs, src * r, out.frame_probs, h * r, K * r, S);
      }
    }
    h += K;
  }
  out.active80.resize(out.probs80.size());
  // The comparison is strict, like the step in PeeGraph::build_window: a probability equal to the
  // threshold counts as inactive.
  for (std::size_t k = 0; k < out.probs80.size(); ++k) out.active80[k] = out.probs80[k] > config.speaker_activity_threshold ? 1.0f : 0.0f;
  return out;
}

// With a silence embedding, an utterance of several windows takes its
// speaker probabilities from the streaming speaker steps over its windows;
// otherwise every window graph computes its own.
PeeModel::EncoderOutput PeeModel::encode(const float* mel, int frames) {
  NormStats stats;
  if (config.normalize_type == "per_feature" && frames >= 1) {
    stats = norm_stats(mel, frames);
  } else {
    // Zero mean and unit scale make the graph's normalization leave the mel unchanged.
    stats.mean.assign(static_cast<std::size_t>(config.features), 0.0f);
    stats.inv_std.assign(static_cast<std::size_t>(config.features), 1.0f);
  }
  const std::vector<Window> plan = plan_windows(frames);
  std::vector<WindowOut> slots(plan.size());
  std::shared_ptr<MelStore> store = mel_store(static_cast<std::size_t>(std::max(frames, 0)));
  const std::size_t margin = store_margin();
  upload_mel(*store, margin, mel, static_cast<std::size_t>(std::max(frames, 0)));

  SpeakerUtt speakers;
  const bool stepped = !sil_emb.empty() && plan.size() > 1;
  if (stepped) {
    speakers.mel_offset = margin;
    speakers.windows = &plan;
    speakers.keep_frame_probs = ctc != nullptr;
    speaker_steps(*store, {&speakers});
  }

  const int quantum = std::max(1, length_quantum);
  // Rounds a window's length up to a multiple of the quantum: 801 frames with a quantum of 100
  // become 900. Nearby lengths then share a batch.
  auto padded = [&](std::size_t i) { return (plan[i].end - plan[i].start + quantum - 1) / quantum * quantum; };
  std::vector<std::size_t> order(plan.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting puts equal padded lengths next to each other, which the loop below relies on to form
  // its runs; the stable sort keeps plan order within a run.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return padded(a) > padded(b); });
  const bool frame_probs = ctc != nullptr;
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first;
    while (last < order.size() && padded(order[last]) == padded(order[first]) && last - first < static_cast<std::size_t>(std::max(1, max_batch)))
      ++last;
    std::vector<std::size_t> starts;
    std::vector<const NormStats*> run_stats;
    std::vector<int> lengths;
    std::vector<SpeakerProbs> p80;
    for (std::size_t k = first; k < last; ++k) {
      if (stepped) p80.push_back(speakers.probs80[order[k]]);
      // Window starts are relative to the utterance, whose mel was uploaded margin frames into the
      // store.
      starts.push_back(margin + static_cast<std::size_t>(plan[order[k]].start));
      run_stats.push_back(&stats);
      lengths.push_back(plan[order[k]].end - plan[order[k]].start);
    }
    // All windows of the run have the same padded length, so the first one's serves for the batch.
    // The four lists must be filled in the same order.
    auto outs = encode_batch(*store, starts, run_stats, lengths, padded(order[first]), frame_probs, stepped ? &p80 : nullptr, nullptr, 0);
    for (std::size_t k = first; k < last; ++k) slots[order[k]] = std::move(outs[k - first]);
    first = last;
  }
  if (!stepped) return fuse_windows(plan, slots, frame_probs, nullptr);
  std::vector<const std::vector<float>*> cores;
  // These pointers refer into speakers, which stays alive until fusion has copied the cores.
  for (const std::vector<float>& core : speakers.frame_probs) cores.push_back(&core);
  return fuse_windows(plan, slots, frame_probs, &cores);
}

}  // namespace murmo_speech::speechlm
