/*
 * Scores a chunk by counting the frames that pass four tests, while a noise floor adapts from
 * frame to frame. process hands each whole frame to measure, which takes its level, then windows
 * and transforms it to get the voice-band share and flatness. The detector keeps no stream state
 * of its own: the floor travels in the VoiceActivityState, so a caller must pass each result's
 * state to the next call for the same stream.
 */
#include "speechkit/energy_voice_activity.h"

#include "foundation/format.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace dedava {

namespace {

constexpr std::size_t kFrame = EnergyVoiceActivityDetector::frameSamples;

// In-place iterative radix-2 FFT of kFrame points.
void fft(std::array<std::complex<double>, kFrame>& values) {
  // j follows i with its bits reversed, by adding one at the top bit and carrying downwards: i =
  // 1, 2, 3 gives j = 128, 64, 192. The i < j test swaps each pair once; a second swap would undo
  // the first.
  for (std::size_t i = 1, j = 0; i < kFrame; ++i) {
    std::size_t bit = kFrame >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  for (std::size_t length = 2; length <= kFrame; length <<= 1) {
    double angle = -2 * std::numbers::pi / static_cast<double>(length);
    std::complex<double> unit(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < kFrame; i += length) {
      std::complex<double> twiddle(1);
      for (std::size_t k = 0; k < length / 2; ++k) {
        auto even = values[i + k];
        auto odd = values[i + k + length / 2] * twiddle;
        values[i + k] = even + odd;
        values[i + k + length / 2] = even - odd;
        twiddle *= unit;
      }
    }
  }
}

const std::array<double, kFrame>& hannWindow() {
  static const auto window = [] {
    std::array<double, kFrame> w{};
    for (std::size_t i = 0; i < kFrame; ++i) {
      // Dividing by kFrame, not kFrame - 1, makes the window periodic: it is 0 at i = 0 and 1 at i
      // = 128.
      w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kFrame));
    }
    return w;
  }();
  return window;
}

}  // namespace

EnergyVoiceActivityDetector::FrameMeasures EnergyVoiceActivityDetector::measure(std::span<const float> frame) {
  FrameMeasures measures;
  double sumSquares = 0;
  std::array<std::complex<double>, kFrame> spectrum{};
  const auto& window = hannWindow();
  for (std::size_t i = 0; i < kFrame && i < frame.size(); ++i) {
    // A single NaN or infinity would spread through the sum and every bin of the spectrum, so it
    // counts as silence.
    double sample = std::isfinite(frame[i]) ? frame[i] : 0.0;
    sumSquares += sample * sample;
    spectrum[i] = sample * window[i];
  }
  // The level uses the samples before windowing. The small addend keeps a silent frame at -120 dB
  // instead of the logarithm of zero.
  measures.levelDb = 10 * std::log10(sumSquares / kFrame + 1e-12);
  fft(spectrum);
  const double binHz = static_cast<double>(sampleRate) / kFrame;
  double total = 0;
  double band = 0;
  double logSum = 0;
  std::size_t bandBins = 0;
  // Bin 0 (the constant offset) is left out, and the bins above the middle only mirror those below
  // for real input. At 62.5 Hz a bin, the band covers bins 5 to 54.
  for (std::size_t bin = 1; bin < kFrame / 2; ++bin) {
    double power = std::norm(spectrum[bin]) + 1e-12;
    total += power;
    double hz = binHz * static_cast<double>(bin);
    if (hz < bandLowHz || hz > bandHighHz) continue;
    band += power;
    logSum += std::log(power);
    ++bandBins;
  }
  measures.bandShare = total > 0 ? band / total : 0;
  // The geometric mean is formed from logarithms, as a product of many tiny powers would
  // underflow. Equal powers give a flatness of 1, a single strong peak a value near 0.
  if (bandBins > 0 && band > 0) {
    double bandMean = band / static_cast<double>(bandBins);
    measures.bandFlatness = std::exp(logSum / static_cast<double>(bandBins)) / bandMean;
  }
  return measures;
}

std::string EnergyVoiceActivityDetector::identity() const { return "dedava-energy-vad"; }

std::string EnergyVoiceActivityDetector::settingsDescription() const {
  return "frameSamples=" + formatInteger(frameSamples) + ";bandHz=" + formatShortest(bandLowHz) + "-" +
         formatShortest(bandHighHz) + ";minimumLevelDb=" + formatShortest(minimumLevelDb) +
         ";aboveNoiseFloorDb=" + formatShortest(aboveNoiseFloorDb) + ";minimumBandShare=" +
         formatShortest(minimumBandShare) + ";maximumBandFlatness=" + formatShortest(maximumBandFlatness) +
         ";activationThreshold=" + formatShortest(activationThreshold());
}

VoiceActivityState EnergyVoiceActivityDetector::initialState() const {
  return {static_cast<float>(initialNoiseFloorDb)};
}

VoiceActivityDetector::ChunkResult EnergyVoiceActivityDetector::process(std::span<const float> chunk,
                                                                        const VoiceActivityState& state) const {
  double noiseFloor = state.empty() ? initialNoiseFloorDb : state.front();
  std::size_t frames = 0;
  std::size_t speechFrames = 0;
  // Samples after the last whole frame are not measured and not carried over, so chunks should be
  // multiples of kFrame long.
  for (std::size_t offset = 0; offset + kFrame <= chunk.size(); offset += kFrame) {
    FrameMeasures frame = measure(chunk.subspan(offset, kFrame));
    // The frame is judged against the floor left by earlier frames, before it moves the floor
    // itself. With a floor of -70 dB, the absolute minimum of -50 dB is the stricter level test.
    bool speechLike = frame.levelDb > minimumLevelDb && frame.levelDb > noiseFloor + aboveNoiseFloorDb &&
                      frame.bandShare > minimumBandShare && frame.bandFlatness < maximumBandFlatness;
    ++frames;
    speechFrames += speechLike;
    // The floor follows quiet frames at once and rises slowly through loud ones.
    noiseFloor = frame.levelDb < noiseFloor ? frame.levelDb : noiseFloor + noiseFloorRiseDbPerFrame;
    noiseFloor = std::max(noiseFloor, lowestNoiseFloorDb);
  }
  ChunkResult result;
  result.probability = frames == 0 ? 0.0f : static_cast<float>(speechFrames) / static_cast<float>(frames);
  result.state = {static_cast<float>(noiseFloor)};
  return result;
}

}  // namespace dedava
