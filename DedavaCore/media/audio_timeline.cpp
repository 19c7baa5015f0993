/*
 * Measures where a recording's sound ends and compares that with what the file states.
 * audioTimelineMismatch takes the last packet's end from ffprobe, moves it to the clock's zero and
 * sets it against the decoded duration. soundReachesStatedEnd instead allows for the codec's
 * slack, worked out from the edges audioStreamEdges reads, while soundEndBefore finds the end by
 * counting decoded samples. The mismatch check turns its failures into a log line and no verdict;
 * the other two let exceptions through.
 */
#include "media/audio_timeline.h"

#include "media/analysis_audio.h"
#include "media/audio_read_layout.h"
#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/media_asset_reader.h"
#include "media/media_text.h"
#include "foundation/core_log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr double kTrackEndWindowSeconds = 10;

void logTimelineFailure(const std::string& name, const std::string& description) {
  CoreLog::error("audio timeline check: " + CoreLog::escaped(name) + ": " + description);
}

// How much before a time the sound is read to see whether it reaches it, and
// how short of it the sound may end and still reach it.
constexpr double kSoundEndWindowSeconds = 1.0;
// Equals 16 samples at the 16000 Hz that soundEndBefore counts with.
constexpr double kSoundEndTolerance = 0.001;

// Packets read at most to find the audio stream's first one.
constexpr int kFirstPacketSearch = 256;

// Seconds of a count of ticks; 0 unless finite and positive.
double positiveSeconds(std::int64_t ticks, AVRational base) {
  // A zero denominator is turned away before av_q2d divides by it. A negative start time ends as 0
  // as well; 1105 ticks of 1/44100 give about 0.0251 s.
  if (ticks == AV_NOPTS_VALUE || base.den == 0) return 0;
  const double seconds = static_cast<double>(ticks) * av_q2d(base);
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// The length of the stream's first packet: a frame of a codec whose stream
// states no frame size (Opus, Vorbis, FLAC).
double firstPacketSeconds(AVFormatContext& context, const AVStream& stream) {
  media_asset::PacketPointer packet(av_packet_alloc());
  if (!packet) return 0;
  // Reading moves the context's position, so nothing that needs the stream's beginning may follow.
  // The first packet of this stream settles the result, even when it states no duration and gives
  // 0.
  for (int read = 0; read < kFirstPacketSearch && av_read_frame(&context, packet.get()) >= 0; ++read) {
    const bool isOurs = packet->stream_index == stream.index;
    // Taken before the unref, which resets the packet's fields.
    const double seconds = isOurs ? positiveSeconds(packet->duration, stream.time_base) : 0;
    av_packet_unref(packet.get());
    if (isOurs) return seconds;
  }
  return 0;
}

}  // namespace

double AudioStreamEdges::codecSlackSeconds() const {
  // The upper bound also covers a stream that begins late: with frames of 0.026 s, a start of 5 s
  // counts as a delay of 0.052 s, not 5. When frameSeconds is 0 the start drops out altogether.
  // The bounds stay in order because frameSeconds is never negative as audioStreamEdges fills it.
  const double delay = std::clamp(start, 0.0, 2 * frameSeconds);
  return 2 * delay + initialPadding + 2 * frameSeconds;
}

std::string AudioTimelineMismatch::clock(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // NaN as well
  // Rounding comes before the split so that a carry reaches the larger units: 3599.96 s becomes
  // 36000 tenths and prints "1:00:00.0", not a minute field of 59 with 60 seconds.
  double tenths = std::round(seconds * 10);
  // Far beyond any recording; keeps the integer conversion defined.
  constexpr double limit = 9e15;
  std::int64_t n = static_cast<std::int64_t>(std::min(tenths, limit));
  std::int64_t hours = n / 36000;
  std::int64_t minutes = n / 600 - hours * 60;
  std::int64_t wholeSeconds = n / 10 - (n / 600) * 60;
  return formatInteger(hours) + ":" + formatZeroPadded(minutes, 2) + ":" + formatZeroPadded(wholeSeconds, 2) + "." +
         formatInteger(n % 10);
}

std::string AudioTimelineMismatch::message() const {
  return sourceName + "'s audio track runs to " + clock(trackEnd) + " by its timestamps, but its sound decodes to " +
         clock(decodedEnd) + ". Word times after the point where they part can be off by up to " +
         formatFixed(std::fabs(trackEnd - decodedEnd), 1) + " s.";
}

namespace FFmpegTool {

AudioStreamEdges audioStreamEdges(const fs::path& file, const std::stop_token& stopToken) {
  const std::string name = file.filename().string();
  media_asset::FormatPointer context;
  try {
    context = media_asset::openLocalFile(file, stopToken, false);
  } catch (const media_asset::AssetOpenError& failure) {
    // With all edges 0 the slack is 0, so soundReachesStatedEnd then accepts no shortfall at all.
    CoreLog::info("audio stream edges: " + CoreLog::escaped(name) + " can't be opened (" +
                  CoreLog::escaped(failure.what()) + "); the codec is given no slack");
    return {};
  }
  for (unsigned index = 0; index < context->nb_streams; ++index) {
    const AVStream& stream = *context->streams[index];
    const AVCodecParameters& codec = *stream.codecpar;
    if (codec.codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AudioStreamEdges edges;
    edges.start = positiveSeconds(stream.start_time, stream.time_base);
    // Without a sample rate both frame length and padding stay 0, and the slack with them,
    // whatever the start is.
    if (codec.sample_rate > 0) {
      const AVRational sample{1, codec.sample_rate};
      edges.initialPadding = positiveSeconds(codec.initial_padding, sample);
      if (codec.frame_size > 0) {
        edges.frameSeconds = positiveSeconds(codec.frame_size, sample);
      } else if (av_get_bits_per_sample(codec.codec_id) == 0) {
        // Not plain samples: a codec with frames of a length the stream does not state.
        edges.frameSeconds = firstPacketSeconds(*context, stream);
      }
    }
    // firstPacketSeconds gives 0 for a failed read too, so a stop request is checked before the
    // edges are handed out as facts.
    if (stopToken.stop_requested()) throw CancelledError();
    return edges;
  }
  CoreLog::info("audio stream edges: " + CoreLog::escaped(name) + " holds no audio stream");
  return {};
}

bool soundReachesStatedEnd(const fs::path& file, double statedEnd, double soundEnd, const std::stop_token& stopToken) {
  const double shortBy = statedEnd - soundEnd;
  // Written as a negation so that a NaN counts as reached. With a slack of 0.10 s, a stated end of
  // 10.00 is reached by sound ending at 9.94 but not by sound ending at 9.80.
  if (!(shortBy > 0)) return true;
  return shortBy <= audioStreamEdges(file, stopToken).codecSlackSeconds();
}

std::optional<double> soundEndBefore(const fs::path& file, double from, double until,
                                     const std::stop_token& stopToken) {
  from = std::max(from, 0.0);
  // An empty span, or a NaN bound, gives the same answer as sound that reaches `until`.
  if (!(until > from)) return std::nullopt;
  // Counted at the rate of the analysis reads: a sample is 1/16000 s.
  constexpr int rate = 16000;
  // Turns a count into a time: 8000 samples read from 59 s end at 59.5 s. The sink keeps answering
  // true because stopping early would make the end too small.
  const auto soundFrom = [&](double start) {
    std::size_t count = 0;
    streamAudioSamples(
        file, start, until - start, rate,
        [&count](std::span<const float> samples) {
          count += samples.size();
          return true;
        },
        stopToken);
    return start + static_cast<double>(count) / rate;
  };
  const double lastSecond = std::max(from, until - kSoundEndWindowSeconds);
  double end = soundFrom(lastSecond);
  // The long read runs only when the last second held nothing. For 0 to 60 s, sound that stops at
  // 40 s gives no samples from 59 s on, so the span is read again from 0 and ends at 40.
  if (!(end > lastSecond) && lastSecond > from) end = soundFrom(from);
  if (end >= until - kSoundEndTolerance) return std::nullopt;
  return end;
}

std::optional<AudioTimelineMismatch> audioTimelineMismatch(const fs::path& source, double decodedDuration,
                                                           const std::stop_token& stopToken) {
  std::string name = source.filename().string();
  try {
    // Inside the try, so a failed probe or a missing ffprobe also ends as a log line and no
    // verdict.
    AudioReadLayout layout = audioReadLayout(source, stopToken);
    if (!layout.clock) return std::nullopt;
    const std::filesystem::path ffprobe = requireTool("ffprobe");
    FFmpegCommand command = audioTrackEndCommand(ffprobe.string(), source, layout.clock->containerEnd -
                                                                                kTrackEndWindowSeconds);
    auto result = run(command.executable, command.arguments, true, stopToken);
    if (result.status != 0) {
      CoreLog::error("audio timeline check: ffprobe failed on " + CoreLog::escaped(name) + ": " +
                     CoreLog::escaped(result.stderrTail));
      return std::nullopt;
    }
    auto end = lastPacketEnd(result.standardOutput);
    if (!end) return std::nullopt;
    return compareTimeline(name, layout.clock->zero, *end, decodedDuration);
  } catch (const std::exception& error) {
    logTimelineFailure(name, CoreLog::escaped(error.what()));
    return std::nullopt;
  }
}

std::optional<AudioTimelineMismatch> compareTimeline(const std::string& sourceName, double zero, double lastPacketEnd,
                                                     double decodedDuration) {
  // Packet times count from the container's origin, the decoded duration from the clock's zero.
  // With zero 1.4 and a last packet end of 61.4 the track ends at 60.0; a decoded 59.7 is a
  // mismatch, 59.9 is not.
  double trackEnd = lastPacketEnd - zero;
  if (!(std::fabs(trackEnd - decodedDuration) > timelineMismatchTolerance)) return std::nullopt;
  return AudioTimelineMismatch{sourceName, decodedDuration, trackEnd};
}

FFmpegCommand audioTrackEndCommand(const std::string& ffprobe, const fs::path& file, double from) {
  // A container shorter than the window would ask for a negative start.
  if (!(from > 0)) from = 0;
  // Nothing after the "%" leaves the interval open to the end of the file. "p=0" drops the section
  // name, so the time is the first field lastPacketEnd sees. The absolute path keeps a name that
  // begins with "-" from being read as an option.
  return FFmpegCommand{ffprobe,
                       {"-v", "error", "-select_streams", "a:0", "-read_intervals", formatFixed(from, 3) + "%",
                        "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0",
                        fs::absolute(file).string()}};
}

std::optional<double> lastPacketEnd(std::string_view csv) {
  std::optional<double> last;
  for (std::string_view line : media_text::nonEmptyLines(csv)) {
    auto fields = media_text::split(line, ',', true);
    auto pts = parseDouble(fields[0]);
    // A line without a readable time is skipped, while one without a readable duration still
    // counts with its time alone.
    if (!pts) continue;
    double end = *pts;
    if (fields.size() > 1) {
      if (auto duration = parseDouble(fields[1])) end += *duration;
    }
    // Keeps the largest end, not the last line's, so the order of the packets doesn't matter:
    // "9.50,0.50" followed by "9.40,0.50" gives 10.0.
    if (!last || end > *last) last = end;
  }
  return last;
}

}  // namespace FFmpegTool
}  // namespace dedava
