/*
 * Opens the first real video stream of a file, decodes it frame by frame and hands out upright
 * BGRA pictures. A reader keeps one demuxer, one decoder and one read position, shared by frameAt,
 * readSpan and sampleTimes, so each of these seeks before it reads. Frames then flow through
 * nextFrame, are timed by frameTime, scaled in their stored orientation by converted and turned
 * last by rotatedFrame. Opening sets up the stream before the decoder, and rewind repeats both
 * steps when a seek has led nowhere. Library failures leave as VideoFrameError, a requested stop
 * as CancelledError.
 */
#include "media/video_frames.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/damaged_input.h"
#include "media/libav_handles.h"
#include "media/media_asset_reader.h"
#include "media/media_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace dedava {

using media_asset::CodecFreer;
using media_asset::FormatCloser;
using media_asset::FramePointer;
using media_asset::interruptWhenStopped;
using media_asset::PacketFreer;

namespace {

// Frames whose times differ by less than this are taken to start together.
constexpr double timeSlack = 0.0005;

// The detail is set between a colon and a full stop, so callers pass it without closing
// punctuation; an empty one, as noVideoTrack gives, leaves just the head and its full stop.
std::string describeFrameError(VideoFrameError::Kind kind, const std::string& name, const std::string& detail) {
  std::string head;
  switch (kind) {
    case VideoFrameError::Kind::openFailed: head = "Couldn't open the video “" + name + "”"; break;
    case VideoFrameError::Kind::noVideoTrack: head = "The file “" + name + "” has no picture"; break;
    case VideoFrameError::Kind::decodeFailed: head = "Couldn't decode the picture of “" + name + "”"; break;
    case VideoFrameError::Kind::noFrame: head = "No frame of “" + name + "” could be decoded"; break;
  }
  return detail.empty() ? head + "." : head + ": " + detail + ".";
}

// Clockwise quarter turns, as ffmpeg's own automatic rotation reads the matrix.
int quarterTurnsOf(const AVStream& stream) {
  const std::int32_t* matrix = media_asset::displayMatrix(stream);
  if (!matrix) return 0;
  // The angle is in degrees counterclockwise, and NaN when the matrix cannot be inverted, which
  // the next test turns into no rotation.
  double counterClockwise = av_display_rotation_get(matrix);
  if (!std::isfinite(counterClockwise)) return 0;
  long turns = std::lround(-counterClockwise / 90.0);
  // C++ keeps the sign of the dividend in %, so 4 is added to bring the result into 0 to 3. A
  // matrix of 90° counterclockwise gives lround(-1.0) = -1, then (-1 + 4) % 4 = 3 clockwise turns.
  return static_cast<int>(((turns % 4) + 4) % 4);
}

// A frame of libavutil's own storage: rows aligned to 64 bytes, padded as
// swscale's vector code needs. None when out of memory.
FramePointer paddedFrame(int width, int height, AVPixelFormat format) {
  FramePointer frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->width = width;
  frame->height = height;
  frame->format = format;
  // Width, height and format must be set before this call, since the size of the buffer is worked
  // out from them.
  if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
  return frame;
}

// The rows of a one-plane frame, each `rowBytes` long, without their padding.
std::vector<std::uint8_t> packedRows(const AVFrame& frame, std::size_t rowBytes) {
  std::vector<std::uint8_t> packed(rowBytes * static_cast<std::size_t>(frame.height));
  for (int row = 0; row < frame.height; ++row) {
    // linesize is the distance between row starts and can exceed rowBytes: a grey row of 100
    // pixels aligned to 64 takes 128 bytes, and only its first 100 are copied. The product is
    // formed as ptrdiff_t, so a tall picture cannot overflow an int.
    std::memcpy(packed.data() + rowBytes * row, frame.data[0] + static_cast<std::ptrdiff_t>(frame.linesize[0]) * row,
                rowBytes);
  }
  return packed;
}

// Rounded (halves away from zero), made even by clearing the lowest bit, at least 2.
int evenSide(double side) {
  const int value = static_cast<int>(std::lround(side)) & ~1;
  return std::max(value, 2);
}

}  // namespace

// The base class is initialised first, so the message is built from both strings before they are
// moved into the members.
VideoFrameError::VideoFrameError(Kind kind, std::string fileName, std::string detail)
    : std::runtime_error(describeFrameError(kind, fileName, detail)),
      kind_(kind),
      fileName_(std::move(fileName)),
      detail_(std::move(detail)) {}

// Works out for each source pixel where it lands and copies its four bytes there. Any whole number
// of turns is accepted, negative ones too: -1 becomes 3. The pixel vector must hold width × height
// × 4 bytes.
VideoFrame rotatedFrame(const VideoFrame& frame, int quarterTurns) {
  int turns = ((quarterTurns % 4) + 4) % 4;
  if (turns == 0) return frame;
  VideoFrame out;
  out.width = turns == 2 ? frame.width : frame.height;
  out.height = turns == 2 ? frame.height : frame.width;
  out.bgra.resize(frame.bgra.size());
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      int nx = x, ny = y;
      // With a 3 × 2 picture and one turn the result is 2 × 3, and the top right pixel (2, 0)
      // lands at (2 - 1 - 0, 2) = (1, 2), the bottom right. At most one of the three tests holds,
      // and each reads x and y, never the changed nx and ny.
      if (turns == 1) nx = frame.height - 1 - y, ny = x;
      if (turns == 2) nx = frame.width - 1 - x, ny = frame.height - 1 - y;
      if (turns == 3) nx = y, ny = frame.width - 1 - x;
      std::memcpy(&out.bgra[(static_cast<std::size_t>(ny) * out.width + nx) * 4],
                  &frame.bgra[(static_cast<std::size_t>(y) * frame.width + x) * 4], 4);
    }
  }
  return out;
}

struct VideoFrameReader::Impl {
  std::filesystem::path file;
  std::string name;
  // libavformat's interrupt callback is given the address of this member, so it must be set before
  // open and stay in place as long as the format context lives.
  std::stop_token stopToken;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecFreer> codec;
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  // Owned by the format context; it dangles once format is reset, which is why rewind clears it.
  AVStream* stream = nullptr;
  int turns = 0;
  // The width:height of a stored pixel when it is not square.
  std::optional<std::pair<std::int64_t, std::int64_t>> pixelShape;
  // Lets seekTo leave a fresh reader alone. rewind does not clear it, so a later seek to 0 is
  // really carried out.
  bool moved = false;  // whether anything was read or sought since opening
  SwsContext* scaler = nullptr;
  std::optional<media_asset::DamageLog> damage;
  // Built from the format, stream, codec and damage log above. Being declared last it is destroyed
  // first, and rewind drops it before them for the same reason.
  std::unique_ptr<media_asset::FrameSource> frames;

  ~Impl() { sws_freeContext(scaler); }

  [[noreturn]] void fail(VideoFrameError::Kind kind, const std::string& detail) const {
    throw VideoFrameError(kind, name, detail);
  }
  void checkStop() const {
    if (stopToken.stop_requested()) throw CancelledError();
  }

  // The timestamp counts units of the stream's time base: with 1/600, a stamp of 900 is 1.5 s.
  double seconds(std::int64_t timestamp) const { return static_cast<double>(timestamp) * av_q2d(stream->time_base); }
  // A stored picture of this size as it is shown: upright, its pixels square.
  FFmpegTool::PictureSize shown(int width, int height) const {
    // A side of 0, as a header without a picture size gives, is raised to 1 so that later
    // divisions by the shown size have something to work with. The last argument says whether the
    // turn swaps the sides.
    return FFmpegTool::shownPictureSize(std::max(width, 1), std::max(height, 1), pixelShape, turns % 2 == 1);
  }

  void open(const std::filesystem::path& file);
  void openDecoder();
  void seekTo(double time);
  // Back to the start of the file.
  void rewind();
  // The next decoded frame, or none at the end of the stream.
  FramePointer nextFrame();
  double frameTime(const AVFrame& frame) const;
  VideoFrame converted(const AVFrame& frame, int width, int height);
};

// Used for the first opening and again by rewind, so it sets each stream-dependent member anew. It
// leaves the decoder to openDecoder, which needs the stream chosen here.
void VideoFrameReader::Impl::open(const std::filesystem::path& opened) {
  media_asset::routeLibraryLog();
  file = opened;
  name = file.filename().string();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) fail(VideoFrameError::Kind::openFailed, "out of memory");
  raw->interrupt_callback.callback = interruptWhenStopped;
  raw->interrupt_callback.opaque = &stopToken;
  // An absolute path begins with a slash, so a file name containing a colon is not taken for a
  // protocol prefix. On failure this call frees the context itself, hence format takes ownership
  // only after success.
  int status = avformat_open_input(&raw, std::filesystem::absolute(file).c_str(), nullptr, nullptr);
  if (status < 0) {
    // A stop makes the library call fail like any other error, so the token is asked first;
    // otherwise a cancelled opening would be reported as openFailed.
    checkStop();
    fail(VideoFrameError::Kind::openFailed, media_asset::failureText(status));
  }
  format.reset(raw);
  status = avformat_find_stream_info(raw, nullptr);
  if (status < 0) {
    checkStop();
    fail(VideoFrameError::Kind::openFailed, media_asset::failureText(status));
  }
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    AVStream* candidate = raw->streams[i];
    if (candidate->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // Cover art is stored as a video stream too, and would be picked if it came before the real
    // track.
    if (candidate->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    stream = candidate;
    break;
  }
  if (!stream) fail(VideoFrameError::Kind::noVideoTrack, "");
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    // The demuxer then drops the packets of the other streams, so sound and subtitles are not
    // handed out on the way to the pictures.
    if (raw->streams[i] != stream) raw->streams[i]->discard = AVDISCARD_ALL;
  }
  turns = quarterTurnsOf(*stream);
  // As ffprobe reads it: the container's pixel shape before the codec's.
  const AVRational shape = av_guess_sample_aspect_ratio(raw, stream, nullptr);
  pixelShape.reset();
  // Unknown shapes come as 0/1 and are left out along with square ones; 4:3 pixels, for instance,
  // are kept as the pair (4, 3).
  if (shape.num > 0 && shape.den > 0 && shape.num != shape.den) pixelShape.emplace(shape.num, shape.den);
}

void VideoFrameReader::Impl::openDecoder() {
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) fail(VideoFrameError::Kind::decodeFailed, "no decoder for its picture format");
  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec) fail(VideoFrameError::Kind::decodeFailed, "out of memory");
  int status = avcodec_parameters_to_context(codec.get(), stream->codecpar);
  if (status >= 0) {
    // The decoder needs the unit of the packet timestamps to work with them. This and the thread
    // count have to be set before avcodec_open2.
    codec->pkt_timebase = stream->time_base;
    codec->thread_count = 2;
    status = avcodec_open2(codec.get(), decoder, nullptr);
  }
  if (status < 0) fail(VideoFrameError::Kind::decodeFailed, media_asset::failureText(status));
  // Not replaced when rewind comes here a second time.
  if (!damage) damage.emplace("Video frames", name);
  frames = std::make_unique<media_asset::FrameSource>(*format, *stream, *codec, *damage, stopToken);
}

// Moves to a point from which decoding can start, which as a rule lies before the wanted time.
// Callers must read on and compare frame times themselves. Needs frames, so openDecoder must have
// run.
void VideoFrameReader::Impl::seekTo(double time) {
  // A fresh reader already stands at the start; still pictures and pipes
  // cannot seek at all.
  if (!moved && time <= 0) return;
  moved = true;
  // Rounds down so that the target is never later than the time: at a time base of 1/30, 0.99 s is
  // 29.7 units and becomes 29. Negative times count as 0.
  const std::int64_t target = static_cast<std::int64_t>(std::floor(std::max(time, 0.0) / av_q2d(stream->time_base)));
  if (!frames->seekToStartableSeekPoint(target)) {
    // With the byte flag the 0 is a file position, not a timestamp, so this asks for the head of
    // the file. From there a read passes over everything up to the wanted time.
    av_seek_frame(format.get(), stream->index, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
  }
  // Needed after either seek, because the packets that follow no longer continue those read
  // before.
  frames->restart();
}

void VideoFrameReader::Impl::rewind() {
  // A seek back can fail in the same files that need it, so the file is
  // opened afresh; damage already logged stays logged.
  frames.reset();
  codec.reset();
  format.reset();
  stream = nullptr;
  open(file);
  openDecoder();
}

FramePointer VideoFrameReader::Impl::nextFrame() {
  FramePointer frame(av_frame_alloc());
  if (!frame) fail(VideoFrameError::Kind::decodeFailed, "out of memory");
  // Set before the read, so that a read that throws also counts as having left the start.
  moved = true;
  try {
    if (frames->next(*frame)) return frame;
  } catch (const media_asset::DecodeFailure& failure) {
    fail(VideoFrameError::Kind::decodeFailed, failure.what());
  }
  return nullptr;
}

double VideoFrameReader::Impl::frameTime(const AVFrame& frame) const {
  // The decoder's best estimate comes first because it can fill in where a frame's own pts is
  // missing. A frame with neither is placed at 0 s.
  std::int64_t stamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  return stamp == AV_NOPTS_VALUE ? 0.0 : seconds(stamp);
}

// Scales a stored frame to exactly width × height without keeping its aspect or turning it; the
// callers work out the size, with the sides already swapped for a sideways track.
VideoFrame VideoFrameReader::Impl::converted(const AVFrame& frame, int width, int height) {
  // The full-range ("J") formats are their plain twins read at full range.
  auto format = static_cast<AVPixelFormat>(frame.format);
  bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P, fullRange = true; break;
    case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P, fullRange = true; break;
    case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P, fullRange = true; break;
    case AV_PIX_FMT_YUVJ440P: format = AV_PIX_FMT_YUV440P, fullRange = true; break;
    default: break;
  }
  // Returns the same context while sizes and formats stay the same, and otherwise frees it and
  // makes another. The result must go back into scaler even when null, since the old pointer may
  // be gone.
  scaler = sws_getCachedContext(scaler, frame.width, frame.height, format, width, height, AV_PIX_FMT_BGRA, SWS_BICUBIC,
                                nullptr, nullptr, nullptr);
  if (!scaler) fail(VideoFrameError::Kind::decodeFailed, "its pictures cannot be converted");
  const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
  // Set on each call because the range is not among the values the cached context is compared by.
  // Output is full range; brightness 0 with contrast and saturation 1 << 16, which is 1.0 in 16.16
  // fixed point, leaves the colours unadjusted.
  sws_setColorspaceDetails(scaler, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  FramePointer scaled = paddedFrame(width, height, AV_PIX_FMT_BGRA);
  if (!scaled) fail(VideoFrameError::Kind::decodeFailed, "out of memory");
  sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, scaled->data, scaled->linesize);
  VideoFrame out;
  out.width = width;
  out.height = height;
  out.bgra = packedRows(*scaled, static_cast<std::size_t>(width) * 4);
  return out;
}

VideoFrameReader::VideoFrameReader(const std::filesystem::path& file, const std::stop_token& stopToken)
    : impl_(std::make_unique<Impl>()) {
  // The token is stored before anything is opened, since open hands its address to the library,
  // and a stop already requested touches no file.
  impl_->stopToken = stopToken;
  impl_->checkStop();
  impl_->open(file);
  impl_->openDecoder();
}

VideoFrameReader::~VideoFrameReader() = default;

int VideoFrameReader::quarterTurns() const { return impl_->turns; }

// Taken from the stream's header, whereas frameAt and readSpan go by the size of each decoded
// frame.
int VideoFrameReader::uprightWidth() const {
  const AVCodecParameters& stored = *impl_->stream->codecpar;
  return static_cast<int>(impl_->shown(stored.width, stored.height).width);
}

int VideoFrameReader::uprightHeight() const {
  const AVCodecParameters& stored = *impl_->stream->codecpar;
  return static_cast<int>(impl_->shown(stored.width, stored.height).height);
}

double VideoFrameReader::durationSeconds() const {
  const AVStream& stream = *impl_->stream;
  if (stream.duration != AV_NOPTS_VALUE) {
    double start = stream.start_time != AV_NOPTS_VALUE ? impl_->seconds(stream.start_time) : 0.0;
    // The start is added because the end is wanted, not the length: a track starting at 0.5 s and
    // lasting 10 s gives 10.5.
    return start + impl_->seconds(stream.duration);
  }
  const AVFormatContext& format = *impl_->format;
  // The container's duration counts microseconds, so 12500000 gives 12.5.
  return format.duration != AV_NOPTS_VALUE ? static_cast<double>(format.duration) / AV_TIME_BASE : 0.0;
}

VideoFrame VideoFrameReader::frameAt(double seconds, int maxEdge) {
  Impl& impl = *impl_;
  // Keeps the latest frame until one starts after the wanted time. With frames at 0, 0.04 and 0.08
  // and a request for 0.05, the third ends the loop and the second is returned. If the very first
  // already starts later it is returned itself, and past the end of the track the last frame
  // remains.
  const auto shownAt = [&] {
    FramePointer kept;
    while (FramePointer frame = impl.nextFrame()) {
      bool startsAfter = impl.frameTime(*frame) > seconds + timeSlack;
      if (startsAfter && kept) break;
      kept = std::move(frame);
      if (startsAfter) break;
    }
    return kept;
  };
  impl.seekTo(seconds);
  FramePointer kept = shownAt();
  // A seek in a file without an index whose timestamps jump back (a joined
  // recording) can land past its last picture; the picture is then looked
  // for from the start, as a read from the head finds it.
  if (!kept && seconds > 0) {
    impl.rewind();
    kept = shownAt();
  }
  if (!kept) impl.fail(VideoFrameError::Kind::noFrame, "nothing near " + formatShortest(seconds) + " s");
  const FFmpegTool::PictureSize upright = impl.shown(kept->width, kept->height);
  // The 1.0 keeps small pictures from being enlarged. A 2160 × 3840 upright picture with maxEdge
  // 1920 gets 0.5 and becomes 1080 × 1920.
  double scale = std::min({1.0, maxEdge / upright.width, maxEdge / upright.height});
  int width = std::max(1, static_cast<int>(std::lround(upright.width * scale)));
  int height = std::max(1, static_cast<int>(std::lround(upright.height * scale)));
  // Conversion comes before the turn, so a sideways track is scaled with swapped sides: 1920 ×
  // 1080 here, which rotatedFrame makes 1080 × 1920.
  if (impl.turns % 2 == 1) std::swap(width, height);
  return rotatedFrame(impl.converted(*kept, width, height), impl.turns);
}

void VideoFrameReader::readSpan(double start, double duration, SpanFrameSize size,
                                const std::function<void(double, VideoFrame&&)>& each) {
  Impl& impl = *impl_;
  impl.seekTo(start);
  double end = start + duration;
  while (FramePointer frame = impl.nextFrame()) {
    double time = impl.frameTime(*frame);
    // Both limits are shifted by the same slack, so neighbouring spans share no frame and lose
    // none. For start 2 and duration 1 a frame at 1.9996 belongs to this span, and one at 2.9996
    // to the next.
    if (time < start - timeSlack) continue;
    if (time >= end - timeSlack) break;
    if (size == SpanFrameSize::small192x108) {
      each(time, impl.converted(*frame, 192, 108));
      continue;
    }
    bool sideways = impl.turns % 2 == 1;
    const FFmpegTool::PictureSize upright = impl.shown(frame->width, frame->height);
    double wide = upright.width, high = upright.height;
    // Scaled by the longer side and never enlarged; the sides are then rounded to even numbers one
    // by one, so the aspect can shift by a pixel or so.
    double scale = std::min({1.0, 1280.0 / std::max(wide, 1.0), 1280.0 / std::max(high, 1.0)});
    int uprightWide = evenSide(wide * scale), uprightHigh = evenSide(high * scale);
    VideoFrame scaled = impl.converted(*frame, sideways ? uprightHigh : uprightWide, sideways ? uprightWide : uprightHigh);
    each(time, rotatedFrame(scaled, impl.turns));
  }
}

// Reads packets without decoding them, going around frames and straight to the demuxer. That
// leaves the decoder out of step with the file, hence the seek back at the end.
std::vector<VideoFrameReader::SampleTime> VideoFrameReader::sampleTimes() {
  Impl& impl = *impl_;
  impl.seekTo(0);
  std::vector<SampleTime> times;
  while (true) {
    impl.checkStop();
    int status = av_read_frame(impl.format.get(), impl.packet.get());
    impl.moved = true;
    if (status < 0) break;
    if (impl.packet->stream_index == impl.stream->index) {
      // A packet without a presentation time is listed by its decode time, and one without either
      // is left out.
      std::int64_t stamp = impl.packet->pts != AV_NOPTS_VALUE ? impl.packet->pts : impl.packet->dts;
      if (stamp != AV_NOPTS_VALUE) {
        times.push_back({impl.seconds(stamp), (impl.packet->flags & AV_PKT_FLAG_DISCARD) == 0});
      }
    }
    // Each packet read holds a reference to its data that has to be released before the next read.
    av_packet_unref(impl.packet.get());
  }
  // A stop also ends the loop through a failed read, so the token is asked again; without this a
  // shortened list would pass for the whole one.
  impl.checkStop();
  impl.seekTo(0);
  return times;
}

// The frame's pixels must fill width × height × 4 bytes, as isEmpty looks at the sides alone. An
// empty result also stands for lack of memory or a scaler that could not be made.
std::vector<std::uint8_t> greyPixels(const VideoFrame& frame, int width, int height) {
  if (width <= 0 || height <= 0 || frame.isEmpty()) return {};
  FramePointer source = paddedFrame(frame.width, frame.height, AV_PIX_FMT_BGRA);
  FramePointer grey = paddedFrame(width, height, AV_PIX_FMT_GRAY8);
  if (!source || !grey) return {};
  const std::size_t sourceRow = static_cast<std::size_t>(frame.width) * 4;
  for (int row = 0; row < frame.height; ++row) {
    std::memcpy(source->data[0] + static_cast<std::ptrdiff_t>(source->linesize[0]) * row,
                frame.bgra.data() + sourceRow * row, sourceRow);
  }
  // Made and freed within the call, as there is no reader here to keep a context for the next
  // picture.
  SwsContext* scaler = sws_getContext(frame.width, frame.height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_GRAY8,
                                      SWS_BILINEAR | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (!scaler) return {};
  sws_scale(scaler, source->data, source->linesize, 0, frame.height, grey->data, grey->linesize);
  sws_freeContext(scaler);
  return packedRows(*grey, static_cast<std::size_t>(width));
}

}  // namespace dedava
