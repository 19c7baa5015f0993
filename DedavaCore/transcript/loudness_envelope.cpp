/*
 * Turns 16 kHz samples into decibel levels per frame and maps seconds to frame numbers.
 * Conversions from time pass through checkedFrame, so an unusable time becomes none before any
 * integer arithmetic. measure decodes chunk by chunk and appends levels, and covers and
 * decibelsAtFrame then answer by absolute frame number. If the decoder runs short, audioEndFrame
 * records where, which lets covers tell ended audio from frames that were not measured.
 */
#include "transcript/loudness_envelope.h"

#include "media/analysis_audio.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

constexpr double frameTolerance = 0.000001;
// Frames stay well inside 64 bits so that frame + 1 and differences of two
// frames never overflow.
constexpr double frameLimit = 4611686018427387904.0;  // 2^62

std::optional<std::int64_t> checkedFrame(double frame) {
  // Converting NaN or a value outside the 64-bit range to an integer is undefined in C++, so the
  // check must precede the cast.
  if (!std::isfinite(frame) || frame > frameLimit || frame < -frameLimit) return std::nullopt;
  return static_cast<std::int64_t>(frame);
}

}  // namespace

std::vector<float> LoudnessEnvelope::frameLevels(std::span<const float> samples) {
  // Integer division drops the remainder: 1000 samples give 6 frames and leave 40 samples unused.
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
    // Digital silence arrives as -240 dB, from the 1e-12 limit that keeps the logarithm finite,
    // and is raised to the floor.
    levels.push_back(level <= floorDecibels ? floorDecibels : level);
  }
  return levels;
}

LoudnessEnvelope::LoudnessEnvelope(std::int64_t firstFrame, std::span<const float> samples)
    : firstFrame(firstFrame), decibels(frameLevels(samples)) {}

std::optional<std::int64_t> LoudnessEnvelope::frameAtOrAfter(double seconds) {
  // If 0.07 / 0.01 comes out as 7.000000000000001, a bare ceil would give 8; subtracting the
  // tolerance keeps it at 7. frameContaining adds the tolerance for the mirrored case with floor.
  return checkedFrame(std::ceil(seconds / frameSeconds - frameTolerance));
}

std::optional<std::int64_t> LoudnessEnvelope::frameContaining(double seconds) {
  return checkedFrame(std::floor(seconds / frameSeconds + frameTolerance));
}

std::optional<std::pair<std::int64_t, std::int64_t>> LoudnessEnvelope::clockFrames(double start, double end) {
  const auto first = frameContaining(start);
  const auto after = frameAtOrAfter(end);
  if (!first || !after) return std::nullopt;
  // An empty range at 1.23 gives 123 for both ends, and the max widens it to frames 123 up to 124.
  return std::pair{*first, std::max(*after, *first + 1)};
}

std::optional<LoudnessEnvelope> LoudnessEnvelope::silence(double lo, double hi) {
  const auto first = frameAtOrAfter(lo);
  const auto end = frameAtOrAfter(hi);
  if (!first || !end) return std::nullopt;
  // A reversed range gives an envelope without frames rather than none.
  const std::int64_t count = std::max<std::int64_t>(*end - *first, 0);
  return LoudnessEnvelope(*first, std::vector<float>(static_cast<std::size_t>(count), floorDecibels), std::nullopt);
}

bool LoudnessEnvelope::covers(double clockStart, double end) const {
  const auto frames = clockFrames(clockStart, end);
  if (!frames) return false;
  auto [first, last] = *frames;
  if (audioEndFrame && *audioEndFrame < last) last = *audioEndFrame;
  // A range wholly past the audio's end counts as covered although it has no levels, so callers
  // must still expect decibelsAtFrame to give none.
  if (first >= last) return true;
  if (first < firstFrame) return false;
  return endFrame() >= last;
}

std::optional<float> LoudnessEnvelope::decibelsAtFrame(std::int64_t frame) const {
  if (frame < firstFrame || frame >= endFrame()) return std::nullopt;
  return decibels[static_cast<std::size_t>(frame - firstFrame)];
}

std::optional<LoudnessEnvelope> LoudnessEnvelope::measure(const std::filesystem::path& url, double lo, double hi,
                                                         double mediaDuration, double chunkSeconds,
                                                         const TaskContext& context) {
  const auto first = frameAtOrAfter(std::max(lo, 0.0));
  const auto endFrame = frameAtOrAfter(std::min(mediaDuration, hi));
  const double chunkFrames = std::round(chunkSeconds / frameSeconds);
  // std::min returns its first argument when the second is NaN, so a NaN hi would pass as
  // mediaDuration without these explicit tests.
  if (!first || !endFrame || std::isnan(lo) || std::isnan(hi) || std::isnan(mediaDuration) || std::isnan(chunkFrames))
    return std::nullopt;
  // A zero or negative chunk length becomes one frame, so the loop still advances; an infinite one
  // becomes the frame limit.
  const std::int64_t chunk = static_cast<std::int64_t>(std::clamp(chunkFrames, 1.0, frameLimit));

  LoudnessEnvelope envelope(*first, std::vector<float>{}, std::nullopt);
  for (std::int64_t cursor = *first; cursor < *endFrame;) {
    context.checkCancellation();
    const std::int64_t wanted = std::min(*endFrame - cursor, chunk);
    // One frame more than needed, so the decoder's cut never leaves the chunk short.
    const std::vector<float> samples = FFmpegTool::audioSamples(
        url, timeOfFrame(cursor), timeOfFrame(wanted + 1), sampleRate, context.stopToken);
    const std::vector<float> levels = frameLevels(samples);
    const auto computed = static_cast<std::int64_t>(levels.size());
    // The extra decoded frame is cut off here, or it would appear twice at each chunk boundary.
    envelope.decibels.insert(envelope.decibels.end(), levels.begin(), levels.begin() + std::min(computed, wanted));
    // With cursor 3000, 1000 frames wanted and 400 computed, the audio end is frame 3400 and
    // reading stops.
    if (computed < wanted) {
      envelope.audioEndFrame = cursor + computed;
      return envelope;
    }
    cursor += wanted;
  }
  return envelope;
}

}  // namespace dedava
