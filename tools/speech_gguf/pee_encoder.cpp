// Tiny speaker-expert encoder files (see pee_encoder.h).

#include "pee_encoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace speech_gguf {
namespace {

// Values travel as decimal text and are parsed when the file is written, so a negative one passes
// here and parse_number throws on its minus sign later.
KeyEntry u32_key(const std::string& name, std::int32_t value) { return scalar_key(name, GGUF_TYPE_UINT32, std::to_string(value)); }
KeyEntry f32_key(const std::string& name, float value) { return scalar_key(name, GGUF_TYPE_FLOAT32, std::to_string(value)); }
KeyEntry bool_key(const std::string& name, bool value) { return scalar_key(name, GGUF_TYPE_BOOL, value ? "true" : "false"); }
KeyEntry str_key(const std::string& name, const std::string& value) { return scalar_key(name, GGUF_TYPE_STRING, value); }

// The subsampling factor is a parameter, not read from the options, because the two branches can
// be given different ones.
void add_branch(std::vector<KeyEntry>& keys, std::vector<TensorEntry>& tensors, const std::string& branch, const PeeEncoderOptions& o,
                std::int32_t subsampling) {
  const std::string prefix = "pee." + branch;
  keys.push_back(u32_key(prefix + ".feat_in", o.features));
  keys.push_back(u32_key(prefix + ".d_model", o.d_model));
  keys.push_back(u32_key(prefix + ".n_heads", o.n_heads));
  keys.push_back(u32_key(prefix + ".n_layers", o.n_layers));
  keys.push_back(u32_key(prefix + ".ff_hidden", o.ff_hidden));
  keys.push_back(u32_key(prefix + ".subsampling_factor", subsampling));
  keys.push_back(u32_key(prefix + ".rotary_dims", o.rotary_dims));
  keys.push_back(bool_key(prefix + ".qk_norm", false));
  keys.push_back(bool_key(prefix + ".qkv_bias", false));
  keys.push_back(bool_key(prefix + ".pre_block_norm", true));
  // The input is a stack of subsampling feature frames: 16 features times 8 gives 128 inputs.
  // Widening to 64 bits first keeps the product from overflowing.
  add_linear(tensors, branch + ".pre_encode.proj", std::int64_t{o.features} * subsampling, o.d_model, false);
  add_norm(tensors, branch + ".embed_norm", o.d_model);
  for (int layer = 0; layer < o.n_layers; ++layer) {
    const std::string p = branch + ".layers." + std::to_string(layer);
    add_norm(tensors, p + ".norm1", o.d_model);
    // A single matrix yields query, key and value together, hence 3 * 32 = 96 outputs. Its missing
    // bias agrees with the qkv_bias key above.
    add_linear(tensors, p + ".attn.w_qkv", o.d_model, 3 * o.d_model, false);
    add_linear(tensors, p + ".attn.out_proj", o.d_model, o.d_model, true);
    add_norm(tensors, p + ".norm2", o.d_model);
    add_linear(tensors, p + ".ffn.net.0", o.d_model, o.ff_hidden, true);
    add_linear(tensors, p + ".ffn.net.3", o.ff_hidden, o.d_model, true);
  }
  add_norm(tensors, branch + ".final_norm", o.d_model);
}

void add_head(std::vector<TensorEntry>& tensors, const PeeEncoderOptions& o) {
  add_linear(tensors, "diar.head.encoder_proj", o.d_model, o.tf_d_model, true);
  // By default 3 x 16 x 128, the last extent being 16 channels for each of 8 steps. It follows
  // o.subsampling, not the upsample_factor key, so "upsample-mismatch" moves the key to 16 and
  // leaves this tensor alone.
  tensors.push_back(seeded_tensor("diar.head.subpixel_upsample.weight", {3, o.tf_d_model, std::int64_t{o.tf_d_model} * o.subsampling},
                           GGML_TYPE_F16));
  tensors.push_back(seeded_tensor("diar.head.subpixel_upsample.bias", {std::int64_t{o.tf_d_model} * o.subsampling}));
  add_linear(tensors, "diar.head.first_hidden_to_hidden", o.tf_d_model, o.tf_d_model, true);
  TensorEntry weight = seeded_tensor("diar.head.single_hidden_to_spks.weight", {o.tf_d_model, o.num_speakers});
  if (o.speaker_bias.empty()) {
    tensors.push_back(std::move(weight));
    tensors.push_back(seeded_tensor("diar.head.single_hidden_to_spks.bias", {o.num_speakers}));
  } else {
    // A zero weight leaves the bias alone to decide every frame.
    if (o.speaker_bias != "speech" && o.speaker_bias != "silence") throw std::invalid_argument("speaker bias must be speech or silence");
    // These bytes replace the seeded values. Their size must fit the shape, here 16 * 4 = 64
    // floats, or tensor_bytes throws when the file is written.
    weight.bytes = f32_bytes(std::vector<float>(static_cast<std::size_t>(o.tf_d_model) * o.num_speakers, 0.0f));
    tensors.push_back(std::move(weight));
    TensorEntry bias = seeded_tensor("diar.head.single_hidden_to_spks.bias", {o.num_speakers});
    bias.bytes = f32_bytes(std::vector<float>(static_cast<std::size_t>(o.num_speakers), o.speaker_bias == "speech" ? 10.0f : -10.0f));
    tensors.push_back(std::move(bias));
  }
}

void add_fusion(std::vector<TensorEntry>& tensors, const PeeEncoderOptions& o) {
  add_norm(tensors, "fusion.asr_norm", o.d_model);
  add_norm(tensors, "fusion.diar_norm", o.num_speakers);
  tensors.push_back(seeded_tensor("fusion.diar_kernel", {o.d_model, o.num_speakers, 1, 1}));
  // "proj-missing" drops the layer while pee.fusion.proj_dim still states its width. With proj_dim
  // at 0 the layer is absent anyway and the variant changes nothing.
  if (o.proj_dim > 0 && o.variant != "proj-missing") add_linear(tensors, "fusion.proj", o.d_model, o.proj_dim, true);
}

// Evenly spaced triangles over the frequency bins, one per mel feature: like
// a real filter bank its weights are never negative, so the log-mel front
// end never takes the log of a negative energy.
std::vector<float> triangular_filterbank(std::int64_t bins, std::int32_t features) {
  std::vector<float> weights(static_cast<std::size_t>(bins) * static_cast<std::size_t>(features), 0.0f);
  // For 257 bins and 16 features the step is 256 / 17, about 15.06 bins: feature 0 peaks there and
  // feature 15 near bin 240.9. The step must be above zero, which takes at least two bins.
  const double width = static_cast<double>(bins - 1) / (features + 1);
  for (std::int32_t m = 0; m < features; ++m)
    for (std::int64_t k = 0; k < bins; ++k) {
      // Distance is counted in steps from the peak, and beyond one step the weight is clamped to
      // zero. Bin 8 lies 0.469 steps from feature 0's peak and gets 0.531.
      const double distance = std::abs(static_cast<double>(k) - width * (m + 1)) / width;
      weights[static_cast<std::size_t>(m * bins + k)] = static_cast<float>(std::max(0.0, 1.0 - distance));
    }
  return weights;
}

void add_host_tensors(std::vector<TensorEntry>& tensors, const PeeEncoderOptions& o) {
  std::int64_t fb_bins = o.n_fft / 2 + 1;
  if (o.variant == "fb-short") fb_bins -= 1;
  // "fb-f16" keeps its seeded values: the triangles come as 4-byte floats, which would not match
  // the size of an F16 tensor.
  TensorEntry fb = seeded_tensor("preprocessor.fb", {fb_bins, o.features}, o.variant == "fb-f16" ? GGML_TYPE_F16 : GGML_TYPE_F32);
  if (fb.type == GGML_TYPE_F32) fb.bytes = f32_bytes(triangular_filterbank(fb_bins, o.features));
  tensors.push_back(std::move(fb));
  if (o.with_sil_emb) tensors.push_back(seeded_tensor("diar.head.learnable_sil_emb", {o.variant == "sil-short" ? o.d_model - 1 : o.d_model}));
}

}  // namespace

// Builds the description in memory; names, shapes and sizes are checked when it is written. A
// variant that matches none of the tested names gives an ordinary good file.
FileContents pee_encoder_contents(const PeeEncoderOptions& o) {
  FileContents contents;
  contents.seed = o.seed;
  auto& keys = contents.keys;
  // "not-pee" is tested first and so wins over architecture_marker. The other keys and the tensors
  // are still added.
  if (o.variant == "not-pee") {
    keys.push_back(str_key("general.architecture", "other"));
  } else if (o.architecture_marker) {
    keys.push_back(str_key("general.architecture", "pee"));
  } else {
    keys.push_back(str_key("general.architecture", "speech-bundle"));
    keys.push_back(KeyEntry{"murmo_speech.components", GGUF_TYPE_ARRAY, GGUF_TYPE_STRING, {"ctc", "pee"}});
  }
  // Halving the factor changes both the key (8 to 4) and the projection (128 to 64 inputs), so
  // "asr" stays consistent in itself but disagrees with "diar".
  add_branch(keys, contents.tensors, "asr", o, o.variant == "subsampling-mismatch" ? o.subsampling / 2 : o.subsampling);
  add_branch(keys, contents.tensors, "diar", o, o.subsampling);
  keys.push_back(u32_key("pee.diar.num_speakers", o.num_speakers));
  keys.push_back(u32_key("pee.diar.tf_d_model", o.tf_d_model));
  keys.push_back(u32_key("pee.diar.upsample_factor", o.variant == "upsample-mismatch" ? o.subsampling * 2 : o.subsampling));
  keys.push_back(f32_key("pee.fusion.speaker_activity_threshold", 0.5f));
  keys.push_back(str_key("pee.asr.normalize_type", "per_feature"));
  keys.push_back(u32_key("pee.fusion.proj_dim", o.proj_dim));
  keys.push_back(u32_key("pee.online.inference_length", o.inference_length));
  keys.push_back(u32_key("pee.online.chunk_left_context", o.left_context));
  keys.push_back(u32_key("pee.online.chunk_right_context", o.right_context));
  keys.push_back(u32_key("pee.preprocessor.sample_rate", o.sample_rate));
  keys.push_back(f32_key("pee.preprocessor.window_size", 0.025f));
  keys.push_back(f32_key("pee.preprocessor.window_stride", 0.01f));
  keys.push_back(u32_key("pee.preprocessor.n_fft", o.n_fft));
  keys.push_back(u32_key("pee.preprocessor.features", o.features));
  add_head(contents.tensors, o);
  add_fusion(contents.tensors, o);
  add_host_tensors(contents.tensors, o);
  return contents;
}

FileContents speech_bundle_contents(PeeEncoderOptions encoder, const CtcAdapterOptions& adapter) {
  // Both fields must be set before the encoder is built: the cleared marker makes it write the
  // components key that the loop below rewrites, and the width fixes its tensor shapes.
  encoder.architecture_marker = false;
  encoder.d_model = adapter.d_model;
  FileContents bundle = pee_encoder_contents(encoder);
  for (KeyEntry& key : bundle.keys) {
    if (key.name == "murmo_speech.components") key.values = {"pee", "ctc_timestamp"};
  }
  const FileContents head = ctc_adapter_contents(adapter);
  for (const KeyEntry& key : head.keys) {
    // Keys are set in list order, so a second architecture entry would replace the bundle's own.
    if (key.name != "general.architecture") bundle.keys.push_back(key);
  }
  // The bundle keeps the encoder's seed, so adapter tensors without explicit bytes are generated
  // from it. A tensor name present in both lists makes the write throw.
  bundle.tensors.insert(bundle.tensors.end(), head.tensors.begin(), head.tensors.end());
  return bundle;
}

}  // namespace speech_gguf
