// A speaker-activity network with real weights, read from a GGUF file in the
// speaker model folder and run on the CPU in plain C++. It takes the place of
// the span-clustering model when its file is there.
//
// The file ("speaker-activity.gguf") holds:
//   general.architecture          string  "speaker-activity"
//   general.name                  string  optional; shown in the identity
//   speaker-activity.sample_rate  uint    16000
//   speaker-activity.mel_bands    uint    1 to 128: the log-mel bands per frame (the pre-encoder width)
//   speaker-activity.slot_count   uint    1 to 16: speaker slots per frame
//   speaker-activity.layer_count  uint    1 to 8: convolutions before the output layer
//   conv.<i>.weight  [kernel_i, width_(i−1), width_i]   i from 0; width_(−1) = mel_bands; kernel odd
//   conv.<i>.bias    [width_i]
//   output.weight    [width_last, slot_count]
//   output.bias      [slot_count]
// (layers as frame_network_layers.h describes them; f32 or f16).
//
// A window of n samples gives ⌊n / 160⌋ frames of the log-mel front end
// (log_mel_frames.h). The convolutions are "valid", so the frames are padded
// on each side with half the frames the stack consumes (Σ (kernel − 1) / 2),
// every padding frame being the silence embedding: the pre-encoder's frame of
// silence, mel_bands floats that come with the network in a file of their own
// ("silence-embedding.bin"). Each frame's slot probabilities are the sigmoid
// of the output layer over the last convolution's frame.
#pragma once

#include "speechkit/frame_network_layers.h"
#include "speechkit/log_mel_frames.h"
#include "speechkit/speaker_activity_model.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dedava {

class SpeakerActivityNetwork final : public SpeakerActivityModel {
 public:
  static constexpr const char* architecture = "speaker-activity";

  struct Weights {
    std::string name;  // general.name, or the file's name
    std::size_t melBands = 0;
    std::size_t slotCount = 0;
    std::vector<FrameConvolution> convolutions;
    DenseLayer output;
  };

  // Reads and checks the file. Throws GGUFReadError naming the key or tensor
  // at fault, or std::system_error when the file cannot be read.
  static Weights read(const std::filesystem::path& file);

  // Throws std::invalid_argument unless the silence embedding holds
  // weights.melBands values.
  SpeakerActivityNetwork(Weights weights, std::vector<float> silenceEmbedding);
  ~SpeakerActivityNetwork() override;

  // "conv-activity-network-v1 (<name>)"
  std::string identity() const override;
  int slotCount() const override { return static_cast<int>(weights_.slotCount); }
  std::size_t preEncoderWidth() const override { return weights_.melBands; }
  Output run(std::span<const float> window) const override;

 private:
  Weights weights_;
  std::vector<float> silence_;
  std::unique_ptr<const LogMelFrames> frontEnd_;
};

}  // namespace dedava
