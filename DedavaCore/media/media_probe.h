// The one place where a media file is measured: ffprobe's JSON description of
// the container and its streams, condensed into FFmpegTool::ProbeResult.
#pragma once

#include "media/audio_channel_routing.h"
#include "media/ffmpeg_tool.h"
#include "media/media_file.h"
#include "media/hdr_tone_map.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

namespace FFmpegTool {

struct VideoFrameRates {
  struct Rate {
    std::string rawValue;  // exactly as ffprobe gave it
    double fps = 0;
    std::int64_t numerator = 0;    // reduced, > 0
    std::int64_t denominator = 0;  // reduced, > 0
    bool operator==(const Rate&) const = default;
  };
  struct TimeBase {
    std::string rawValue;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    bool operator==(const TimeBase&) const = default;
  };

  Rate average;   // "avg_frame_rate"
  Rate reported;  // "r_frame_rate"
  TimeBase timeBase;

  // Nothing when any text is not a usable rational or a rate is not positive.
  static std::optional<VideoFrameRates> make(std::string_view averageFrameRate, std::string_view rFrameRate,
                                             std::string_view timeBase);
  // "n/d" with both parts positive 64-bit integers, reduced; else nothing.
  static std::optional<std::pair<std::int64_t, std::int64_t>> parseRational(std::string_view text);
  // True when the rates differ and one frame at the reported rate lasts a
  // whole number of time-base ticks.
  bool isVariableFrameRate() const;
  bool operator==(const VideoFrameRates&) const = default;
};

struct PictureSize {
  double width = 0;
  double height = 0;
  bool operator==(const PictureSize&) const = default;
};

struct ProbeResult {
  double duration = 0;  // > 0
  bool hasVideo = false;  // a real picture stream (cover art does not count)
  bool hasAudio = false;
  std::optional<MediaFile::VideoProperties> videoProperties;
  std::optional<std::int64_t> squarePixelWidth;  // absent for square pixels
  std::optional<VideoFrameRates> videoFrameRates;
  bool isInterlaced = false;
  std::optional<std::string> startTimecode;
  std::optional<std::string> videoCodec;
  std::vector<std::string> audioCodecs;
  std::optional<std::int64_t> firstAudioChannelCount;
  std::optional<std::string> firstAudioChannelLayout;
  std::optional<std::int64_t> firstAudioSampleRate;
  std::optional<std::string> formatName;
  std::optional<HDRToneMap> hdrTransfer;
  std::optional<std::string> colorSpace;
  std::optional<std::string> colorRange;
  std::optional<PictureSize> cutFrameSize;  // rotation and non-square pixels applied
  std::optional<AudioClock> audioClock;

  AudioChannelRouting audioRouting() const;
  bool operator==(const ProbeResult&) const = default;
};

// Runs ffprobe on the file. Throws FFmpegError (notInstalled, readNotPermitted,
// probeFailed), JsonDecodeError for output of the wrong shape, ProcessError or
// CancelledError from the runner.
ProbeResult probe(const std::filesystem::path& file, const std::stop_token& stopToken = {});
FFmpegCommand probeCommand(const std::string& ffprobe, const std::filesystem::path& file);
ProbeResult probeResult(std::string_view standardOutput, const std::string& name);
// True when the failure was the system refusing to let the file be read.
bool openIsRefused(const std::filesystem::path& file, std::string_view stderrTail);
double fallbackFrameRate(const std::optional<std::string>& averageFrameRate,
                         const std::optional<std::string>& rFrameRate);

// The picture a cut shows of one stored `width` × `height`: turned when it
// is shown sideways, and, when its pixels are `pixelShape` (width:height,
// both positive and different) wide, made square by widening it (shrinking
// its height when sideways) to the nearest even number of pixels. The probe's
// cutFrameSize and every reader that shows pictures use it.
PictureSize shownPictureSize(double width, double height,
                             std::optional<std::pair<std::int64_t, std::int64_t>> pixelShape, bool sideways);

}  // namespace FFmpegTool
}  // namespace dedava
