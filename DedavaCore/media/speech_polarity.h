// Whether the two channels of a stereo recording cancel each other when mixed
// to mono (one channel wired with inverted polarity). The media layer asks
// before it mixes a two-channel recording down for speech analysis.
#pragma once

#include <filesystem>
#include <stop_token>
#include <vector>

namespace dedava {

struct SpeechPolarity {
  // The correlation of left and right at or below which the channels cancel.
  static constexpr double cancellingCorrelation = -0.6;

  // Reads up to 12 stretches of 10 s spread over the recording (its first
  // audio stream as 8 kHz stereo float) and tells whether left and right are
  // strongly anti-correlated over all of them together. Throws FFmpegError
  // (notInstalled, or audioSamplesFailed with ffmpeg's diagnostics),
  // CancelledError when stopped, std::invalid_argument for a duration that is
  // not a finite number.
  static bool cancelsInMono(const std::filesystem::path& file, double durationSeconds,
                            const std::stop_token& stopToken = {});

  // Where the probes start, in seconds.
  static std::vector<double> probeStarts(double durationSeconds);
};

}  // namespace dedava
