// A plain, unoptimised forward pass of the Silero VAD network, kept only for
// tests: the straightforward loops that SileroVoiceActivityDetector started
// from, so that its faster inference can be checked window by window against
// them. Same state layout: h (128), c (128), then the last 64 samples seen.
#pragma once

#include "speechkit/voice_activity.h"

#include <filesystem>
#include <span>
#include <vector>

namespace dedava::testing {

class SileroReference {
 public:
  explicit SileroReference(const std::filesystem::path& model);

  VoiceActivityState initialState() const;
  VoiceActivityDetector::ChunkResult process(std::span<const float> chunk, const VoiceActivityState& state) const;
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

}  // namespace dedava::testing
