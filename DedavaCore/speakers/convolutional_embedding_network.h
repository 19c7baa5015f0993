// A speaker-embedding network with real weights, read from a GGUF file in the
// speaker model folder and run on the CPU in plain C++. It takes the place of
// the classical statistics embedder when its file is there.
//
// The file ("speaker-embedding.gguf") holds:
//   general.architecture            string  "speaker-embedding"
//   general.name                    string  optional; shown in the identity
//   speaker-embedding.sample_rate   uint    16000
//   speaker-embedding.mel_bands     uint    1 to 128: log-mel bands per frame
//   speaker-embedding.piece_samples uint    400 to 480000: samples per network call
//   speaker-embedding.layer_count   uint    1 to 8: convolutions before the pooling
//   conv.<i>.weight   [kernel_i, width_(i−1), width_i]   i from 0; width_(−1) = mel_bands; kernel odd
//   conv.<i>.bias     [width_i]
//   embedding.weight  [2 × width_last, 256]
//   embedding.bias    [256]
// (layers as speechkit/frame_network_layers.h describes them; f32 or f16).
//
// A piece gives the log-mel frames (speechkit/log_mel_frames.h) that fit
// whole in it; each band's mean over the piece is subtracted; the "valid"
// convolutions run over them (the piece must leave at least one frame after
// them); statistics pooling gives each channel's mean over the remaining
// frames, then each channel's standard deviation; the dense layer maps those
// to 256 values, scaled to unit length (all zeros stay zeros).
#pragma once

#include "speakers/speaker_embedder.h"
#include "speechkit/frame_network_layers.h"
#include "speechkit/log_mel_frames.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dedava {

class ConvolutionalEmbeddingNetwork final : public SpeakerEmbeddingNetwork {
 public:
  static constexpr const char* architecture = "speaker-embedding";
  static constexpr std::size_t sampleRate = 16000;

  struct Weights {
    std::string name;  // general.name, or the file's name
    std::size_t melBands = 0;
    std::size_t pieceSamples = 0;
    std::vector<FrameConvolution> convolutions;
    DenseLayer embedding;
  };

  // Reads and checks the file. Throws GGUFReadError naming the key or tensor
  // at fault, or std::system_error when the file cannot be read.
  static Weights read(const std::filesystem::path& file);

  explicit ConvolutionalEmbeddingNetwork(Weights weights);
  ~ConvolutionalEmbeddingNetwork() override;

  // "conv-embedding-network-v1 (<name>)"
  std::string identity() const override;
  std::size_t pieceSamples() const override { return weights_.pieceSamples; }
  std::vector<float> embedPiece(std::span<const float> piece) const override;

 private:
  Weights weights_;
  std::unique_ptr<const LogMelFrames> frontEnd_;
};

}  // namespace dedava
