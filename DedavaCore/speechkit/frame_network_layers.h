// The layers the small speaker networks are built of, run in plain C++ on
// frame-major data (frame t, channel c at t × width + c), and their reading
// from a GGUF file. Shapes are written as GGUF writes them, fastest varying
// extent first:
//
//   convolution "<name>.weight" [kernel, in, out], "<name>.bias" [out]
//     out[t][o] = max(0, bias[o] + Σ_c Σ_k weight[(o × in + c) × kernel + k] × x[t + k][c])
//     "valid": T input frames give T − kernel + 1 output frames; kernel odd.
//   dense "<name>.weight" [in, out], "<name>.bias" [out]
//     y[o] = bias[o] + Σ_i weight[o × in + i] × x[i]
//
// Tensors are f32 or f16. Every shape is checked when the file is read, and a
// tensor that is missing or has another shape is a GGUFReadError naming it.
#pragma once

#include "foundation/gguf_file.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace dedava {

struct FrameConvolution {
  std::size_t kernel = 1;
  std::size_t inputWidth = 0;
  std::size_t outputWidth = 0;
  std::vector<float> weight;  // as the file holds it
  std::vector<float> bias;

  // Valid convolution with ReLU over `frames` frames of inputWidth values.
  std::vector<float> apply(std::span<const float> input, std::size_t frames) const;

  // Regroups the weights output by output, then kernel tap, then input
  // channel, so that apply reads them in order; done once after reading.
  void prepare();

 private:
  std::vector<float> rows_;
};

struct DenseLayer {
  std::size_t inputWidth = 0;
  std::size_t outputWidth = 0;
  std::vector<float> weight;
  std::vector<float> bias;

  std::vector<float> apply(std::span<const float> input) const;
};

struct FrameNetworkReading {
  FrameNetworkReading() = delete;

  // Widest channel count and widest kernel accepted.
  static constexpr std::uint64_t maximumWidth = 4096;
  static constexpr std::uint64_t maximumKernel = 63;

  // Opens a network file, checking that its "general.architecture" is the
  // architecture and its "<architecture>.sample_rate" is sampleRate.
  static GGUFFile open(const std::filesystem::path& file, const std::string& architecture, std::uint64_t sampleRate);
  // "general.name", or the file's name when the file has none.
  static std::string name(const GGUFFile& file);
  // An unsigned integer key within [lowest, highest]; malformed naming the key otherwise.
  static std::size_t count(const GGUFFile& file, const std::string& key, std::uint64_t lowest, std::uint64_t highest);
  // "<prefix>.0" .. "<prefix>.<layers − 1>", the first reading inputWidth
  // channels, each the previous one's output.
  static std::vector<FrameConvolution> convolutions(const GGUFFile& file, const std::string& prefix,
                                                    std::size_t layers, std::size_t inputWidth);
  static DenseLayer dense(const GGUFFile& file, const std::string& name, std::size_t inputWidth,
                          std::size_t outputWidth);
  // Frames a stack of convolutions takes away: Σ (kernel − 1).
  static std::size_t framesConsumed(const std::vector<FrameConvolution>& layers);
};

}  // namespace dedava
