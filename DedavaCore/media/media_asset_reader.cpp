/*
 * Opens local media files with libav and turns what they state about their streams into track
 * lists, a JSON text of layout facts, and the displayed size of a video. loadTracks and
 * layoutFacts both go through openLocalFile, which routes the library's log, ties the stop token
 * to its blocking calls and reads the stream information; they then copy out plain values and
 * close the file on return. Errors that libav logs are held per thread until failureText adds the
 * latest one to its message.
 */
#include "media/media_asset_reader.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/json_codec.h"
#include "media/libav_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace dedava::media_asset {

namespace {

// Written by the log callback and emptied by failureText. Being per thread, it keeps files opened
// at the same time on different threads from mixing up their messages.
thread_local std::string lastLibraryError;

void logLibraryMessage(void* context, int level, const char* format, va_list arguments) {
  // Lower levels are more severe in libav, so this drops everything milder than a warning.
  if (level > AV_LOG_WARNING) return;
  char line[1024] = {};
  int prefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return;
  if (level <= AV_LOG_ERROR) {
    // "[mov,mp4 @ 0x…] moov atom not found": the message without its source.
    const std::size_t source = text.rfind("] ");
    // The last "] " is searched for because a line can carry more than one source prefix. A later
    // error replaces an earlier one.
    lastLibraryError = source == std::string::npos ? text : text.substr(source + 2);
  }
  CoreLog::debug([&] { return "libav: " + CoreLog::escaped(text); }, "DEDAVA_LIBAV_LOG");
}

// Where a stream ends on the file's timeline, in seconds; the container's
// duration stands in when the stream does not state its own.
std::optional<double> streamEnd(const AVFormatContext& context, const AVStream& stream) {
  if (stream.duration != AV_NOPTS_VALUE && stream.time_base.den != 0) {
    double start = stream.start_time != AV_NOPTS_VALUE ? static_cast<double>(stream.start_time) : 0.0;
    // Start and duration are both in ticks of the stream's time base: with a base of 1/90000, a
    // start of 9000 and a duration of 90000 end at 1.1 seconds.
    double end = (start + static_cast<double>(stream.duration)) * av_q2d(stream.time_base);
    if (std::isfinite(end)) return end;
  }
  if (context.duration != AV_NOPTS_VALUE && context.duration > 0) {
    return static_cast<double>(context.duration) / AV_TIME_BASE;
  }
  return std::nullopt;
}


VideoTrack videoTrack(const AVFormatContext& context, const AVStream& stream) {
  VideoTrack track;
  track.endSeconds = streamEnd(context, stream);
  track.naturalWidth = stream.codecpar->width;
  track.naturalHeight = stream.codecpar->height;
  // The matrix has three values to a row, so indexes 2 and 5 belong to its third column and are
  // skipped. A stored 65536 becomes 1.0. Without a matrix the track keeps its default transform.
  if (const std::int32_t* matrix = displayMatrix(stream)) {
    // a, b, c, d are 16.16 fixed point, as in the container's track header.
    track.transform = {matrix[0] / 65536.0, matrix[1] / 65536.0, matrix[3] / 65536.0, matrix[4] / 65536.0};
  }
  AVRational rate = stream.avg_frame_rate;
  // An unknown rate has a zero numerator or denominator and is reported as 0; 30000/1001 becomes
  // about 29.97.
  track.nominalFrameRate = rate.num > 0 && rate.den > 0 ? static_cast<float>(av_q2d(rate)) : 0.0f;
  return track;
}

}  // namespace

// The callback is set for the whole process, so one call is enough however many files and threads
// ask for it.
void routeLibraryLog() {
  static std::once_flag routed;
  std::call_once(routed, [] { av_log_set_callback(logLibraryMessage); });
}

std::string failureText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  std::string failure = text;
  // The exchange empties the stored message, so that it is not reported again with a later failure
  // on this thread.
  if (!lastLibraryError.empty()) failure += " (" + std::exchange(lastLibraryError, std::string()) + ")";
  return failure;
}

// The pointer leads into data owned by the stream and is good only while its format context is
// open. Null means there is no matrix, or fewer than the 36 bytes that nine 32-bit values take.
const std::int32_t* displayMatrix(const AVStream& stream) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
  const AVPacketSideData* side = av_packet_side_data_get(stream.codecpar->coded_side_data,
                                                         stream.codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  if (!side || side->size < 9 * sizeof(std::int32_t)) return nullptr;
  return reinterpret_cast<const std::int32_t*>(side->data);
#else
  std::size_t size = 0;
  const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(std::int32_t)) return nullptr;
  return reinterpret_cast<const std::int32_t*>(data);
#endif
}

FormatPointer openLocalFile(const std::filesystem::path& file, const std::stop_token& stopToken,
                            bool scansAllPrograms) {
  if (stopToken.stop_requested()) throw CancelledError();
  routeLibraryLog();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw AssetOpenError("out of memory");
  raw->interrupt_callback.callback = interruptWhenStopped;
  // The context keeps the address of the caller's token, not a copy, so the token must outlive the
  // returned FormatPointer: later reads through it call the interrupt callback too.
  raw->interrupt_callback.opaque = const_cast<std::stop_token*>(&stopToken);
  AVDictionary* options = nullptr;
  // Local files only: a container may name other resources.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  if (scansAllPrograms) av_dict_set(&options, "scan_all_pmts", "1", 0);
  // An absolute path never reads as a protocol ("concat:...").
  std::string path = std::filesystem::absolute(file).string();
  int status = avformat_open_input(&raw, path.c_str(), nullptr, &options);  // frees `raw` on failure
  // The open call leaves the options it did not use in the dictionary, which still has to be freed
  // on success and on failure.
  av_dict_free(&options);
  // Checked before `status`, because an interrupted open also comes back as an error and would be
  // reported as an unreadable file. `raw` has no owner yet, so a successful open is closed by
  // hand.
  if (stopToken.stop_requested()) {
    if (status >= 0) avformat_close_input(&raw);
    throw CancelledError();
  }
  if (status < 0) throw AssetOpenError(failureText(status));
  // From here the handle closes the file on each way out, including the throws below.
  FormatPointer context(raw);
  status = avformat_find_stream_info(context.get(), nullptr);
  if (stopToken.stop_requested()) throw CancelledError();
  if (status < 0) throw AssetOpenError(failureText(status));
  return context;
}

Tracks loadTracks(const std::filesystem::path& file, const std::stop_token& stopToken) {
  FormatPointer context = openLocalFile(file, stopToken, false);
  Tracks tracks;
  for (unsigned index = 0; index < context->nb_streams; ++index) {
    const AVStream& stream = *context->streams[index];
    switch (stream.codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // An attached picture, such as cover art, is stored as a video stream but is no track to
        // play.
        if (!(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) tracks.video.push_back(videoTrack(*context, stream));
        break;
      case AVMEDIA_TYPE_AUDIO: tracks.audio.push_back(AudioTrack{streamEnd(*context, stream)}); break;
      default: break;
    }
  }
  return tracks;
}

namespace {

// A time as the probe tool writes it: seconds with six decimals.
std::string toolTime(std::int64_t timestamp, AVRational base) {
  char text[64] = {};
  // For example, 1500000 in microsecond units is written as "1.500000".
  std::snprintf(text, sizeof text, "%f", static_cast<double>(timestamp) * av_q2d(base));
  return text;
}

}  // namespace

std::string layoutFacts(const std::filesystem::path& file, const std::stop_token& stopToken) {
  FormatPointer context = openLocalFile(file, stopToken, true);
  Json format = Json::object();
  format["format_name"] = context->iformat->name;
  if (context->start_time != AV_NOPTS_VALUE) format["start_time"] = toolTime(context->start_time, AV_TIME_BASE_Q);
  // A fact that the file does not state is left out rather than written as zero; a duration of 0
  // counts as not stated.
  if (context->duration != AV_NOPTS_VALUE && context->duration != 0) {
    format["duration"] = toolTime(context->duration, AV_TIME_BASE_Q);
  }
  Json streams = Json::array();
  for (unsigned index = 0; index < context->nb_streams; ++index) {
    const AVStream& stream = *context->streams[index];
    const AVCodecParameters& parameters = *stream.codecpar;
    Json facts = Json::object();
    if (const char* type = av_get_media_type_string(parameters.codec_type)) facts["codec_type"] = type;
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO) {
      facts["channels"] = parameters.ch_layout.nb_channels;
      // With an unspecified order just the number of channels is known, so no layout name is
      // given.
      if (parameters.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char layout[128] = {};
        av_channel_layout_describe(&parameters.ch_layout, layout, sizeof layout);
        facts["channel_layout"] = layout;
      }
    }
    if (stream.start_time != AV_NOPTS_VALUE) facts["start_time"] = toolTime(stream.start_time, stream.time_base);
    // Attached pictures stay in this list and are marked, unlike in loadTracks, so the entries
    // match the file's stream indexes.
    facts["disposition"] = Json{{"attached_pic", (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) ? 1 : 0}};
    streams.push_back(std::move(facts));
  }
  return Json{{"format", std::move(format)}, {"streams", std::move(streams)}}.dump();
}

std::optional<MediaFile::VideoProperties> displayedVideoProperties(const VideoTrack& track) {
  const auto& [a, b, c, d] = track.transform;
  // A rotation or mirroring can make the sums negative, hence the absolute values. A quarter turn
  // with a = 0, b = 1, c = -1, d = 0 shows 1920 by 1080 as 1080 by 1920.
  double width = std::fabs(a * track.naturalWidth + c * track.naturalHeight);
  double height = std::fabs(b * track.naturalWidth + d * track.naturalHeight);
  // 2^63 is the first double past the 64-bit range.
  constexpr double limit = 9223372036854775808.0;
  // llround has no defined result for values outside the 64-bit range, so these, infinities and
  // NaN are turned away first.
  if (!std::isfinite(width) || !std::isfinite(height) || std::round(width) >= limit || std::round(height) >= limit) {
    return std::nullopt;
  }
  return MediaFile::VideoProperties::make(std::llround(width), std::llround(height),
                                          static_cast<double>(track.nominalFrameRate));
}

}  // namespace dedava::media_asset
