/*
 * Runs ffmpeg once to decode a range of the first audio stream to standard output, then copies
 * those bytes into a float vector. The whole output is held in memory before the copy.
 */
#include "media/audio_samples.h"

#include "foundation/format.h"
#include "media/ffmpeg_tool.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace dedava::FFmpegTool {

std::vector<float> audioSamples(const std::filesystem::path& url, double start, double duration, int sampleRate,
                                const std::stop_token& stopToken) {
  const auto ffmpeg = locate("ffmpeg");
  if (!ffmpeg) throw FFmpegError(FFmpegError::Kind::notInstalled);
  // NaN would pass the duration test below, since its comparisons are false, and end up in the
  // command's text.
  if (!std::isfinite(start) || !std::isfinite(duration))
    throw std::invalid_argument("An audio read needs a finite start and duration.");
  if (duration <= 0) return {};
  if (sampleRate <= 0) throw std::invalid_argument("An audio read needs a positive sample rate.");

  FFmpegCommand command;
  command.executable = ffmpeg->string();
  command.arguments = {"-nostdin", "-hide_banner", "-xerror"};
  const double remainder = command.input(url, start >= 0 ? start : 0, 0);
  for (const char* argument : {"-map", "0:a:0"}) command.arguments.emplace_back(argument);
  // An -ss placed after the input makes ffmpeg decode and discard up to that point, so -t counts
  // from the requested start.
  if (remainder > 0) {
    command.arguments.emplace_back("-ss");
    command.arguments.push_back(formatFixed(remainder, 3));
  }
  command.arguments.emplace_back("-t");
  command.arguments.push_back(formatFixed(duration, 3));
  for (const char* argument : {"-vn", "-ac", "1", "-ar"}) command.arguments.emplace_back(argument);
  command.arguments.push_back(formatInteger(sampleRate));
  for (const char* argument : {"-f", "f32le", "pipe:1"}) command.arguments.emplace_back(argument);

  const RunResult result = run(command.executable, command.arguments, true, stopToken);
  if (result.status != 0)
    throw FFmpegError(FFmpegError::Kind::audioSamplesFailed, url.filename().string(), result.stderrTail);

  // Whole groups of four bytes; a torn last sample is dropped.
  std::vector<float> samples(result.standardOutput.size() / sizeof(float));
  // The bytes are copied as they lie, so f32le needs a little-endian host with 4-byte floats. 10
  // bytes give 2 samples.
  std::memcpy(samples.data(), result.standardOutput.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace dedava::FFmpegTool
