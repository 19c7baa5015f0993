#include "transcript/loudness_envelope.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

constexpr double frameTolerance = 0.000001;
// Frames stay well inside 64 bits so that frame + 1 and differences of two
// frames never overflow.
constexpr double frameLimit = 4611686018427387904.0;  // 2^62

std::optional<std::int64_t> checkedFrame(double frame) {
  if (!std::isfinite(frame) || frame > frameLimit || frame < -frameLimit) return std::nullopt;
  return static_cast<std::int64_t>(frame);
}

}  // namespace

std::vector<float> LoudnessEnvelope::frameLevels(std::span<const float> samples) {
  const std::size_t frameCount = samples.size() / samplesPerFrame;
  std::vector<float> levels;
  levels.reserve(frameCount);
  for (std::size_t frame = 0; frame < frameCount; ++frame) {
    double sumOfSquares = 0;
    for (std::size_t i = 0; i < samplesPerFrame; ++i) {
      const double sample = samples[frame * samplesPerFrame + i];
      sumOfSquares += sample * sample;
    }
    const double rms = std::sqrt(sumOfSquares / samplesPerFrame);
    // NaN samples give a NaN mean; fmax takes the floor for them.
    const auto level = static_cast<float>(20.0 * std::log10(std::fmax(rms, 1e-12)));
    levels.push_back(level <= floorDecibels ? floorDecibels : level);
  }
  return levels;
}

LoudnessEnvelope::LoudnessEnvelope(std::int64_t firstFrame, std::span<const float> samples)
    : firstFrame(firstFrame), decibels(frameLevels(samples)) {}

std::optional<std::int64_t> LoudnessEnvelope::frameAtOrAfter(double seconds) {
  return checkedFrame(std::ceil(seconds / frameSeconds - frameTolerance));
}

std::optional<std::int64_t> LoudnessEnvelope::frameContaining(double seconds) {
  return checkedFrame(std::floor(seconds / frameSeconds + frameTolerance));
}

std::optional<std::pair<std::int64_t, std::int64_t>> LoudnessEnvelope::clockFrames(double start, double end) {
  const auto first = frameContaining(start);
  const auto after = frameAtOrAfter(end);
  if (!first || !after) return std::nullopt;
  return std::pair{*first, std::max(*after, *first + 1)};
}

std::optional<LoudnessEnvelope> LoudnessEnvelope::silence(double lo, double hi) {
  const auto first = frameAtOrAfter(lo);
  const auto end = frameAtOrAfter(hi);
  if (!first || !end) return std::nullopt;
  const std::int64_t count = std::max<std::int64_t>(*end - *first, 0);
  return LoudnessEnvelope(*first, std::vector<float>(static_cast<std::size_t>(count), floorDecibels), std::nullopt);
}

bool LoudnessEnvelope::covers(double clockStart, double end) const {
  const auto frames = clockFrames(clockStart, end);
  if (!frames) return false;
  auto [first, last] = *frames;
  if (audioEndFrame && *audioEndFrame < last) last = *audioEndFrame;
  if (first >= last) return true;
  if (first < firstFrame) return false;
  return endFrame() >= last;
}

std::optional<float> LoudnessEnvelope::decibelsAtFrame(std::int64_t frame) const {
  if (frame < firstFrame || frame >= endFrame()) return std::nullopt;
  return decibels[static_cast<std::size_t>(frame - firstFrame)];
}

}  // namespace dedava
