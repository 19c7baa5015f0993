// The speaker-expert encoder's graphs: the window graph and one streaming
// speaker step.

#include "speechlm/pee_graph.h"

#include "runtime/ggml/session.h"

#include <stdexcept>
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
  ggml_tensor* groups_first = ggml_cont(context, ggml_permute(context, grouped, 1, 0, 2, 3));  // [s, S, R, B]
  ggml_tensor* sums = ggml_sum_rows(context, groups_first);                                    // [1, S, R, B]
  return ggml_reshape_3d(context, ggml_scale(context, sums, 1.0f / static_cast<float>(s)), speakers, rows, p->ne[2]);
}

}  // namespace

PeeGraph::PeeGraph(const PeeConfig& config, bool emit_asr, bool emit_frame_probs, bool has_sil_emb)
    : config(config), emit_asr(emit_asr), emit_frame_probs(emit_frame_probs), has_sil_emb(has_sil_emb) {
  asr_norm = std::make_unique<ggml_runtime::LayerNorm>("fusion.asr_norm", config.asr.d_model);
  diar_norm = std::make_unique<ggml_runtime::LayerNorm>("fusion.diar_norm", config.num_speakers);
  asr = std::make_unique<RopeTransformerEncoder>("asr", config.asr);
  diar = std::make_unique<RopeTransformerEncoder>("diar", config.diar);
  encoder_proj = std::make_unique<ggml_runtime::Linear>("diar.head.encoder_proj", config.diar.d_model, config.tf_d_model, true);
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

ggml_tensor* PeeGraph::apply(Session* session, ggml_runtime::Module& module, ggml_tensor* x, TensorContainer* inputs) const {
  TensorBag bag;
  bag.push(x, buft);
  return module.build_graph(session, std::move(bag), inputs).at(0).tensor;
}

TensorBag PeeGraph::build_graph(Session* session, TensorBag /*unused*/, TensorContainer* inputs) {
  if (inputs->contains("input.spk_mel")) return build_speaker_step(session, inputs);
  return build_window(session, inputs);
}

ggml_tensor* PeeGraph::speaker_probs(Session* session, const ggml_bf_tensor& states, ggml_tensor* mask, TensorContainer* inputs) {
  ggml_context* context = inputs->context_for(states.buft).first;
  const std::int64_t length = states.tensor->ne[1];
  const std::int64_t batch = states.tensor->ne[2];
  ggml_tensor* e = apply(session, *encoder_proj, states.tensor, inputs);
  if (mask != nullptr) {
    ggml_tensor* keep = ggml_step(context, ggml_scale_bias(context, mask, 1.0f, 1.0f));
    e = ggml_mul(context, e, ggml_reshape_3d(context, keep, 1, length, batch));
  }
  ggml_tensor* time_first = ggml_cont(context, ggml_transpose(context, e));  // [L, tf, B]
  ggml_tensor* upsampled = apply(session, *subpixel_upsample, time_first, inputs);  // [L, tf * u, B]
  ggml_tensor* channels_first = ggml_cont(context, ggml_transpose(context, upsampled));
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
    ggml_tensor* share = ggml_clamp(context, ggml_pool_2d(context, valid, GGML_OP_POOL_AVG, s, 1, s, 1, 0, 0), 1e-6f, 1.0f);
    probs80 = ggml_cont(context, ggml_transpose(context, ggml_div(context, pooled, share)));
  }
  ggml_tensor* active = ggml_step(context, ggml_scale_bias(context, probs80, 1.0f, -config.speaker_activity_threshold));
  ggml_tensor* dn = apply(session, *diar_norm, active, inputs);
  ggml_tensor* kernel = session->model()->get("fusion.diar_kernel").tensor;
  ggml_tensor* kernel_t = ggml_cont(context, ggml_transpose(context, ggml_reshape_2d(context, kernel, kernel->ne[0], kernel->ne[1])));
  ggml_tensor* fused = ggml_add(context, apply(session, *asr_norm, a, inputs), ggml_mul_mat(context, kernel_t, dn));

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
  if (inputs->contains("input.spk_prev")) x = ggml_concat(context, inputs->get("input.spk_prev").tensor, x, 1);
  const ggml_bf_tensor positions = inputs->get("input.spk_pos");
  ggml_bf_tensor mask_entry;
  const bool masked = inputs->contains("input.spk_kmask");
  if (masked) mask_entry = inputs->get("input.spk_kmask");
  const ggml_bf_tensor h = diar->encode_rows(session, {x, buft}, positions, masked ? &mask_entry : nullptr, inputs).at(0);
  ggml_tensor* frame_probs = speaker_probs(session, {h.tensor, buft}, masked ? mask_entry.tensor : nullptr, inputs);
  ggml_tensor* p = group_mean(context, frame_probs, s);

  TensorBag outputs;
  outputs.push(e.tensor, buft);
  outputs.push(p, buft);
  outputs.push(frame_probs, buft);
  if (!inputs->contains("input.spk_out_rows")) return outputs;
  const std::int64_t rows = p->ne[1];
  const std::int64_t batch = p->ne[2];
  outputs.push(ggml_get_rows(context, with_zero_row(context, p), inputs->get("input.spk_out_rows").tensor), buft);
  ggml_tensor* per_row = ggml_reshape_3d(context, ggml_cont(context, frame_probs), config.num_speakers * s, rows, batch);
  outputs.push(ggml_get_rows(context, with_zero_row(context, per_row), inputs->get("input.spk_core_rows").tensor), buft);
  if (!inputs->contains("input.spk_cache_rows")) return outputs;

  ggml_tensor* padded_rows = with_zero_row(context, x);
  ggml_tensor* cache = ggml_get_rows(context, padded_rows, inputs->get("input.spk_cache_rows").tensor);
  ggml_tensor* predictions = p;
  if (inputs->contains("input.spk_cpred")) predictions = ggml_concat(context, inputs->get("input.spk_cpred").tensor, p, 1);
  ggml_tensor* cache_predictions =
      ggml_get_rows(context, with_zero_row(context, predictions), inputs->get("input.spk_cpred_rows").tensor);
  if (cache->ne[1] > kSpeakerCacheRows)
    throw std::runtime_error("pee: speaker cache of more than 188 rows needs compression, which this build does not have");
  if (inputs->contains("input.spk_fifo_rows"))
    cache = ggml_concat(context, cache, ggml_get_rows(context, padded_rows, inputs->get("input.spk_fifo_rows").tensor), 1);
  outputs.push(cache, buft);
  outputs.push(cache_predictions, buft);
  return outputs;
}

}  // namespace murmo_speech::speechlm
