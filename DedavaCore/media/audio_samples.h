// Decoding a time range of a recording's first audio stream straight into
// memory, as mono 32-bit float samples at a chosen rate, through ffmpeg's
// standard output. Callers keep the ranges short: the whole range is held.
#pragma once

#include <filesystem>
#include <stop_token>
#include <vector>

namespace dedava::FFmpegTool {

// Fewer samples when the audio ends sooner; none when the duration is not
// positive. A negative start counts as 0. Throws FFmpegError (notInstalled,
// audioSamplesFailed), std::invalid_argument for a start or duration that is
// not finite, and CancelledError on a stop request.
std::vector<float> audioSamples(const std::filesystem::path& url, double start, double duration, int sampleRate,
                                const std::stop_token& stopToken = {});

}  // namespace dedava::FFmpegTool
