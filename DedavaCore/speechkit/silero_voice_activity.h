// The Silero VAD network (version 5, 16 kHz) run by a small inference of our
// own from the weights of its ONNX file: a fixed STFT, four convolutions, an
// LSTM cell and a sigmoid head per 512-sample window, with 64 samples of
// context and the LSTM state carried on. A 4096-sample chunk is eight windows;
// its probability is their mean.
#pragma once

#include "speechkit/onnx_initializers.h"
#include "speechkit/voice_activity.h"

#include <filesystem>
#include <optional>

namespace dedava {

class SileroVoiceActivityDetector final : public VoiceActivityDetector {
 public:
  static constexpr std::size_t windowSamples = 512;
  static constexpr std::size_t contextSamples = 64;
  static constexpr std::size_t hiddenSize = 128;
  static constexpr std::string_view modelFileName = "silero_vad_16k_op15.onnx";

  // Loads and checks the weights. Throws OnnxModelError.
  explicit SileroVoiceActivityDetector(const std::filesystem::path& model);

  // Where the set-up installs the weights for this user:
  // $XDG_DATA_HOME/zareve-veduri/silero-vad/silero_vad_16k_op15.onnx.
  static std::filesystem::path userModelPath();
  // $DEDAVA_SILERO_VAD_MODEL when set (a developer's choice), else the user's
  // installed weights, else those beside the program
  // (../share/zareve-veduri/silero-vad/) when they are there; else none.
  static std::optional<std::filesystem::path> installedModel();

  std::string identity() const override { return "silero-vad"; }
  std::string settingsDescription() const override { return ""; }
  float activationThreshold() const override { return 0.5f; }
  // h (128), c (128), then the last 64 samples seen.
  VoiceActivityState initialState() const override;
  ChunkResult process(std::span<const float> chunk, const VoiceActivityState& state) const override;

  // One 512-sample window; updates the state in place and returns the probability.
  float window(std::span<const float> samples, VoiceActivityState& state) const;

 private:
  struct Conv {
    std::size_t in = 0, out = 0, stride = 1;
    std::vector<float> weight;  // [out][in][3]
    std::vector<float> bias;
  };
  std::vector<float> stftBasis_;  // [258][256]
  Conv encoder_[4];
  std::vector<float> inputWeights_, hiddenWeights_, inputBias_, hiddenBias_;  // LSTM cell, gates i f g o
  std::vector<float> headWeight_;
  float headBias_ = 0;
};

}  // namespace dedava
