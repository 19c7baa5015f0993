// The analysis audio decoded in process, for streamAudioSamples. Private to
// the media layer.
#pragma once

#include "media/analysis_audio.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace dedava::FFmpegTool::detail {

// Runs what audioSamplesCommand's command runs for a read that decodes from
// the head (no input seek) and pins no picture clock: the first audio stream
// through `filterChain` (the "-af" chain), then to mono float at the sample
// rate, from `outputStart` for `duration` seconds (both as the command writes
// them), handed to the sink as the command would write them. Answers false,
// before reading any sample, for a file the tool must read itself (no
// decodable audio stream, a format with timestamp jumps). Throws FFmpegError
// audioSamplesFailed, CancelledError and what the sink throws.
bool streamAudioInProcess(const std::filesystem::path& file, const std::string& filterChain, double outputStart,
                          std::optional<double> duration, int sampleRate, const SampleSink& sink,
                          const std::stop_token& stopToken);

}  // namespace dedava::FFmpegTool::detail
