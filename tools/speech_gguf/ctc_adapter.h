// Tiny CTC word-timestamp adapter files: the ctc.* keys, the adapter's
// tensors (upsampling, rotary transformer blocks, classifier) and a
// SentencePiece tokenizer stored in base64. The planted variant has
// residual scale 0 and a classifier that reads class k from state dimension
// k, so one-hot states make chosen classes win chosen frames.
#pragma once

#include "speech_gguf_writer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace speech_gguf {

struct CtcAdapterOptions {
  std::int32_t d_model = 16;
  std::int32_t n_heads = 2;
  std::int32_t n_layers = 1;
  std::int32_t ff_hidden = 32;
  std::int32_t rotary_dims = 8;
  bool qk_norm = false;
  bool qkv_bias = false;
  std::int32_t vocab_size = 0;            // classes, blank included
  std::optional<float> residual_scale = 0.5f;  // no key when absent
  std::string model_name;                 // no key when empty
  std::int32_t upsampling = 1;            // no key when 1
  std::string tokenizer_model;            // serialized SentencePiece model
  bool planted = false;
  std::uint64_t seed = 1;
};

FileContents ctc_adapter_contents(const CtcAdapterOptions& options);
std::string encode_base64(const std::string& bytes);

}  // namespace speech_gguf
