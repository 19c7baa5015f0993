// Pictures and playable copies shown in place of a recording: a still frame
// (poster), a rewrap into MP4 without re-encoding (remux), and a light
// preview copy (at most 1280 px on the long edge, at most 31 frames per
// second, AAC stereo). Remuxes and previews are staged and published by one
// rename, so a half-written file never appears under the destination name.
#pragma once

#include "media/audio_channel_routing.h"
#include "media/ffmpeg_tool.h"
#include "media/media_probe.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava::FFmpegTool {

inline constexpr std::int64_t previewVideoBitsPerSecond = 900000;
inline constexpr std::int64_t previewAudioBitsPerSecond = 128000;

// Writes one frame at `seconds`, shrunk (never enlarged) to fit a
// maxEdge × maxEdge box; the image format follows the destination's
// extension. Throws FFmpegError notInstalled or frameDecodeFailed (the
// destination is then gone), or the runner's errors.
void posterFrame(const std::filesystem::path& source, double seconds, std::int64_t maxEdge,
                 const std::filesystem::path& destination, const std::stop_token& stopToken = {});
FFmpegCommand posterCommand(const std::string& ffmpeg, const std::filesystem::path& input, double seconds,
                            std::int64_t maxEdge, const std::filesystem::path& output);

// One poster per time, each as posterFrame writes it, from one ffmpeg run
// (each time a seek of its own into the first real picture stream); a
// poster that run did not make is made alone, so a failure keeps to its own
// poster. Says which posters were made; a poster not made, whatever the
// reason, has no file. Throws FFmpegError notInstalled, or CancelledError.
std::vector<bool> posterFrames(const std::filesystem::path& source, const std::vector<double>& seconds,
                               std::int64_t maxEdge, const std::vector<std::filesystem::path>& destinations,
                               const std::stop_token& stopToken = {});
FFmpegCommand postersCommand(const std::string& ffmpeg, const std::filesystem::path& input,
                             const std::vector<double>& seconds, std::int64_t maxEdge,
                             const std::vector<std::filesystem::path>& outputs);

// Copies the first picture and sound streams into an MP4 (HEVC tagged hvc1).
// Throws FFmpegError notInstalled or remuxFailed, or the runner's errors.
void remuxToMP4(const std::filesystem::path& input, const std::filesystem::path& output,
                const std::optional<std::string>& videoCodec, std::optional<double> durationLimit,
                std::optional<double> totalDuration, const ProgressCallback& progress = {},
                const std::stop_token& stopToken = {});
FFmpegCommand remuxCommand(const std::string& ffmpeg, const std::filesystem::path& input,
                           const std::filesystem::path& output, const std::optional<std::string>& videoCodec,
                           std::optional<double> durationLimit);

// The preview copy; a re-encoded picture is checked to decode. Throws
// FFmpegError notInstalled, previewProxyFailed or undecodableRender, the
// probe's errors, or the runner's errors.
void makePreviewProxy(const std::filesystem::path& input, const std::filesystem::path& output, bool copyVideo,
                      const std::optional<std::string>& videoCodec,
                      const std::optional<VideoFrameRates>& sourceFrameRates, std::optional<double> durationLimit,
                      const AudioChannelRouting& audioRouting, std::optional<double> totalDuration,
                      const ProgressCallback& progress = {}, const std::stop_token& stopToken = {});
FFmpegCommand previewProxyCommand(const std::string& ffmpeg, const std::filesystem::path& input,
                                  const std::filesystem::path& output, bool copyVideo,
                                  const std::optional<std::string>& videoCodec,
                                  const std::optional<VideoFrameRates>& sourceFrameRates,
                                  std::optional<double> durationLimit, const AudioChannelRouting& audioRouting);

// "fps=<num>/<den × k>" with the smallest whole k that brings an average rate
// above 31 to 31 or below; nothing for rates up to 31 or no rates.
std::optional<std::string> previewFrameRateFilter(const std::optional<VideoFrameRates>& rates);

}  // namespace dedava::FFmpegTool
