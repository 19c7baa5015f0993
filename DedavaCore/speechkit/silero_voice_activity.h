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

  // Where set-up and the speaker-model installer put the weights for this
  // user, in the speech kit's model folder:
  // $XDG_DATA_HOME/zareve-veduri/silero-vad/silero_vad_16k_op15.onnx.
  static std::filesystem::path userModelPath();
  // $DEDAVA_SILERO_VAD_MODEL when set: a developer's choice of weights.
  static std::optional<std::filesystem::path> configuredModel();
  // The configured weights, else the user's installed weights when they are
  // there; else none. The user's folder is the only one looked at, as it is
  // the only one the speaker-model installer counts.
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
  friend struct SileroInference;  // the forward pass (silero_voice_activity.cpp)

  // Weights of a dense product packed at load in blocks of consecutive
  // outputs (16; 32 for the LSTM), [outputs / block][rows][block], so that
  // the inner loops run over contiguous outputs.
  struct Dense {
    std::size_t rows = 0, outputs = 0;
    std::vector<float> packed;
    std::vector<float> bias;
  };
  // Kernel 3, padding 1. Taps that never meet the input are left out; rows
  // are input-channel-major, (i, k), the order in which the sums add up.
  struct Conv {
    std::size_t in = 0, stride = 1, firstTap = 0, taps = 3;
    Dense dense;
  };

  Dense stftBasis_;  // no bias (zeros)
  Conv encoder_[4];
  Dense lstmInput_;   // W_ih; bias b_ih + b_hh; gates i f g o
  Dense lstmHidden_;  // W_hh, packed like lstmInput_
  std::vector<float> headWeight_;
  float headBias_ = 0;
  bool wideVectors_ = false;  // the AVX2 code path (unless $DEDAVA_SILERO_VAD_NARROW is 1)
};

}  // namespace dedava
