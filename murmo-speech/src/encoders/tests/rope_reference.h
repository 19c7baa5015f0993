// Double-precision reference of the rotary transformer encoder, written out
// in plain loops. Sequences are [width, T, B] with the width fastest.
#pragma once

#include "encoders/rope_transformer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace rope_reference {

struct Sequence {
  std::vector<double> values;
  std::int64_t width = 0;
  std::int64_t frames = 0;
  std::int64_t batch = 0;

  double& at(std::int64_t i, std::int64_t t, std::int64_t b) { return values[i + width * (t + frames * b)]; }
  double at(std::int64_t i, std::int64_t t, std::int64_t b) const { return values[i + width * (t + frames * b)]; }
};

Sequence sequence(const std::vector<float>& values, std::int64_t width, std::int64_t frames, std::int64_t batch);

Sequence shaped(std::int64_t width, std::int64_t frames, std::int64_t batch);
// Over the width, epsilon 1e-5; weights name + ".weight" / ".bias".
Sequence layer_norm(const std::filesystem::path& file, const std::string& name, const Sequence& x);
// Weight [in, out] of the file, optional bias.
Sequence linear(const std::filesystem::path& file, const std::string& name, const Sequence& x, std::int64_t out, bool has_bias);

// keep[t + T b]: whether key t of item b may be attended (empty: all).
using KeyMask = std::vector<bool>;

// Weights are read from the GGUF file by name.
Sequence block(const std::filesystem::path& file, const std::string& prefix, const murmo_speech::speechlm::RopeTransformerConfig& config,
               const Sequence& x, const std::vector<int>& positions, const KeyMask& keep);

Sequence pre_encode(const std::filesystem::path& file, const std::string& prefix, const murmo_speech::speechlm::RopeTransformerConfig& config,
                    const Sequence& features);

Sequence encoder(const std::filesystem::path& file, const std::string& prefix, const murmo_speech::speechlm::RopeTransformerConfig& config,
                 const Sequence& features, const std::vector<int>& positions, const KeyMask& keep);

// Embedding norm, blocks and final norm over pre-encoded rows.
Sequence encode_rows(const std::filesystem::path& file, const std::string& prefix, const murmo_speech::speechlm::RopeTransformerConfig& config,
                     Sequence rows, const std::vector<int>& positions, const KeyMask& keep);

}  // namespace rope_reference
