// The device variant of the streaming speaker steps: the speaker state, all
// row-index lists and all results live in one device block; the step graph
// gathers the window's outputs and the next state itself, and only
// device-to-device copies move them into the block. At most one read-back
// (the frame-rate cores) happens at the end.

#include "speechlm/pee_steps.h"

#include "speechlm/graph_io.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

namespace murmo_speech::speechlm {
namespace {

using ggml_runtime::DeviceTensor;
using ggml_runtime::Session;

// Steps of one run and where their index lists lie in the block (32-bit
// words from the block's start).
struct DeviceBatch {
  // Non-owning pointers into the plans, which must not be resized while batches exist. Result
  // offsets are written into those plans later and are seen through these pointers.
  std::vector<const SpeakerStepPlan*> steps;
  // May exceed the number of steps, since the batch size is rounded up.
  int slots = 0;
  std::size_t out_at = 0;
  std::size_t core_at = 0;
  std::size_t cache_at = 0;
  std::size_t cpred_at = 0;
  std::size_t fifo_at = 0;

  // Spare slots repeat step 0 so that every input has valid content; their outputs are not copied
  // out.
  const SpeakerStepPlan& slot(int i) const { return *steps[static_cast<std::size_t>(i) < steps.size() ? i : 0]; }
};

// The block: index lists, the positions run, zeros and mask values, then per
// utterance its stored rows and cache predictions, then the results.
struct BlockLayout {
  // Uploaded to the very start of the block, so an index into this vector is also a word offset in
  // the block. Floats have the same size, so the whole block shares one unit.
  std::vector<std::int32_t> words;
  std::size_t run_at = 0;
  std::size_t zeros_at = 0;
  std::size_t mask_at = 0;
  std::vector<std::size_t> state_at;
  std::vector<std::size_t> cpred_at;
  std::size_t result_at = 0;
  std::size_t total = 0;
};

std::vector<DeviceBatch> group_steps(const PeeModel& model, const std::vector<std::vector<SpeakerStepPlan>>& plans) {
  using Key = std::tuple<std::int64_t, std::int32_t, std::int32_t, bool, std::int32_t, std::int32_t, std::int32_t>;
  // The map is ordered by window first, so all steps of one window run before those of the next.
  // The state is overwritten in place, which makes this order necessary.
  std::map<Key, std::vector<const SpeakerStepPlan*>> groups;
  for (const auto& plan : plans)
    for (const SpeakerStepPlan& p : plan) {
      // Equal cache and FIFO sizes before and after also mean equal moved and fresh counts, so one
      // step can stand for the batch's list lengths. Last steps produce no state; their zeros let
      // them share a batch whatever their cache size.
      const Key key{p.window, p.stored(), p.padded, p.not_last, p.not_last ? p.cache_before : 0, p.not_last ? p.cache_moved : 0,
                    p.not_last ? p.fifo_after : 0};
      groups[key].push_back(&p);
    }
  const auto most = static_cast<std::size_t>(std::max(1, model.max_batch));
  std::vector<DeviceBatch> batches;
  for (const auto& [key, steps] : groups)
    for (std::size_t first = 0; first < steps.size(); first += most) {
      DeviceBatch batch;
      batch.steps.assign(steps.begin() + static_cast<std::ptrdiff_t>(first),
                         steps.begin() + static_cast<std::ptrdiff_t>(std::min(steps.size(), first + most)));
      // Five steps become six slots, if max_batch allows it.
      batch.slots = model.batch_pad(static_cast<int>(batch.steps.size()));
      batches.push_back(std::move(batch));
    }
  return batches;
}

// Row indices of one slot; R (one past the step's rows) is the zero row.
std::int32_t out_row(const SpeakerStepPlan& p, std::int32_t j) {
  // Window rows outside the core point at the zero row, which gives the same zeros the host
  // variant leaves there.
  if (j < p.core_begin || j >= p.core_begin + p.core_frames || p.fresh < 1) return p.rows();
  return p.source_row(j - p.core_begin);
}
std::int32_t core_row(const SpeakerStepPlan& p, std::int32_t j) {
  // The list has n entries for a uniform shape, but only the first core_frames rows are copied out
  // later.
  if (j >= p.core_frames || p.fresh < 1) return p.rows();
  return p.source_row(j);
}
// Stored rows keep their index and window rows skip the left context: with 40 stored rows and
// core_begin 1, entry 40 reads step row 41.
std::int32_t cache_row(const SpeakerStepPlan& p, std::int32_t j) { return j < p.stored() ? j : j + p.core_begin; }
// Indices into the stored cache predictions followed by the step's own.
std::int32_t cpred_row(const SpeakerStepPlan& p, std::int32_t j) {
  const std::int32_t C = p.cache_before;
  // Before the first compression the cached rows take this step's predictions, which start at C;
  // afterwards they keep the stored ones. The choice is made per slot, so a batch may mix both
  // kinds.
  if (j < C) return p.compressed_before ? j : C + j;
  // With C = 10, 40 stored rows and core_begin 1, entry 20 reads index 30 and entry 40 reads index
  // 51.
  return j < p.stored() ? C + j : C + j + p.core_begin;
}
std::int32_t fifo_row(const SpeakerStepPlan& p, std::int32_t j) {
  // Here j counts through the old FIFO followed by the fresh rows. With 10 cache rows, 30 FIFO
  // rows and core_begin 1, entry 5 reads step row 15 and entry 30 reads row 41.
  return j < p.fifo_before ? p.cache_before + j : p.cache_before + j + p.core_begin;
}

void write_lists(DeviceBatch& batch, std::vector<std::int32_t>& words) {
  auto list = [&](std::int32_t count, std::int32_t from, auto row) {
    const std::size_t at = words.size();
    // Lists are written slot after slot with equal counts, so a single gather segment can later
    // cover the whole batch.
    for (int i = 0; i < batch.slots; ++i)
      for (std::int32_t j = from; j < from + count; ++j) words.push_back(row(batch.slot(i), j));
    return at;
  };
  const SpeakerStepPlan& first = *batch.steps.front();
  batch.out_at = list(first.n, 0, out_row);
  batch.core_at = list(first.n, 0, core_row);
  // The remaining offsets stay 0 for a last step and are not read for it.
  if (!first.not_last) return;
  batch.cache_at = list(first.cache_moved, 0, cache_row);
  batch.cpred_at = list(first.cache_moved, 0, cpred_row);
  // Starting at moved skips the rows that go to the cache in this step.
  batch.fifo_at = list(first.fifo_after, first.moved, fifo_row);
}

BlockLayout lay_out(std::vector<DeviceBatch>& batches, std::vector<std::vector<SpeakerStepPlan>>& plans,
                    const std::vector<PeeModel::SpeakerUtt*>& utts, const PeeConfig& config) {
  const std::int64_t S = config.num_speakers, dd = config.diar.d_model, s = config.diar.subsampling_factor;
  BlockLayout layout;
  std::int32_t most_rows = 0;
  for (DeviceBatch& batch : batches) {
    write_lists(batch, layout.words);
    // All steps of a batch have the same row count, so looking at the first is enough.
    most_rows = std::max(most_rows, batch.steps.front()->rows());
  }
  layout.run_at = layout.words.size();
  // One run of 0, 1, 2, ... serves every batch, each taking its first R entries.
  for (std::int32_t r = 0; r < most_rows; ++r) layout.words.push_back(r);
  layout.zeros_at = layout.words.size();
  layout.words.resize(layout.words.size() + static_cast<std::size_t>(most_rows), 0);
  layout.mask_at = layout.words.size();
  const float drop = -1e9f;
  std::int32_t drop_bits = 0;
  // The words are integers, so the mask value is stored by its bit pattern. Zero needs no such
  // step, as its bits are the same in both types.
  std::memcpy(&drop_bits, &drop, sizeof drop_bits);
  layout.words.resize(layout.words.size() + static_cast<std::size_t>(most_rows), drop_bits);
  std::size_t cursor = layout.words.size();
  for (const auto& plan : plans) {
    std::int64_t rows = 0, cache = 0;
    for (const SpeakerStepPlan& p : plan) {
      // The state is rewritten in place, so the space must fit its largest size over all steps,
      // both as input and as output. The cache predictions are sized separately because they have
      // no FIFO part.
      rows = std::max<std::int64_t>({rows, p.stored(), p.not_last ? p.cache_after + p.fifo_after : 0});
      cache = std::max<std::int64_t>({cache, p.cache_before, p.not_last ? p.cache_after : 0});
    }
    layout.state_at.push_back(cursor);
    layout.cpred_at.push_back(cursor + static_cast<std::size_t>(rows * dd));
    cursor += static_cast<std::size_t>(rows * dd + cache * S);
  }
  layout.result_at = cursor;
  for (auto& plan : plans)
    for (SpeakerStepPlan& p : plan) {
      // Offsets count floats from the start of the block, not from the start of the results.
      p.probs_offset = static_cast<std::int64_t>(cursor);
      cursor += static_cast<std::size_t>(S * p.m);
      if (utts[p.utterance]->keep_frame_probs) {
        p.frames_offset = static_cast<std::int64_t>(cursor);
        cursor += static_cast<std::size_t>(std::int64_t{p.core_frames} * s * S);
      }
    }
  layout.total = cursor;
  return layout;
}

// Queues a copy of count floats from byte from_at of one device tensor to
// byte to_at of another, both ranges checked first.
void copy_floats(ggml_backend_t gpu, ggml_tensor* from, std::size_t from_at, ggml_tensor* to, std::size_t to_at, std::int64_t count) {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
  // The sign is tested first because a negative count has already wrapped into a huge byte size.
  if (count < 0 || from_at + bytes > ggml_nbytes(from) || to_at + bytes > ggml_nbytes(to))
    throw std::runtime_error("pee: device copy outside its tensors");
  copy_rows_async(gpu, from, from_at, to, to_at, count, 1);
}

Session::Input gathered(const char* name, std::vector<std::int64_t> shape, ggml_type type = GGML_TYPE_F32) {
  Session::Input input;
  input.name = name;
  input.dtype = type;
  input.shape = std::move(shape);
  return input;
}

struct BatchRun {
  // The references are borrowed, so the runner must not outlive the call that builds it.
  PeeModel& model;
  const MelStore& store;
  const std::vector<PeeModel::SpeakerUtt*>& utts;
  const BlockLayout& layout;
  const DeviceTensor& view;
  ggml_tensor* block;

  std::vector<Session::Input> inputs(const DeviceBatch& batch) const;
  void run(const DeviceBatch& batch) const;
};

std::vector<Session::Input> BatchRun::inputs(const DeviceBatch& batch) const {
  const PeeConfig& c = model.config;
  // B counts slots, spare ones included, because the graph sees the padded batch.
  const std::int64_t F = c.features, S = c.num_speakers, dd = c.diar.d_model, B = batch.slots;
  const SpeakerStepPlan& first = *batch.steps.front();
  const std::int64_t P = first.stored(), C = first.cache_before, n = first.n, R = first.rows();
  const std::size_t word = sizeof(std::int32_t);
  std::vector<Session::Input> inputs;
  Session::Input mel = gathered("input.spk_mel", {F, first.padded, B});
  std::vector<std::size_t> starts;
  std::vector<int> lengths;
  for (const SpeakerStepPlan* p : batch.steps) {
    starts.push_back(utts[p->utterance]->mel_offset + static_cast<std::size_t>((*utts[p->utterance]->windows)[p->window].start));
    lengths.push_back(p->len);
  }
  // Spare slots receive window 0 again, the same step that slot() returns, so mel, state and mask
  // of a spare slot belong together.
  mel.gather = model.window_gather(store, starts, lengths, first.padded, static_cast<int>(B));
  inputs.push_back(std::move(mel));
  Session::Input pos = gathered("input.spk_pos", {R}, GGML_TYPE_I32);
  pos.gather.push_back({&view, layout.run_at * word, 0, static_cast<std::size_t>(R) * word});
  inputs.push_back(std::move(pos));
  if (P > 0) {
    Session::Input prev = gathered("input.spk_prev", {dd, P, B});
    const std::size_t bytes = static_cast<std::size_t>(dd * P) * sizeof(float);
    // The stored rows lie as cache then FIFO without a gap, so one segment per slot brings in
    // both.
    for (int i = 0; i < B; ++i) prev.gather.push_back({&view, layout.state_at[batch.slot(i).utterance] * sizeof(float), i * bytes, bytes});
    inputs.push_back(std::move(prev));
  }
  bool masked = false;
  for (int i = 0; i < B; ++i) masked = masked || batch.slot(i).m < batch.slot(i).n;
  if (masked) {
    Session::Input kmask = gathered("input.spk_kmask", {R, 1, 1, B});
    for (int i = 0; i < B; ++i) {
      // A slot without padding keeps its whole row and its second segment is empty.
      const std::size_t kept = static_cast<std::size_t>(P + batch.slot(i).m) * sizeof(float), row = static_cast<std::size_t>(R) * sizeof(float);
      kmask.gather.push_back({&view, layout.zeros_at * word, i * row, kept});
      kmask.gather.push_back({&view, layout.mask_at * word, i * row + kept, row - kept});
    }
    inputs.push_back(std::move(kmask));
  }
  auto index_list = [&](const char* name, std::size_t at, std::int64_t count) {
    Session::Input list = gathered(name, {count, B}, GGML_TYPE_I32);
    list.gather.push_back({&view, at * word, 0, static_cast<std::size_t>(count * B) * word});
    inputs.push_back(std::move(list));
  };
  index_list("input.spk_out_rows", batch.out_at, n);
  index_list("input.spk_core_rows", batch.core_at, n);
  if (!first.not_last) return inputs;
  index_list("input.spk_cache_rows", batch.cache_at, first.cache_moved);
  // With an empty cache this input is left out, and the index list still holds because its offset
  // C is 0.
  if (C > 0) {
    Session::Input cpred = gathered("input.spk_cpred", {S, C, B});
    const std::size_t bytes = static_cast<std::size_t>(S * C) * sizeof(float);
    for (int i = 0; i < B; ++i) cpred.gather.push_back({&view, layout.cpred_at[batch.slot(i).utterance] * sizeof(float), i * bytes, bytes});
    inputs.push_back(std::move(cpred));
  }
  index_list("input.spk_cpred_rows", batch.cpred_at, first.cache_moved);
  index_list("input.spk_fifo_rows", batch.fifo_at, first.fifo_after);
  return inputs;
}

void BatchRun::run(const DeviceBatch& batch) const {
  const PeeConfig& c = model.config;
  const std::int64_t S = c.num_speakers, dd = c.diar.d_model, s = c.diar.subsampling_factor, B = batch.slots;
  const SpeakerStepPlan& first = *batch.steps.front();
  const std::vector<Session::Input> in = inputs(batch);
  DeviceTensor views[4];
  std::vector<Session::Output> outputs;
  // Outputs 3 and 4 are the window rows and the frame-rate core. Outputs 5 and 6, the next stored
  // rows and cache predictions, are requested only when another step follows.
  for (int k = 0; k < (first.not_last ? 4 : 2); ++k) {
    Session::Output output;
    output.index = 3 + k;
    output.device = &views[k];
    outputs.push_back(output);
  }
  // The caller holds run_mutex, which also covers the counter below.
  model.session->run(in, outputs);
  ++model.speaker_step_runs;
  const std::int64_t X = first.cache_after, Q = first.fifo_after;
  // Later copies take a slot's data as one plain span, so the tensor has to be contiguous as well
  // as correctly shaped.
  auto fits = [&](int k, std::int64_t a, std::int64_t b) {
    return outputs[k].ne[0] == a && outputs[k].ne[1] == b && outputs[k].ne[2] == B && outputs[k].ne[3] == 1 &&
           views[k].tensor != nullptr && ggml_is_contiguous(views[k].tensor);
  };
  // The not_last test comes first because a last step has no third or fourth output to index.
  if (!fits(0, S, first.n) || !fits(1, S * s, first.n) || (first.not_last && (!fits(2, dd, X + Q) || !fits(3, S, X))))
    throw std::runtime_error("pee: unexpected speaker step output");
  std::lock_guard<std::mutex> lock(model.manager->mutex());
  // The loop covers the real steps only, so results of the spare slots are dropped.
  for (std::size_t i = 0; i < batch.steps.size(); ++i) {
    const SpeakerStepPlan& p = *batch.steps[i];
    // nb[2] is the byte distance between slots. Only m of the n rows are copied, which leaves out
    // the padding and matches the space reserved for the window.
    copy_floats(model.gpu, views[0].tensor, i * views[0].tensor->nb[2], block, static_cast<std::size_t>(p.probs_offset) * sizeof(float), S * p.m);
    if (utts[p.utterance]->keep_frame_probs)
      copy_floats(model.gpu, views[1].tensor, i * views[1].tensor->nb[2], block, static_cast<std::size_t>(p.frames_offset) * sizeof(float),
                  std::int64_t{p.core_frames} * s * S);
    if (!p.not_last) continue;
    // The old state can be overwritten now because the run that gathered it is over, and other
    // batches of this window belong to other utterances.
    copy_floats(model.gpu, views[2].tensor, i * views[2].tensor->nb[2], block, layout.state_at[p.utterance] * sizeof(float), (X + Q) * dd);
    copy_floats(model.gpu, views[3].tensor, i * views[3].tensor->nb[2], block, layout.cpred_at[p.utterance] * sizeof(float), X * S);
  }
  // The copies are only queued, so they must finish before the next run gathers its state from the
  // block.
  ggml_backend_synchronize(model.gpu);
}

}  // namespace

void PeeModel::speaker_steps_device(const MelStore& store, const std::vector<SpeakerUtt*>& utts) {
  const int s = config.diar.subsampling_factor, S = config.num_speakers;
  // Not const, because laying out the block writes the result offsets into these plans. The
  // batches already point into them, so the vectors must keep their size from here on.
  auto plans = plan_speaker_steps(utts, s, std::max(1, length_quantum));
  std::vector<DeviceBatch> batches = group_steps(*this, plans);
  const BlockLayout layout = lay_out(batches, plans, utts, config);
  std::shared_ptr<DeviceBlock> block = device_block(layout.total);
  const DeviceTensor view{block->tensor, pool->type, 0};
  // Only the words need uploading. State space is written by a step before the next one reads it,
  // as an utterance's first step has no stored rows.
  ggml_backend_tensor_set(block->tensor, layout.words.data(), 0, layout.words.size() * sizeof(std::int32_t));
  {
    // Held over all batches, so no other holder of this mutex can run between two steps.
    std::lock_guard<std::mutex> lock(run_mutex);
    const BatchRun runner{*this, store, utts, layout, view, block->tensor};
    for (const DeviceBatch& batch : batches) runner.run(batch);
  }
  bool read_back = false;
  for (std::size_t u = 0; u < utts.size(); ++u) {
    read_back = read_back || utts[u]->keep_frame_probs;
    for (const SpeakerStepPlan& p : plans[u]) {
      // The probabilities stay on the device: a window gets the block and a position, converted
      // here from floats to bytes.
      utts[u]->probs80[p.window].device = block;
      utts[u]->probs80[p.window].offset = static_cast<std::size_t>(p.probs_offset) * sizeof(float);
    }
  }
  // Without a request for frame-rate cores nothing is copied to the host.
  if (!read_back) return;
  // One read fetches the whole result region, probabilities included; lists and state are skipped.
  std::vector<float> results(layout.total - layout.result_at);
  {
    std::lock_guard<std::mutex> lock(manager->mutex());
    ggml_backend_tensor_get_async(gpu, block->tensor, results.data(), layout.result_at * sizeof(float), results.size() * sizeof(float));
    // The read is asynchronous, so the vector holds valid data only after this wait.
    ggml_backend_synchronize(gpu);
  }
  for (std::size_t u = 0; u < utts.size(); ++u) {
    if (!utts[u]->keep_frame_probs) continue;
    for (const SpeakerStepPlan& p : plans[u]) {
      // The offset counts from the start of the block while the vector starts at result_at, hence
      // the subtraction.
      const auto from = results.begin() + (p.frames_offset - static_cast<std::int64_t>(layout.result_at));
      utts[u]->frame_probs[p.window].assign(from, from + std::int64_t{p.core_frames} * s * S);
    }
  }
}

}  // namespace murmo_speech::speechlm
