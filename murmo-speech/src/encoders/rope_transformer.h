// The rotary-position transformer encoder of the speech encoders: frame
// stacking plus a projection (pre-encode), an optional embedding norm, a
// stack of pre-norm blocks with a fused QKV projection, rotary position
// embedding and flash attention, and a final norm. Its configuration is read
// from GGUF metadata under a key prefix ("pee.asr", "pee.diar").
//
// Tensor layout (ggml order, first extent fastest): features [F, T, B],
// positions I32 [T], key mask F32 [T, 1, 1, B] added to attention logits
// (0 keeps a key, -1e9 removes it).
#pragma once

#include "runtime/ggml/layers.h"
#include "runtime/ggml/loader.h"
#include "runtime/ggml/module.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace murmo_speech::speechlm {

struct RopeTransformerConfig {
  std::int32_t feat_in = 128;
  std::int32_t d_model = 512;
  std::int32_t n_heads = 8;
  std::int32_t n_layers = 17;
  std::int32_t ff_hidden = 2048;
  std::int32_t subsampling_factor = 8;
  std::int32_t rotary_dims = 64;
  bool qk_norm = false;
  bool qkv_bias = false;
  bool pre_block_norm = true;

  std::int32_t head_dim() const { return n_heads != 0 ? d_model / n_heads : 0; }
};

// Reads prefix + ".feat_in" ... prefix + ".pre_block_norm" in field order;
// absent keys take the defaults, ff_hidden 4 x d_model and rotary_dims the
// head width of the values read before them.
RopeTransformerConfig read_rope_config(const ggml_runtime::GGUFLoader& loader, const std::string& prefix);

// One pre-norm block under a tensor-name prefix. Input bag [x [d_model, T, B],
// positions I32 [T], optional mask F16 [T, T, 1, B]]; output bag [y, the
// input entries after the first, unchanged], so blocks chain. Performs no
// checks of the configuration (the encoder does).
class RopeTransformerBlock : public ggml_runtime::Module {
 public:
  RopeTransformerBlock(std::string prefix, const RopeTransformerConfig& config);

  void define_tensors(ggml_runtime::Session* session) override;
  ggml_runtime::TensorBag build_graph(ggml_runtime::Session* session, ggml_runtime::TensorBag inputs,
                                      ggml_runtime::TensorContainer* graph) override;
  void set_data(ggml_runtime::Session* session) override;

 private:
  std::vector<ggml_runtime::Module*> members() const;
  ggml_tensor* attention(ggml_runtime::Session* session, const ggml_runtime::ggml_bf_tensor& u, const ggml_runtime::TensorBag& inputs,
                         ggml_runtime::TensorContainer* graph);

  std::string prefix;
  RopeTransformerConfig config;
  std::unique_ptr<ggml_runtime::LayerNorm> norm1;
  std::unique_ptr<ggml_runtime::Linear> w_qkv;
  std::unique_ptr<ggml_runtime::Linear> out_proj;
  std::unique_ptr<ggml_runtime::LayerNorm> q_norm;  // only with qk_norm
  std::unique_ptr<ggml_runtime::LayerNorm> k_norm;  // only with qk_norm
  std::unique_ptr<ggml_runtime::LayerNorm> norm2;
  std::unique_ptr<ggml_runtime::Linear> ffn_in;
  std::unique_ptr<ggml_runtime::Linear> ffn_out;
};

// The whole encoder under a name ("asr", "diar"). Construction refuses a
// d_model that n_heads does not divide and a rotary_dims below 2, odd or
// above the head width.
class RopeTransformerEncoder : public ggml_runtime::Module {
 public:
  RopeTransformerEncoder(std::string prefix, const RopeTransformerConfig& config);

  void define_tensors(ggml_runtime::Session* session) override;
  // Input bag [features [feat_in, T, B], positions I32 [T'], optional mask
  // F32 [T', 1, 1, B]] with T' = ceil(T / subsampling_factor).
  ggml_runtime::TensorBag build_graph(ggml_runtime::Session* session, ggml_runtime::TensorBag inputs,
                                      ggml_runtime::TensorContainer* graph) override;
  void set_data(ggml_runtime::Session* session) override;

  // Stacks subsampling_factor frames per row (zero frames complete the last
  // row) and projects: [feat_in, T, B] -> [d_model, T', B].
  ggml_runtime::ggml_bf_tensor pre_encode(ggml_runtime::Session* session, const ggml_runtime::ggml_bf_tensor& features,
                                          ggml_runtime::TensorContainer* graph);
  // Embedding norm, blocks and final norm over pre-encoded rows; the first
  // output entry is the encoded sequence.
  ggml_runtime::TensorBag encode_rows(ggml_runtime::Session* session, const ggml_runtime::ggml_bf_tensor& rows,
                                      const ggml_runtime::ggml_bf_tensor& positions, const ggml_runtime::ggml_bf_tensor* mask,
                                      ggml_runtime::TensorContainer* graph);

  const RopeTransformerConfig& configuration() const { return config; }

 private:
  std::vector<ggml_runtime::Module*> members() const;

  std::string prefix;
  RopeTransformerConfig config;
  std::unique_ptr<ggml_runtime::Linear> pre_encode_proj;
  std::unique_ptr<ggml_runtime::LayerNorm> embed_norm;  // only with pre_block_norm
  std::vector<std::unique_ptr<RopeTransformerBlock>> layers;
  std::unique_ptr<ggml_runtime::LayerNorm> final_norm;
};

}  // namespace murmo_speech::speechlm
