// PeeModel's encoding: one batch of windows from a mel store through the
// window graph, the stitching of window cores into one sequence, and the
// whole-utterance encode.

#include "speechlm/ctc_timestamp_model.h"
#include "speechlm/graph_io.h"
#include "speechlm/pee_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace murmo_speech::speechlm {

using ggml_runtime::Session;

namespace {

// Runs one batch of mel windows through the session and returns one WindowOut per window, all
// sharing a single BatchOut. encode_batch checks the batch, lays the host inputs out in the
// model's staging buffer, binds inputs and outputs, runs the graph, checks the shapes and finally
// stages evidence for the CTC adapter. It holds run_mutex throughout, because the staging buffer
// and the session are shared by all calls on the model. Output indices must follow the order in
// which PeeGraph::build_window pushes its results.
int ceil_div(int a, int b) { return (a + b - 1) / b; }

// The run writes straight into the buffer, so it must be reserved before this call and stay alive
// until the run ends.
Session::Output host_output(int index, HostBuffer& buffer) {
  Session::Output output;
  output.index = index;
  output.host = buffer.data;
  output.capacity = buffer.size;
  output.max_bytes = buffer.size;
  return output;
}

// The host-staged inputs of one batch: statistics, valid flags, key mask and
// positions, laid out in the model's staging buffer.
struct Staged {
  float* mean;
  float* inv_std;
  float* valid;
  float* kmask;
  std::int32_t* positions;
};

}  // namespace

std::vector<PeeModel::WindowOut> PeeModel::encode_batch(const MelStore& store, const std::vector<std::size_t>& starts,
                                                        const std::vector<const NormStats*>& stats, const std::vector<int>& lengths,
                                                        int pad, bool want_frame_probs, const std::vector<SpeakerProbs>* p80,
                                                        const std::vector<EvidenceSink>* sinks, int min_rows) {
  std::lock_guard<std::mutex> lock(run_mutex);
  const int n = static_cast<int>(lengths.size());
  if (n < 1 || stats.size() != lengths.size() || starts.size() != lengths.size()) throw std::runtime_error("pee: bad batch");
  bool ragged = false;
  for (int length : lengths) {
    if (length < 1 || length > pad) throw std::runtime_error("pee: window length exceeds pad length");
    // One window shorter than pad is enough to bind the key mask for the whole batch; the graph
    // takes its masked path when that input is present.
    ragged = ragged || length != pad;
  }
  for (const NormStats* s : stats)
    if (s == nullptr || s->mean.size() != static_cast<std::size_t>(config.features) ||
        s->inv_std.size() != static_cast<std::size_t>(config.features))
      throw std::runtime_error("pee: bad batch");
  // The batch may be widened to min_rows. The extra rows repeat window 0 and their results are
  // never handed out, since later steps walk n windows, not B.
  const int B = std::max(n, min_rows);
  const std::int64_t F = config.features, D = config.asr.d_model, S = config.num_speakers;
  const int sf = config.asr.subsampling_factor;
  // Rounding up keeps a partly filled last encoder row. With a pad of 805 and a factor of 8, t is
  // 101, so the valid flags span 808 frames, more than the mel has.
  const int t = ceil_div(pad, sf);

  // Five arrays lie back to back: two of F * B, then t * sf * B, t * B and t. The positions are
  // 32-bit integers, so they take the same room as floats. For F = 80, B = 2, t = 10, sf = 8 that
  // is 320 + 160 + 20 + 10 = 510 values.
  staging.reserve(host_buffer_type, sizeof(float) * static_cast<std::size_t>(2 * F * B + std::int64_t{t} * sf * B + std::int64_t{t} * B + t));
  Staged staged;
  staged.mean = static_cast<float*>(staging.data);
  staged.inv_std = staged.mean + F * B;
  staged.valid = staged.inv_std + F * B;
  staged.kmask = staged.valid + std::int64_t{t} * sf * B;
  staged.positions = reinterpret_cast<std::int32_t*>(staged.kmask + std::int64_t{t} * B);
  for (int row = 0; row < B; ++row) {
    const int w = row < n ? row : 0;
    std::copy(stats[w]->mean.begin(), stats[w]->mean.end(), staged.mean + F * row);
    std::copy(stats[w]->inv_std.begin(), stats[w]->inv_std.end(), staged.inv_std + F * row);
    float* valid = staged.valid + std::int64_t{t} * sf * row;
    std::fill(valid, valid + std::int64_t{t} * sf, 0.0f);
    std::fill(valid, valid + lengths[w], 1.0f);
    float* mask = staged.kmask + std::int64_t{t} * row;
    const int kept = ceil_div(lengths[w], sf);
    // The mask is 0 on kept rows and a large negative number on padding. PeeGraph::speaker_probs
    // also derives its keep flags from these two values, so it must remain well below -1 on
    // padding.
    std::fill(mask, mask + t, -1e9f);
    std::fill(mask, mask + kept, 0.0f);
  }
  for (int i = 0; i < t; ++i) staged.positions[i] = i;

  // Speaker probabilities made beforehand.
  std::vector<float> p80_host;
  std::vector<ggml_runtime::DeviceTensor> p80_views;
  Session::Input p80_input;
  if (p80 != nullptr) {
    if (p80->size() != static_cast<std::size_t>(n)) throw std::runtime_error("pee: p80 per window required");
    // The first window decides where the batch's probabilities live, and every other one must
    // agree, because the input is either gathered on the device or uploaded from the host.
    const bool on_device = p80->front().device != nullptr;
    for (const SpeakerProbs& probs : *p80)
      if ((probs.device != nullptr) != on_device || (!on_device && probs.host == nullptr))
        throw std::runtime_error("pee: p80 windows mix host and device memory");
    p80_input.name = "input.p80";
    p80_input.shape = {S, t, B};
    if (on_device) {
      // The gather list stores pointers to these elements. Without the reserve, a growing vector
      // would move them and leave the pointers dangling.
      p80_views.reserve(static_cast<std::size_t>(n));
      for (const SpeakerProbs& probs : *p80) p80_views.push_back({probs.device->tensor, probs.device->pool->type, probs.offset});
      const std::size_t slot = static_cast<std::size_t>(t * S) * sizeof(float);
      for (int row = 0; row < B; ++row) {
        const int w = row < n ? row : 0;
        const std::size_t rows = static_cast<std::size_t>(ceil_div(lengths[w], sf) * S) * sizeof(float);
        p80_input.gather.push_back({&p80_views[w], 0, row * slot, rows});
        // A short window leaves part of its slot uncovered, which is filled from the start of the
        // mel store. With S = 4 and t = 10 a slot is 160 bytes; a window of 7 rows supplies 112
        // and the store the other 48.
        if (rows < slot) p80_input.gather.push_back({&store.view, 0, row * slot + rows, slot - rows});
      }
    } else {
      // This vector is declared outside the branch because the input keeps a raw pointer to it
      // until the session has run.
      p80_host.assign(static_cast<std::size_t>(B * t * S), 0.0f);
      for (int row = 0; row < B; ++row) {
        const int w = row < n ? row : 0;
        std::copy_n((*p80)[w].host, ceil_div(lengths[w], sf) * S, p80_host.begin() + std::int64_t{row} * t * S);
      }
      p80_input.data = p80_host.data();
      p80_input.upload = true;
    }
  }

  std::vector<Session::Input> inputs;
  Session::Input mel;
  mel.name = "input.mel";
  mel.shape = {F, pad, B};
  mel.gather = window_gather(store, starts, lengths, pad, B);
  inputs.push_back(std::move(mel));
  inputs.push_back(host_input("input.mean", staged.mean, {F, 1, B}));
  inputs.push_back(host_input("input.inv_std", staged.inv_std, {F, 1, B}));
  inputs.push_back(host_input("input.valid", staged.valid, {std::int64_t{t} * sf, 1, B}));
  inputs.push_back(host_input("input.pos", staged.positions, {t}, GGML_TYPE_I32));
  if (ragged) inputs.push_back(host_input("input.kmask", staged.kmask, {t, 1, 1, B}));
  if (p80 != nullptr) inputs.push_back(std::move(p80_input));

  auto batch = std::make_shared<BatchOut>();
  batch->frames = t;
  batch->windows = n;
  batch->d_model = D;
  batch->num_speakers = S;
  batch->proj_dim = config.proj_dim;
  const std::size_t rows = static_cast<std::size_t>(n) * static_cast<std::size_t>(t);
  std::vector<Session::Output> outputs;
  ggml_runtime::DeviceTensor discard_fused;
  if (fused_to_host) {
    batch->fused.reserve(host_buffer_type, rows * D * sizeof(float));
    outputs.push_back(host_output(0, batch->fused));
  } else {
    // The fused states are output 0 of the graph whether wanted or not. When the host does not
    // need them, they are bound to a device view that is simply dropped.
    outputs.push_back(Session::Output{});
    outputs.back().index = 0;
    outputs.back().device = &discard_fused;
  }
  batch->probs80.reserve(host_buffer_type, rows * S * sizeof(float));
  outputs.push_back(host_output(1, batch->probs80));
  int next = 2;
  ggml_runtime::DeviceTensor asr_view;
  // The CTC adapter reads the ASR states on the device, so they are requested even when they are
  // not kept. With keep_asr the same output is also copied to the host.
  const bool has_asr_output = keep_asr || ctc != nullptr;
  if (has_asr_output) {
    Session::Output output;
    output.index = next++;
    output.device = &asr_view;
    if (keep_asr) {
      batch->asr.reserve(host_buffer_type, rows * D * sizeof(float));
      output.host = batch->asr.data;
      output.capacity = output.max_bytes = batch->asr.size;
      batch->has_asr = true;
    }
    outputs.push_back(output);
  }
  ggml_runtime::DeviceTensor proj_view;
  int proj_index = -1;
  if (config.proj_dim >= 1) {
    proj_index = next++;
    if (proj_on_device) {
      Session::Output output;
      output.index = proj_index;
      output.device = &proj_view;
      outputs.push_back(output);
    } else {
      batch->proj.reserve(host_buffer_type, rows * static_cast<std::size_t>(config.proj_dim) * sizeof(float));
      outputs.push_back(host_output(proj_index, batch->proj));
    }
  }
  ggml_runtime::DeviceTensor discard_frame_probs;
  // With p80 given, the graph skips its speaker branch and has no frame probabilities to emit, so
  // this output must not be requested.
  if (p80 == nullptr && ctc != nullptr) {
    if (want_frame_probs) {
      batch->frame_probs.reserve(host_buffer_type, rows * sf * S * sizeof(float));
      outputs.push_back(host_output(next, batch->frame_probs));
      batch->has_frame_probs = true;
    } else {
      outputs.push_back(Session::Output{});
      outputs.back().index = next;
      outputs.back().device = &discard_frame_probs;
    }
  }
  if (sinks != nullptr && (ctc == nullptr || sinks->size() != static_cast<std::size_t>(n)))
    throw std::runtime_error("pee: one evidence sink per window, with a CTC adapter");

  session->run(inputs, outputs);
  auto shaped = [](const Session::Output& o, std::int64_t a, std::int64_t b, std::int64_t c) {
    return o.ne[0] == a && o.ne[1] == b && o.ne[2] == c && o.ne[3] == 1;
  };
  if (!shaped(outputs[0], D, t, B) || !shaped(outputs[1], S, t, B)) throw std::runtime_error("pee: unexpected output shapes");
  if (proj_index >= 0) {
    const auto found = std::find_if(outputs.begin(), outputs.end(), [&](const Session::Output& o) { return o.index == proj_index; });
    if (!shaped(*found, config.proj_dim, t, B)) throw std::runtime_error("pee: unexpected proj output shape");
    if (proj_on_device) batch->device_proj = keep_on_device(proj_view, n);
  }
  if (sinks != nullptr) {
    for (int j = 0; j < n; ++j) {
      const EvidenceSink& sink = (*sinks)[j];
      if (sink.evidence == nullptr) continue;
      // The core is checked against the window's own encoder rows, not the padded t, so evidence
      // never comes from padding.
      if (ceil_div(lengths[j], sf) < sink.core_begin + sink.core_frames) throw std::runtime_error("pee: evidence core outside the window");
      // Windows lie one after another in the ASR output, t rows each. For j = 2, t = 101 and
      // core_begin = 5 the source row is 207.
      ctc->stage(backend, asr_view, static_cast<unsigned long>(sink.core_begin + j * t), *sink.evidence, sink.row, sink.core_frames);
    }
    // Waits for the backend's queued work, so the evidence is in place before the lock is
    // released.
    ggml_backend_synchronize(backend);
  }
  std::vector<WindowOut> result;
  result.reserve(static_cast<std::size_t>(n));
  // Each window reports its unpadded frame count, which fuse_windows uses to check the core.
  for (int j = 0; j < n; ++j) result.push_back(WindowOut{batch, j, ceil_div(lengths[j], sf)});
  return result;
}

}  // namespace murmo_speech::speechlm
