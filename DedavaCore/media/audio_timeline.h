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

// What a file states of its first audio stream's edges, in seconds: where
// its first packet lies on the file's timeline, how long one frame of its
// codec lasts (none for plain samples) and how much its decoder drops at the
// start as the encoder's delay.
struct AudioStreamEdges {
  double start = 0;
  double frameSeconds = 0;
  double initialPadding = 0;

  // How far the end the file states (its stream's start plus its duration)
  // may lie past the end of its decoded sound through the codec alone. An
  // encoder's delay is at most two of its frames (LAME's 1105 samples are 1.9
  // frames at MPEG-2's rates; AAC primes one or two), so a later start is
  // where the container's timeline begins, not a delay. MP3's reader shows
  // the delay as the stream's start and still counts it in the duration, so
  // it is counted twice; a decoder's initial padding once; the padding at the
  // end fills out the last frame, and a second frame is the margin. For a
  // libmp3lame MP3 of 44.1 kHz that is about 0.10 s, where its sound ends
  // 0.055 to 0.07 s before the stated end; for AAC in M4A 0.04 s; none for
  // PCM in WAV.
  double codecSlackSeconds() const;
  bool operator==(const AudioStreamEdges&) const = default;
};

namespace FFmpegTool {

// The edges of the first audio stream, read in process; all 0 when the file
// can't be opened or holds no audio stream (the reason is logged). Throws
// CancelledError.
AudioStreamEdges audioStreamEdges(const std::filesystem::path& file, const std::stop_token& stopToken = {});

// Whether sound that ends at `soundEnd` reaches `statedEnd`, the end the file
// states for it (seconds on one timeline): at or past it, or short of it by no
// more than its codec's delay and padding (AudioStreamEdges::codecSlackSeconds,
// read from the file only when the sound ends short). Sound that ends earlier
// really stops before the file's stated end. Throws CancelledError.
bool soundReachesStatedEnd(const std::filesystem::path& file, double statedEnd, double soundEnd,
                           const std::stop_token& stopToken = {});

// Where the decoded sound of the first audio stream ends, when it ends before
// `until`, on the timeline of audioSamples (the first sound at 0); none when
// it reaches `until` (to within a millisecond). Looks at the second before
// `until`, and only when that holds no sound at all from `from` (0 or later)
// on; sound that ends before `from` ends at `from` here. Throws as
// audioSamples.
std::optional<double> soundEndBefore(const std::filesystem::path& file, double from, double until,
                                     const std::stop_token& stopToken = {});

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
