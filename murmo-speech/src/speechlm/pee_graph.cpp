// The speaker-expert encoder's graphs: the window graph and one streaming
// speaker step.

#include "speechlm/pee_graph.h"

#include "runtime/ggml/session.h"

#include <cfloat>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace murmo_speech::speechlm {

using ggml_runtime::ggml_bf_tensor;
using ggml_runtime::Session;
using ggml_runtime::TensorBag;
using ggml_runtime::TensorContainer;

namespace {

// Appends one all-zero row along the time axis (extent 1).
ggml_tensor* with_zero_row(ggml_context* context, ggml_tensor* x) { return ggml_pad(context, x, 0, 1, 0, 0); }

// Mean over consecutive groups of s rows of [S, R * s, B] -> [S, R, B].
ggml_tensor* group_mean(ggml_context* context, ggml_tensor* p, int s) {
  const std::int64_t speakers = p->ne[0];
  const std::int64_t rows = p->ne[1] / s;
  ggml_tensor* grouped = ggml_reshape_4d(context, ggml_cont(context, p), speakers, s, rows, p->ne[2]);
  // ggml_sum_rows adds along the first axis, so the group axis has to be moved there. With s = 8,
  // 16 rows become 2 groups of 8.
  ggml_tensor* groups_first = ggml_cont(context, ggml_permute(context, grouped, 1, 0, 2, 3));  // [s, S, R, B]
  ggml_tensor* sums = ggml_sum_rows(context, groups_first);                                    // [1, S, R, B]
  return ggml_reshape_3d(context, ggml_scale(context, sums, 1.0f / static_cast<float>(s)), speakers, rows, p->ne[2]);
}

}  // namespace

// Creates the modules under the names their weights are loaded by. The flags fix which outputs the
// window graph emits and whether the silence embedding is loaded, which compress_cache needs.
PeeGraph::PeeGraph(const PeeConfig& config, bool emit_asr, bool emit_frame_probs, bool has_sil_emb)
    : config(config), emit_asr(emit_asr), emit_frame_probs(emit_frame_probs), has_sil_emb(has_sil_emb) {
  asr_norm = std::make_unique<ggml_runtime::LayerNorm>("fusion.asr_norm", config.asr.d_model);
  diar_norm = std::make_unique<ggml_runtime::LayerNorm>("fusion.diar_norm", config.num_speakers);
  asr = std::make_unique<RopeTransformerEncoder>("asr", config.asr);
  diar = std::make_unique<RopeTransformerEncoder>("diar", config.diar);
  encoder_proj = std::make_unique<ggml_runtime::Linear>("diar.head.encoder_proj", config.diar.d_model, config.tf_d_model, true);
  // The convolution yields upsample_factor times the hidden width in channels; speaker_probs later
  // unfolds them into that many frames per row.
  subpixel_upsample = std::make_unique<ggml_runtime::Conv1D>("diar.head.subpixel_upsample", config.tf_d_model,
                                                              config.tf_d_model * config.upsample_factor, 3, 1, 1, 1, true, false);
  first_hidden_to_hidden =
      std::make_unique<ggml_runtime::Linear>("diar.head.first_hidden_to_hidden", config.tf_d_model, config.tf_d_model, true);
  single_hidden_to_spks =
      std::make_unique<ggml_runtime::Linear>("diar.head.single_hidden_to_spks", config.tf_d_model, config.num_speakers, true);
  if (config.proj_dim > 0) proj = std::make_unique<ggml_runtime::Linear>("fusion.proj", config.asr.d_model, config.proj_dim, true);
}

// The modules in declaration and loading order.
std::vector<ggml_runtime::Module*> PeeGraph::members() const {
  std::vector<ggml_runtime::Module*> modules = {asr.get(), diar.get(), encoder_proj.get(), subpixel_upsample.get(),
                                                first_hidden_to_hidden.get(), single_hidden_to_spks.get(), asr_norm.get(),
                                                diar_norm.get()};
  if (proj) modules.push_back(proj.get());
  return modules;
}

// Declares the same tensors that set_data loads. The two must be changed together, including the
// has_sil_emb condition.
void PeeGraph::define_tensors(Session* session) {
  for (ggml_runtime::Module* module : members()) module->define_tensors(session);
  session->model()->new_tensor_4d("fusion.diar_kernel", GGML_TYPE_F32, config.asr.d_model, config.num_speakers, 1, 1);
  if (has_sil_emb) session->model()->new_tensor_1d("diar.head.learnable_sil_emb", GGML_TYPE_F32, config.diar.d_model);
}

void PeeGraph::set_data(Session* session) {
  for (ggml_runtime::Module* module : members()) module->set_data(session);
  session->load_weight("fusion.diar_kernel");
  if (has_sil_emb) session->load_weight("diar.head.learnable_sil_emb");
}

// Runs one module on a single tensor. It uses the buffer type in buft, so build_window and
// build_speaker_step set that before their first call here.
ggml_tensor* PeeGraph::apply(Session* session, ggml_runtime::Module& module, ggml_tensor* x, TensorContainer* inputs) const {
  TensorBag bag;
  bag.push(x, buft);
  return module.build_graph(session, std::move(bag), inputs).at(0).tensor;
}

// One graph object serves two graphs, told apart by whether the speaker step's mel input is
// present.
TensorBag PeeGraph::build_graph(Session* session, TensorBag /*unused*/, TensorContainer* inputs) {
  if (inputs->contains("input.spk_mel")) return build_speaker_step(session, inputs);
  return build_window(session, inputs);
}

// Turns speaker encoder states of L rows into per-speaker probabilities for L * upsample_factor
// frames. A mask is optional and uses 0 for kept rows and a large negative value for padding.
ggml_tensor* PeeGraph::speaker_probs(Session* session, const ggml_bf_tensor& states, ggml_tensor* mask, TensorContainer* inputs) {
  ggml_context* context = inputs->context_for(states.buft).first;
  const std::int64_t length = states.tensor->ne[1];
  const std::int64_t batch = states.tensor->ne[2];
  ggml_tensor* e = apply(session, *encoder_proj, states.tensor, inputs);
  if (mask != nullptr) {
    // Adding 1 before the step maps a mask value of 0 to 1 and of -1e9 to 0.
    ggml_tensor* keep = ggml_step(context, ggml_scale_bias(context, mask, 1.0f, 1.0f));
    // Padding must be zeroed before the convolution, whose width of 3 would otherwise carry it
    // into the last real row.
    e = ggml_mul(context, e, ggml_reshape_3d(context, keep, 1, length, batch));
  }
  ggml_tensor* time_first = ggml_cont(context, ggml_transpose(context, e));  // [L, tf, B]
  ggml_tensor* upsampled = apply(session, *subpixel_upsample, time_first, inputs);  // [L, tf * u, B]
  ggml_tensor* channels_first = ggml_cont(context, ggml_transpose(context, upsampled));
  // Channels are the innermost axis here, so the reshape splits each row's channels into
  // consecutive frames: 10 rows with a factor of 8 become 80 frames. Without the transpose, values
  // of different times would be mixed.
  ggml_tensor* frames = ggml_reshape_3d(context, channels_first, config.tf_d_model, length * config.upsample_factor, batch);
  ggml_tensor* h = ggml_relu(context, frames);
  h = ggml_relu(context, apply(session, *first_hidden_to_hidden, h, inputs));
  return ggml_sigmoid(context, apply(session, *single_hidden_to_spks, h, inputs));
}

TensorBag PeeGraph::build_window(Session* session, TensorContainer* inputs) {
  const ggml_bf_tensor mel = inputs->get("input.mel");
  buft = mel.buft;
  ggml_context* context = inputs->context_for(buft).first;
  ggml_tensor* valid = inputs->get("input.valid").tensor;
  ggml_tensor* pos = inputs->get("input.pos").tensor;
  ggml_tensor* kmask = inputs->contains("input.kmask") ? inputs->get("input.kmask").tensor : nullptr;
  const std::int64_t frames = mel.tensor->ne[1];
  const std::int64_t batch = mel.tensor->ne[2];
  const int s = config.asr.subsampling_factor;

  // Only the ASR encoder gets the normalized mel; the speaker encoder further down reads the mel
  // as it came in.
  ggml_tensor* x = ggml_mul(context, ggml_sub(context, mel.tensor, inputs->get("input.mean").tensor), inputs->get("input.inv_std").tensor);
  if (kmask != nullptr)
    x = ggml_mul(context, x, ggml_cont(context, ggml_view_3d(context, valid, 1, frames, batch, valid->nb[0], valid->nb[2], 0)));
  TensorBag asr_inputs;
  asr_inputs.push(x, buft);
  asr_inputs.push(pos, buft);
  if (kmask != nullptr) asr_inputs.push(kmask, buft);
  ggml_tensor* a = asr->build_graph(session, asr_inputs, inputs).at(0).tensor;

  ggml_tensor* probs80 = nullptr;
  ggml_tensor* frame_probs = nullptr;
  if (inputs->contains("input.p80")) {
    // Scaling by 1 leaves the values alone but gives the graph a computed tensor to return as
    // output 1, rather than the input itself.
    probs80 = ggml_scale(context, inputs->get("input.p80").tensor, 1.0f);
  } else {
    TensorBag diar_inputs;
    diar_inputs.push(mel.tensor, buft);
    diar_inputs.push(pos, buft);
    if (kmask != nullptr) diar_inputs.push(kmask, buft);
    const ggml_bf_tensor h = diar->build_graph(session, diar_inputs, inputs).at(0);
    frame_probs = speaker_probs(session, {h.tensor, buft}, kmask, inputs);  // [S, T' s, B]
    ggml_tensor* time_first = ggml_mul(context, ggml_cont(context, ggml_transpose(context, frame_probs)), valid);  // [T' s, S, B]
    ggml_tensor* pooled = ggml_pool_2d(context, time_first, GGML_OP_POOL_AVG, s, 1, s, 1, 0, 0);                // [T', S, B]
    // The average over s frames counts padded frames as zeros, so it is divided by the share of
    // valid frames. If 4 of 8 frames are valid at 0.8, the pool gives 0.4, the share is 0.5 and
    // the result is 0.8 again. The lower clamp keeps a fully padded group at 0 instead of dividing
    // by zero.
    ggml_tensor* share = ggml_clamp(context, ggml_pool_2d(context, valid, GGML_OP_POOL_AVG, s, 1, s, 1, 0, 0), 1e-6f, 1.0f);
    probs80 = ggml_cont(context, ggml_transpose(context, ggml_div(context, pooled, share)));
  }
  // Fusion sees hard 0 or 1 activity, not the probabilities; these are still returned as they are.
  ggml_tensor* active = ggml_step(context, ggml_scale_bias(context, probs80, 1.0f, -config.speaker_activity_threshold));
  ggml_tensor* dn = apply(session, *diar_norm, active, inputs);
  ggml_tensor* kernel = session->model()->get("fusion.diar_kernel").tensor;
  // The kernel is stored as [D, S], while ggml_mul_mat needs both operands to agree on the first
  // axis. Transposed to [S, D], it maps the S activities of each row to D values that can be added
  // to the ASR states.
  ggml_tensor* kernel_t = ggml_cont(context, ggml_transpose(context, ggml_reshape_2d(context, kernel, kernel->ne[0], kernel->ne[1])));
  ggml_tensor* fused = ggml_add(context, apply(session, *asr_norm, a, inputs), ggml_mul_mat(context, kernel_t, dn));

  // encode_batch numbers its outputs by this order, skipping the optional ones under matching
  // conditions. Moving or inserting a push shifts the later indices.
  TensorBag outputs;
  outputs.push(fused, buft);
  outputs.push(probs80, buft);
  if (emit_asr) outputs.push(a, buft);
  if (proj) outputs.push(apply(session, *proj, fused, inputs), buft);
  if (emit_frame_probs && frame_probs != nullptr) outputs.push(frame_probs, buft);
  return outputs;
}

TensorBag PeeGraph::build_speaker_step(Session* session, TensorContainer* inputs) {
  const ggml_bf_tensor mel = inputs->get("input.spk_mel");
  buft = mel.buft;
  ggml_context* context = inputs->context_for(buft).first;
  const int s = config.diar.subsampling_factor;
  const ggml_bf_tensor e = diar->pre_encode(session, mel, inputs);
  ggml_tensor* x = e.tensor;
  // Earlier rows go in front of the new ones along time, so positions, mask and the row index
  // inputs below count the earlier rows first.
  if (inputs->contains("input.spk_prev")) x = ggml_concat(context, inputs->get("input.spk_prev").tensor, x, 1);
  const ggml_bf_tensor positions = inputs->get("input.spk_pos");
  ggml_bf_tensor mask_entry;
  const bool masked = inputs->contains("input.spk_kmask");
  if (masked) mask_entry = inputs->get("input.spk_kmask");
  const ggml_bf_tensor h = diar->encode_rows(session, {x, buft}, positions, masked ? &mask_entry : nullptr, inputs).at(0);
  ggml_tensor* frame_probs = speaker_probs(session, {h.tensor, buft}, masked ? mask_entry.tensor : nullptr, inputs);
  ggml_tensor* p = group_mean(context, frame_probs, s);

  TensorBag outputs;
  // Returns just the newly encoded rows, without the earlier ones they were joined to.
  outputs.push(e.tensor, buft);
  outputs.push(p, buft);
  outputs.push(frame_probs, buft);
  if (!inputs->contains("input.spk_out_rows")) return outputs;
  const std::int64_t rows = p->ne[1];
  const std::int64_t batch = p->ne[2];
  // An index equal to the row count reads the appended zero row, which lets index lists of fixed
  // length be filled up with empty entries.
  outputs.push(ggml_get_rows(context, with_zero_row(context, p), inputs->get("input.spk_out_rows").tensor), buft);
  // Packs the s frames of each encoder row into one long row, so one index fetches them together:
  // 4 speakers and s = 8 give 32 values per row.
  ggml_tensor* per_row = ggml_reshape_3d(context, ggml_cont(context, frame_probs), config.num_speakers * s, rows, batch);
  outputs.push(ggml_get_rows(context, with_zero_row(context, per_row), inputs->get("input.spk_core_rows").tensor), buft);
  if (!inputs->contains("input.spk_cache_rows")) return outputs;

  ggml_tensor* padded_rows = with_zero_row(context, x);
  ggml_tensor* cache = ggml_get_rows(context, padded_rows, inputs->get("input.spk_cache_rows").tensor);
  ggml_tensor* predictions = p;
  // Stored cache predictions come before the fresh ones, so indices into this tensor count the
  // stored rows first, and the appended zero row sits after both.
  if (inputs->contains("input.spk_cpred")) predictions = ggml_concat(context, inputs->get("input.spk_cpred").tensor, p, 1);
  ggml_tensor* cache_predictions =
      ggml_get_rows(context, with_zero_row(context, predictions), inputs->get("input.spk_cpred_rows").tensor);
  // The choice depends on the tensor's extent when the graph is built, so it holds for the whole
  // batch. Rows and predictions must be cut together to stay aligned.
  if (cache->ne[1] > kSpeakerCacheRows) std::tie(cache, cache_predictions) = compress_cache(session, context, cache, cache_predictions);
  if (inputs->contains("input.spk_fifo_rows"))
    cache = ggml_concat(context, cache, ggml_get_rows(context, padded_rows, inputs->get("input.spk_fifo_rows").tensor), 1);
  outputs.push(cache, buft);
  outputs.push(cache_predictions, buft);
  return outputs;
}

// Marks the k largest values along the first axis with 1 and the others with 0, ties going to the
// earlier position, so exactly k entries are set for 0 < k < n. Values must be finite, since the
// method subtracts them from one another.
ggml_tensor* topk_mask(ggml_context* context, ggml_tensor* values, int k) {
  const std::int64_t n = values->ne[0], rows = values->ne[1], batch = values->ne[2];
  if (k <= 0) return ggml_scale(context, values, 0.0f);
  if (k >= n) return ggml_scale_bias(context, values, 0.0f, 1.0f);
  ggml_tensor* sorted = ggml_argsort(context, values, GGML_SORT_ORDER_DESC);
  // Takes the position at rank k - 1 of the descending sort; the value found there is the
  // threshold for its row.
  ggml_tensor* kth = ggml_cont(context, ggml_view_3d(context, sorted, 1, rows, batch, sorted->nb[1], sorted->nb[2],
                                                      static_cast<std::size_t>(k - 1) * sorted->nb[0]));
  // Flattened to one element per row, the values can be fetched by ggml_get_rows with one index
  // for each combination of row and batch entry.
  ggml_tensor* elements = ggml_reshape_3d(context, ggml_cont(context, values), 1, n, rows * batch);
  ggml_tensor* v = ggml_reshape_3d(context, ggml_get_rows(context, elements, ggml_reshape_2d(context, kth, 1, rows * batch)), 1, rows, batch);
  ggml_tensor* above = ggml_sub(context, values, v);
  ggml_tensor* greater = ggml_step(context, above);
  ggml_tensor* less = ggml_step(context, ggml_neg(context, above));
  ggml_tensor* equal = ggml_scale_bias(context, ggml_add(context, greater, less), -1.0f, 1.0f);
  // Room is what the greater values leave over, plus a half so that the comparison never meets
  // equality. For 5, 3, 3, 1 and k = 2, one value is greater and room is 1.5; the running count of
  // equals is 0, 1, 2, 2, so the first 3 is taken and the second is not.
  ggml_tensor* room = ggml_scale_bias(context, ggml_sum_rows(context, greater), -1.0f, static_cast<float>(k) + 0.5f);
  ggml_tensor* within = ggml_step(context, ggml_neg(context, ggml_sub(context, ggml_cumsum(context, equal), room)));
  return ggml_add(context, greater, ggml_mul(context, equal, within));
}

// Cuts every batch entry to kSpeakerCacheRows rows using fixed-shape tensor operations: conditions
// become 0 or 1 masks, and unused slots are pointed at silence. Needs the silence embedding, so
// the graph must have been built with has_sil_emb.
std::pair<ggml_tensor*, ggml_tensor*> PeeGraph::compress_cache(Session* session, ggml_context* context, ggml_tensor* rows,
                                                               ggml_tensor* predictions) {
  ggml_tensor* sil = session->model()->get("diar.head.learnable_sil_emb").tensor;
  const std::int64_t dd = rows->ne[0], N = rows->ne[1], B = rows->ne[2], S = predictions->ne[0];
  const CacheQuota quota = cache_quota(static_cast<int>(S));
  ggml_tensor* p = ggml_cont(context, ggml_transpose(context, predictions));  // [N, S, B]
  ggml_tensor* pk = ggml_clamp(context, p, 0.25f, FLT_MAX);
  ggml_tensor* q = ggml_clamp(context, ggml_scale_bias(context, p, -1.0f, 1.0f), 0.25f, FLT_MAX);
  // Factors [N, j, k, B]: max(1 - p_j, 0.25), or 1 where j = k.
  ggml_tensor* speakers = ggml_arange(context, 0.0f, static_cast<float>(S), 1.0f);
  // This tensor, like the other new ones passed to ggml_repeat, only supplies a target shape; its
  // contents are not read.
  ggml_tensor* shape = ggml_new_tensor_4d(context, GGML_TYPE_F32, 1, S, S, 1);
  ggml_tensor* difference = ggml_sub(context, ggml_repeat(context, ggml_reshape_4d(context, speakers, 1, S, 1, 1), shape),
                                     ggml_reshape_4d(context, speakers, 1, 1, S, 1));
  // The distance |j - k| minus 0.5 is positive unless j = k, so the step gives 1 off the diagonal,
  // and inverting it leaves 1 on the diagonal.
  ggml_tensor* eye = ggml_scale_bias(context, ggml_step(context, ggml_scale_bias(context, ggml_abs(context, difference), 1.0f, -0.5f)), -1.0f, 1.0f);
  ggml_tensor* spread = ggml_repeat(context, ggml_reshape_4d(context, q, N, S, 1, B), ggml_new_tensor_4d(context, GGML_TYPE_F32, N, S, S, B));
  ggml_tensor* factors = ggml_add(context, ggml_mul(context, spread, ggml_scale_bias(context, eye, -1.0f, 1.0f)), eye);
  ggml_tensor* product = nullptr;
  for (std::int64_t j = 0; j < S; ++j) {
    // Cuts out the factors of one j for all k. Multiplying the slices in rising j, then by the
    // speaker's own probability, then by 2 follows the host loop.
    ggml_tensor* slice = ggml_reshape_3d(context, ggml_cont(context, ggml_view_4d(context, factors, N, 1, S, B, factors->nb[1], factors->nb[2],
                                                                                   factors->nb[3], static_cast<std::size_t>(j) * factors->nb[1])),
                                         N, S, B);
    product = product == nullptr ? slice : ggml_mul(context, product, slice);
  }
  ggml_tensor* score = ggml_scale(context, ggml_mul(context, product, pk), 2.0f);
  ggml_tensor* speech = ggml_step(context, ggml_scale_bias(context, p, 1.0f, -0.5f));
  ggml_tensor* pos = ggml_step(context, ggml_scale_bias(context, score, 1.0f, -1.0f));
  ggml_tensor* count = ggml_sum_rows(context, ggml_mul(context, speech, pos));  // [1, S, B]
  // The half turns a strict step into "at least": with min_pos = 23, a count of 23 gives 0.5 and
  // passes, while 22 gives -0.5 and fails.
  ggml_tensor* enough = ggml_step(context, ggml_scale_bias(context, count, 1.0f, 0.5f - static_cast<float>(quota.min_pos)));
  // A speech row is switched off only if it is not confident and the speaker has enough confident
  // rows.
  ggml_tensor* enabled = ggml_mul(context, speech, ggml_scale_bias(context, ggml_mul(context, ggml_scale_bias(context, pos, -1.0f, 1.0f), enough), -1.0f, 1.0f));
  // Position 187 gives -0.5 and stays 0, position 188 gives 0.5 and becomes 1, so the boost begins
  // right after the first 188 rows.
  ggml_tensor* newest = ggml_step(context, ggml_scale_bias(context, ggml_arange(context, 0.0f, static_cast<float>(N), 1.0f), 1.0f,
                                                             -(static_cast<float>(kSpeakerCacheRows) - 0.5f)));
  ggml_tensor* boost = ggml_add(context, ggml_scale(context, newest, 1.0512711f), ggml_scale_bias(context, newest, -1.0f, 1.0f));
  ggml_tensor* masked = ggml_mul(context, ggml_mul(context, score, boost), enabled);
  // The 0 or 1 mask becomes a factor of 1 or 4. If fewer rows are enabled than the quota asks for,
  // zero scores are picked too, but multiplying leaves them at zero.
  masked = ggml_mul(context, ggml_mul(context, masked, ggml_scale_bias(context, topk_mask(context, masked, quota.strong), 3.0f, 1.0f)), enabled);
  // This ranking has to follow the strong boost, so that strong rows are picked again and reach a
  // factor of 8 in total.
  masked = ggml_mul(context, ggml_mul(context, masked, ggml_scale_bias(context, topk_mask(context, masked, quota.weak), 1.0f, 1.0f)), enabled);

  const std::int64_t width = N + 1, total = width * S;
  // Builds a constant column by scaling an existing one to zero. The value is huge but finite,
  // because topk_mask would subtract infinity from infinity and get NaN.
  ggml_tensor* silence_column = ggml_scale_bias(context, ggml_cont(context, ggml_view_3d(context, masked, 1, S, B, masked->nb[1], masked->nb[2], 0)),
                                                0.0f, 1e30f);
  ggml_tensor* flat = ggml_reshape_3d(context, ggml_cont(context, ggml_concat(context, masked, silence_column, 0)), total, 1, B);
  // The top 188 may include zero scores when too few rows are enabled; the step removes them,
  // leaving their slots for silence.
  ggml_tensor* kept = ggml_mul(context, topk_mask(context, flat, kSpeakerCacheRows), ggml_step(context, flat));
  ggml_tensor* valid = ggml_sum_rows(context, kept);  // [1, 1, B]
  ggml_tensor* index = ggml_arange(context, 0.0f, static_cast<float>(total), 1.0f);
  // A kept entry's key is its own flat index, any other entry's is that index plus total. With
  // total = 804, kept index 250 has key 250 and dropped index 3 has 807, so an ascending sort
  // lists the kept entries first, in flat order.
  ggml_tensor* key = ggml_add(context, ggml_scale_bias(context, kept, -static_cast<float>(total), static_cast<float>(total)), index);
  ggml_tensor* order = ggml_view_3d(context, ggml_argsort(context, key, GGML_SORT_ORDER_ASC), kSpeakerCacheRows, 1, B,
                                    static_cast<std::size_t>(total) * sizeof(std::int32_t), static_cast<std::size_t>(total) * sizeof(std::int32_t), 0);
  // Row of each flat index (N for a silence pseudo-row), then N past the valid count.
  ggml_tensor* row_numbers = ggml_repeat(context, ggml_arange(context, 0.0f, static_cast<float>(width), 1.0f),
                                         ggml_new_tensor_4d(context, GGML_TYPE_F32, width, S, 1, 1));
  ggml_tensor* row_table = ggml_repeat(context, ggml_reshape_3d(context, row_numbers, 1, total, 1), ggml_new_tensor_3d(context, GGML_TYPE_F32, 1, total, B));
  ggml_tensor* chosen = ggml_reshape_3d(context, ggml_get_rows(context, row_table, ggml_reshape_2d(context, ggml_cont(context, order), kSpeakerCacheRows, B)),
                                        kSpeakerCacheRows, 1, B);
  ggml_tensor* slots = ggml_arange(context, 0.0f, static_cast<float>(kSpeakerCacheRows), 1.0f);
  // Marks slots from the valid count on: with 180 kept entries, slot 179 gives -0.5 and slot 180
  // gives 0.5. Marked slots are redirected to row N below.
  ggml_tensor* past = ggml_step(context, ggml_scale_bias(context, ggml_sub(context, ggml_repeat(context, slots, chosen), valid), 1.0f, 0.5f));
  ggml_tensor* row_index = ggml_add(context, ggml_mul(context, chosen, ggml_scale_bias(context, past, -1.0f, 1.0f)),
                                    ggml_scale(context, past, static_cast<float>(N)));
  // ggml_get_rows takes integer indices, while the arithmetic above ran in floats holding whole
  // numbers.
  ggml_tensor* gather = ggml_cast(context, ggml_reshape_2d(context, row_index, kSpeakerCacheRows, B), GGML_TYPE_I32);
  ggml_tensor* silence_rows = ggml_repeat(context, ggml_reshape_3d(context, sil, dd, 1, 1), ggml_new_tensor_3d(context, GGML_TYPE_F32, dd, 1, B));
  // Index N means silence in both gathers: here it reads the silence embedding appended after the
  // N rows, and in the predictions the appended zero row.
  ggml_tensor* kept_rows = ggml_get_rows(context, ggml_concat(context, rows, silence_rows, 1), gather);
  ggml_tensor* kept_predictions = ggml_get_rows(context, with_zero_row(context, predictions), gather);
  return {kept_rows, kept_predictions};
}

}  // namespace murmo_speech::speechlm
