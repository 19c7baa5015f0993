// The filter-bank front end of the speaker models: log-mel frames of 16 kHz
// mono audio. Frame f reads the 400 samples (25 ms) from f × 160 (10 ms
// apart), zeros past the end of the audio; each frame is pre-emphasised
// within itself (x[i] − 0.97 x[i−1], the first sample against itself),
// Hamming-windowed, zero-padded to a 512-point power spectrum, weighed by
// triangular mel filters spread evenly on the mel scale from 20 to 7600 Hz,
// and each band's energy e becomes ln(e + 1e-10).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace dedava {

class LogMelFrames {
 public:
  static constexpr std::size_t sampleRate = 16000;
  static constexpr std::size_t frameSamples = 400;
  static constexpr std::size_t hopSamples = 160;
  static constexpr std::size_t fftSize = 512;
  static constexpr std::size_t bins = fftSize / 2 + 1;
  static constexpr double lowestHertz = 20;
  static constexpr double highestHertz = 7600;
  static constexpr float preEmphasis = 0.97f;
  static constexpr float energyFloor = 1e-10f;

  explicit LogMelFrames(std::size_t bands);
  ~LogMelFrames();
  LogMelFrames(const LogMelFrames&) = delete;
  LogMelFrames& operator=(const LogMelFrames&) = delete;

  std::size_t bands() const { return bands_; }
  // The frames of the samples, frameCount × bands values, frame-major. Safe
  // to call from several threads at once.
  std::vector<float> frames(std::span<const float> samples, std::size_t frameCount) const;
  // Frames [firstFrame, firstFrame + frameCount) of the samples, the same
  // values as those frames of the whole, written to `destination`
  // (frameCount × bands values).
  void frames(std::span<const float> samples, std::size_t firstFrame, std::size_t frameCount,
              std::span<float> destination) const;
  // Frames that fit whole in `samples`.
  static std::size_t wholeFrames(std::size_t sampleCount);

  // The triangular filter of one band over the bins of the power spectrum.
  std::span<const float> filter(std::size_t band) const;

 private:
  struct Plan;
  std::size_t bands_;
  std::vector<float> window_;
  std::vector<std::vector<float>> filters_;
  // The bins [first, end) where each band's filter is above zero: a band's
  // energy sums only those, the others adding exactly nothing.
  std::vector<std::pair<std::size_t, std::size_t>> weightedBins_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace dedava
