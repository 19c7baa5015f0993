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

// keep[t + T b]: whether key t of item b may be attended (empty: all).
using KeyMask = std::vector<bool>;

// Weights are read from the GGUF file by name.
Sequence block(const std::filesystem::path& file, const std::string& prefix, const murmo_speech::speechlm::RopeTransformerConfig& config,
               const Sequence& x, const std::vector<int>& positions, const KeyMask& keep);

Sequence pre_encode(const std::filesystem::path& file, const std::string& prefix, const murmo_speech::speechlm::RopeTransformerConfig& config,
                    const Sequence& features);

Sequence encoder(const std::filesystem::path& file, const std::string& prefix, const murmo_speech::speechlm::RopeTransformerConfig& config,
                 const Sequence& features, const std::vector<int>& positions, const KeyMask& keep);

}  // namespace rope_reference
