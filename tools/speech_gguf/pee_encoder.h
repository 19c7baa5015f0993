// Tiny speaker-expert encoder files: the pee.* keys with their exact GGUF
// types, the two rotary transformer branches ("asr", "diar"), the speaker
// head, the fusion layers and the silence embedding, all seeded, and a mel
// filterbank of evenly spaced triangles. Variants leave out or break one piece so each refusal of the
// encoder can be produced, and the speaker head can be forced to report
// speech (+10 bias) or silence (-10 bias) on every frame.
#pragma once

#include "ctc_adapter.h"
#include "speech_gguf_writer.h"

#include <cstdint>
#include <string>

namespace speech_gguf {

struct PeeEncoderOptions {
  std::int32_t features = 16;      // mel bins = asr/diar feat_in
  std::int32_t d_model = 32;       // both branches
  std::int32_t n_heads = 2;
  std::int32_t n_layers = 1;
  std::int32_t ff_hidden = 48;
  std::int32_t rotary_dims = 8;    // partial rotary (head width 16)
  std::int32_t subsampling = 8;
  std::int32_t num_speakers = 4;
  std::int32_t tf_d_model = 16;
  std::int32_t proj_dim = 0;       // the tiny LLM's width; 0 = no projection
  std::int32_t inference_length = 12;  // encoder frames per window core
  std::int32_t left_context = 2;
  std::int32_t right_context = 2;
  std::int32_t n_fft = 512;
  std::int32_t sample_rate = 16000;
  bool architecture_marker = true;     // general.architecture "pee", else components list
  bool with_sil_emb = true;
  // "speech", "silence" or "" (seeded): with a speaker answer the
  // single_hidden_to_spks weight is zero and its bias +10 or -10.
  std::string speaker_bias;
  // One refusal to provoke ("" = a good file): "proj-missing",
  // "subsampling-mismatch", "upsample-mismatch", "fb-f16", "fb-short",
  // "sil-short", "not-pee".
  std::string variant;
  std::uint64_t seed = 1;
};

FileContents pee_encoder_contents(const PeeEncoderOptions& options);

// One file that is both the encoder and the CTC timestamp adapter: the
// components list names "pee" and "ctc_timestamp". The encoder's width is
// the adapter's (the adapter reads the encoder's states).
FileContents speech_bundle_contents(PeeEncoderOptions encoder, const CtcAdapterOptions& adapter);

}  // namespace speech_gguf
