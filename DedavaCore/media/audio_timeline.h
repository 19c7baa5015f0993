// Whether a recording's audio track reaches, by its packet timestamps, as far
// as its sound decodes. Advisory: it never fails. (The decode checks of
// written files are in stream_decode_checks.h.)
#pragma once

#include "media/ffmpeg_tool.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dedava {

// The audio track of `sourceName` ends (by its timestamps, relative to the
// clock's zero) at `trackEnd` seconds, but its sound decodes to `decodedEnd`.
struct AudioTimelineMismatch {
  std::string sourceName;
  double decodedEnd = 0;
  double trackEnd = 0;

  // The warning shown with the transcript.
  std::string message() const;
  // "H:MM:SS.t", negative seconds as 0.
  static std::string clock(double seconds);

  bool operator==(const AudioTimelineMismatch&) const = default;
};

namespace FFmpegTool {

// Parts more than this many seconds make a mismatch.
inline constexpr double timelineMismatchTolerance = 0.2;

// None when the two agree, or when the check cannot be made (the reason is
// logged); cancellation is logged and gives none as well.
std::optional<AudioTimelineMismatch> audioTimelineMismatch(const std::filesystem::path& source,
                                                           double decodedDuration,
                                                           const std::stop_token& stopToken = {});

// The verdict for a track whose last packet ends at `lastPacketEnd` on a
// clock whose origin is `zero`, against the decoded duration.
std::optional<AudioTimelineMismatch> compareTimeline(const std::string& sourceName, double zero, double lastPacketEnd,
                                                     double decodedDuration);

// ffprobe reading the packet times of the first audio stream from `from`
// seconds (0 when that is negative) to the end of the file.
FFmpegCommand audioTrackEndCommand(const std::string& ffprobe, const std::filesystem::path& file, double from);

// The largest pts + duration of ffprobe's "pts_time,duration_time" lines.
std::optional<double> lastPacketEnd(std::string_view csv);

}  // namespace FFmpegTool
}  // namespace dedava
