/*
 * Builds the whole content of an adapter file in memory, as a list of keys, a list of tensors and
 * a seed, and leaves the writing to the caller. The options are turned into keys first and then
 * into tensors, in the order the data takes through the network. Optional keys and tensors are
 * left out, not written with a default. The planted variant goes through the same steps and then
 * gives the last two tensors fixed values, so the classifier must stay at the end of the list.
 */
#include "ctc_adapter.h"

#include <stdexcept>

namespace speech_gguf {
namespace {

}  // namespace

// Each 3 bytes become 24 bits and then four characters of 6 bits. A short last group is filled
// with zero bits and marked with "=": "Ma" gives "TWE=", and empty input gives an empty string.
std::string encode_base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

FileContents ctc_adapter_contents(const CtcAdapterOptions& o) {
  // The planted weights lie at k * d + k. With more classes than state dimensions, class k would
  // have no dimension to read, and the last index would run past the matrix.
  if (o.planted && o.d_model < o.vocab_size) {
    throw std::invalid_argument("a planted CTC adapter needs d_model >= vocab_size");
  }
  FileContents contents;
  contents.seed = o.seed;
  auto& keys = contents.keys;
  keys.push_back(scalar_key("general.architecture", GGUF_TYPE_STRING, "ctc_timestamp"));
  keys.push_back(scalar_key("ctc.d_model", GGUF_TYPE_UINT32, std::to_string(o.d_model)));
  keys.push_back(scalar_key("ctc.n_heads", GGUF_TYPE_UINT32, std::to_string(o.n_heads)));
  keys.push_back(scalar_key("ctc.n_layers", GGUF_TYPE_UINT32, std::to_string(o.n_layers)));
  keys.push_back(scalar_key("ctc.ff_hidden", GGUF_TYPE_UINT32, std::to_string(o.ff_hidden)));
  keys.push_back(scalar_key("ctc.rotary_dims", GGUF_TYPE_UINT32, std::to_string(o.rotary_dims)));
  keys.push_back(scalar_key("ctc.qk_norm", GGUF_TYPE_BOOL, o.qk_norm ? "true" : "false"));
  keys.push_back(scalar_key("ctc.qkv_bias", GGUF_TYPE_BOOL, o.qkv_bias ? "true" : "false"));
  keys.push_back(scalar_key("ctc.vocab_size", GGUF_TYPE_UINT32, std::to_string(o.vocab_size)));
  // Planted wins over residual_scale, even an absent one, so a planted file always has the key,
  // with 0.
  const std::optional<float> scale = o.planted ? std::optional<float>(0.0f) : o.residual_scale;
  if (scale) keys.push_back(scalar_key("ctc.residual_scale", GGUF_TYPE_FLOAT32, std::to_string(*scale)));
  if (!o.model_name.empty()) keys.push_back(scalar_key("ctc.model_name", GGUF_TYPE_STRING, o.model_name));
  if (o.upsampling != 1) keys.push_back(scalar_key("ctc.upsampling_factor", GGUF_TYPE_UINT32, std::to_string(o.upsampling)));
  keys.push_back(scalar_key("ctc.tokenizer.spm_model", GGUF_TYPE_STRING, encode_base64(o.tokenizer_model)));

  const std::int64_t d = o.d_model, V = o.vocab_size;
  auto& tensors = contents.tensors;
  if (o.upsampling != 1) add_linear(tensors, "ctc.upsample", d, d * o.upsampling, true);
  add_norm(tensors, "ctc.transformer.embed_norm", d);
  for (std::int32_t i = 0; i < o.n_layers; ++i) {
    const std::string p = "ctc.transformer.layers." + std::to_string(i);
    add_norm(tensors, p + ".norm1", d);
    add_linear(tensors, p + ".attn.w_qkv", d, 3 * d, o.qkv_bias);
    add_linear(tensors, p + ".attn.out_proj", d, d, true);
    if (o.qk_norm) {
      // The query and key norms work on one head, so their width is d / n_heads: 16 / 2 = 8 with
      // the defaults.
      add_norm(tensors, p + ".attn.q_norm", d / o.n_heads);
      add_norm(tensors, p + ".attn.k_norm", d / o.n_heads);
    }
    add_norm(tensors, p + ".norm2", d);
    add_linear(tensors, p + ".ffn.net.0", d, o.ff_hidden, true);
    add_linear(tensors, p + ".ffn.net.3", o.ff_hidden, d, true);
  }
  add_norm(tensors, "ctc.transformer.final_norm", d);
  add_linear(tensors, "ctc.classifier", d, V, true);
  if (o.planted) {
    // Class k reads state dimension k with weight 10; no bias.
    std::vector<float> weight(static_cast<std::size_t>(d * V), 0.0f);
    // Each class owns a row of d weights. With d = 4 and V = 3, the entries 0, 5 and 10 are set.
    for (std::int64_t k = 0; k < V; ++k) weight[static_cast<std::size_t>(k * d + k)] = 10.0f;
    // add_linear with a bias has just appended the classifier's weight and bias, in that order. A
    // tensor added after them would shift both positions.
    tensors[tensors.size() - 2].bytes = f32_bytes(weight);
    tensors.back().bytes = f32_bytes(std::vector<float>(static_cast<std::size_t>(V), 0.0f));
  }
  return contents;
}

}  // namespace speech_gguf
