// Loudness in dB per 10 ms frame over a time range of a recording, and the
// frame grid every loudness user shares. Frame k covers k * 0.01 s up to
// (k + 1) * 0.01 s; times map to frames with a tolerance of a millionth of a
// frame, so a time on a whole 10 ms step lands on the same frame both ways.
// Times that are not finite, or whose frame lies beyond +/-2^62, map to no
// frame at all, and everything built on them gives none.
#pragma once

#include "foundation/cancellation.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace dedava {

struct LoudnessEnvelope {
  static constexpr int sampleRate = 16000;
  static constexpr double frameSeconds = 0.01;
  static constexpr int samplesPerFrame = 160;
  static constexpr float floorDecibels = -120.0f;

  std::int64_t firstFrame = 0;
  std::vector<float> decibels;                // level of frame firstFrame + i, never below -120
  std::optional<std::int64_t> audioEndFrame;  // where the audio ended before the requested range did

  LoudnessEnvelope() = default;
  LoudnessEnvelope(std::int64_t firstFrame, std::vector<float> decibels, std::optional<std::int64_t> audioEndFrame)
      : firstFrame(firstFrame), decibels(std::move(decibels)), audioEndFrame(audioEndFrame) {}
  // From 16 kHz mono samples that begin at the start of `firstFrame`; a last
  // partial frame is dropped.
  LoudnessEnvelope(std::int64_t firstFrame, std::span<const float> samples);

  // The levels of whole frames of 160 samples, each 20 log10 of its RMS,
  // floored at -120 dB.
  static std::vector<float> frameLevels(std::span<const float> samples);

  // Reads the recording's audio over [lo, hi] (clamped to 0 and to
  // mediaDuration) through ffmpeg, chunkSeconds at a time. None when a bound,
  // the duration or the chunk length is not a usable number. Throws
  // CancelledError between chunks and FFmpegError when ffmpeg fails.
  static std::optional<LoudnessEnvelope> measure(const std::filesystem::path& url, double lo, double hi,
                                                 double mediaDuration, double chunkSeconds,
                                                 const TaskContext& context = {});

  // -120 dB over the frames of [lo, hi].
  static std::optional<LoudnessEnvelope> silence(double lo, double hi);

  static std::optional<std::int64_t> frameAtOrAfter(double seconds);
  static std::optional<std::int64_t> frameContaining(double seconds);
  static double timeOfFrame(std::int64_t frame) { return static_cast<double>(frame) * frameSeconds; }
  // [first, end) of a time range; always at least one frame.
  static std::optional<std::pair<std::int64_t, std::int64_t>> clockFrames(double start, double end);

  // Whether the envelope has every frame the range needs (frames after the
  // audio's end are not needed).
  bool covers(double clockStart, double end) const;
  std::optional<float> decibelsAtFrame(std::int64_t frame) const;
  // One past the last frame described.
  std::int64_t endFrame() const { return firstFrame + static_cast<std::int64_t>(decibels.size()); }

  bool operator==(const LoudnessEnvelope&) const = default;
};

}  // namespace dedava
