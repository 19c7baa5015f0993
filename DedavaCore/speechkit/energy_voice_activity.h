// A voice-activity detector of plain signal measures. Each chunk is cut into
// 16 ms frames; a frame sounds like speech when it is loud enough in absolute
// terms and against the running noise floor, keeps most of its energy in the
// voice band and has a peaked (not noise-flat) spectrum there. The chunk's
// probability is the share of such frames. The state carries the noise floor.
#pragma once

#include "speechkit/voice_activity.h"

namespace dedava {

class EnergyVoiceActivityDetector final : public VoiceActivityDetector {
 public:
  static constexpr std::size_t frameSamples = 256;
  static constexpr double bandLowHz = 300;
  static constexpr double bandHighHz = 3400;
  static constexpr double minimumLevelDb = -50;        // dBFS of a frame's mean square
  static constexpr double aboveNoiseFloorDb = 9;
  static constexpr double minimumBandShare = 0.5;      // voice-band power / all power
  static constexpr double maximumBandFlatness = 0.45;  // geometric / arithmetic mean in the band
  static constexpr double noiseFloorRiseDbPerFrame = 0.05;
  static constexpr double initialNoiseFloorDb = -70;
  static constexpr double lowestNoiseFloorDb = -90;

  std::string identity() const override;
  std::string settingsDescription() const override;
  float activationThreshold() const override { return 0.5f; }
  VoiceActivityState initialState() const override;
  ChunkResult process(std::span<const float> chunk, const VoiceActivityState& state) const override;

  struct FrameMeasures {
    double levelDb = 0;
    double bandShare = 0;
    double bandFlatness = 1;
  };
  static FrameMeasures measure(std::span<const float> frame);
};

}  // namespace dedava
