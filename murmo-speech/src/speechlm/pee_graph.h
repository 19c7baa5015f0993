// PeeGraph: the graph module of the speaker-expert encoder. One build_graph
// makes either the window graph (normalised mel -> ASR states, speaker
// probabilities, speaker-aware fused states and their projection) or, when
// "input.spk_mel" is supplied, one streaming speaker step over stored rows
// plus a new window. Inputs are looked up by name in the input container.
#pragma once

#include "encoders/rope_transformer.h"
#include "runtime/ggml/layers.h"
#include "runtime/ggml/module.h"
#include "speechlm/pee_compress.h"
#include "speechlm/pee_model.h"

#include <memory>
#include <utility>
#include <vector>

namespace murmo_speech::speechlm {

// 1 at the k largest elements of each row of values [n, rows, B] (ties to
// the lower index), 0 elsewhere.
ggml_tensor* topk_mask(ggml_context* context, ggml_tensor* values, int k);

class PeeGraph : public ggml_runtime::Module {
 public:
  PeeGraph(const PeeConfig& config, bool emit_asr, bool emit_frame_probs, bool has_sil_emb);

  void define_tensors(ggml_runtime::Session* session) override;
  ggml_runtime::TensorBag build_graph(ggml_runtime::Session* session, ggml_runtime::TensorBag inputs,
                                      ggml_runtime::TensorContainer* graph) override;
  void set_data(ggml_runtime::Session* session) override;

  // Speaker head over diarization states [dd, L, B] -> probabilities at the
  // mel frame rate [S, L * upsample_factor, B]; masked rows become zero first.
  ggml_tensor* speaker_probs(ggml_runtime::Session* session, const ggml_runtime::ggml_bf_tensor& states, ggml_tensor* mask,
                             ggml_runtime::TensorContainer* inputs);
  ggml_runtime::TensorBag build_speaker_step(ggml_runtime::Session* session, ggml_runtime::TensorContainer* inputs);
  // Cuts a speaker cache of more than 188 rows back to 188 (rows [dd, N, B],
  // predictions [S, N, B]); the same rule as compress_speaker_cache.
  std::pair<ggml_tensor*, ggml_tensor*> compress_cache(ggml_runtime::Session* session, ggml_context* context, ggml_tensor* rows,
                                                       ggml_tensor* predictions);

 private:
  std::vector<ggml_runtime::Module*> members() const;
  ggml_runtime::TensorBag build_window(ggml_runtime::Session* session, ggml_runtime::TensorContainer* inputs);
  ggml_tensor* apply(ggml_runtime::Session* session, ggml_runtime::Module& module, ggml_tensor* x,
                     ggml_runtime::TensorContainer* inputs) const;

  PeeConfig config;
  std::unique_ptr<ggml_runtime::LayerNorm> asr_norm;
  std::unique_ptr<ggml_runtime::LayerNorm> diar_norm;
  std::unique_ptr<RopeTransformerEncoder> asr;
  std::unique_ptr<RopeTransformerEncoder> diar;
  std::unique_ptr<ggml_runtime::Linear> encoder_proj;
  std::unique_ptr<ggml_runtime::Conv1D> subpixel_upsample;
  std::unique_ptr<ggml_runtime::Linear> first_hidden_to_hidden;
  std::unique_ptr<ggml_runtime::Linear> single_hidden_to_spks;
  std::unique_ptr<ggml_runtime::Linear> proj;  // only with proj_dim > 0
  bool emit_asr;
  bool emit_frame_probs;
  bool has_sil_emb;
  ggml_backend_buffer_type* buft = nullptr;  // of the current build's first input
};

}  // namespace murmo_speech::speechlm
