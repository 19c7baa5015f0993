#include "preview/libav_support.h"

#include "foundation/cancellation.h"
#include "media/media_asset_reader.h"
#include "media/media_probe.h"
#include "preview/media_facts.h"
#include "runtime/system_conditions.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace dedava::dezuza::preview {

namespace {

int interruptWhenStopped(void* opaque) { return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0; }

}  // namespace

std::string averrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

FormatInput openFormatInput(const std::filesystem::path& file, const std::stop_token& stopToken) {
  FormatInput input;
  input.stopToken = std::make_unique<std::stop_token>(stopToken);
  std::string name = file.filename().string();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw MediaOpenError("Couldn't open " + name + ": out of memory.");
  raw->interrupt_callback.callback = interruptWhenStopped;
  raw->interrupt_callback.opaque = input.stopToken.get();
  int status = avformat_open_input(&raw, std::filesystem::absolute(file).c_str(), nullptr, nullptr);
  if (status < 0) {
    if (stopToken.stop_requested()) throw CancelledError();
    throw MediaOpenError("Couldn't open " + name + ": " + averrorText(status) + ".");
  }
  input.context.reset(raw);
  status = avformat_find_stream_info(raw, nullptr);
  if (status < 0) {
    if (stopToken.stop_requested()) throw CancelledError();
    throw MediaOpenError("Couldn't read the streams of " + name + ": " + averrorText(status) + ".");
  }
  return input;
}

media_asset::CodecPointer openStreamDecoder(const AVStream& stream, int threads, std::string& failure) {
  const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!decoder) {
    failure = "no decoder for its format";
    return nullptr;
  }
  media_asset::CodecPointer codec(avcodec_alloc_context3(decoder));
  if (!codec) {
    failure = "out of memory";
    return nullptr;
  }
  int status = avcodec_parameters_to_context(codec.get(), stream.codecpar);
  if (status >= 0) {
    codec->pkt_timebase = stream.time_base;
    codec->thread_count = threads;
    status = avcodec_open2(codec.get(), decoder, nullptr);
  }
  if (status < 0) {
    failure = averrorText(status);
    return nullptr;
  }
  return codec;
}

namespace {
std::atomic<int> liveWorkerThreads{0};
}  // namespace

WorkerThreadGuard::WorkerThreadGuard() { ++liveWorkerThreads; }
WorkerThreadGuard::~WorkerThreadGuard() { --liveWorkerThreads; }
int WorkerThreadGuard::live() { return liveWorkerThreads.load(); }

ShownPicture ShownPicture::of(const AVFormatContext& format, const AVStream& stream) {
  ShownPicture shown;
  shown.quarterTurns = quarterTurnsOf(stream);
  // The container's pixel shape before the codec's, as ffprobe reads it.
  const AVRational shape =
      av_guess_sample_aspect_ratio(const_cast<AVFormatContext*>(&format), const_cast<AVStream*>(&stream), nullptr);
  if (shape.num > 0 && shape.den > 0 && shape.num != shape.den) shown.pixelShape.emplace(shape.num, shape.den);
  if (stream.codecpar->color_trc == AVCOL_TRC_ARIB_STD_B67) shown.hdr = HDRToneMap::hlg;
  if (stream.codecpar->color_trc == AVCOL_TRC_SMPTE2084) shown.hdr = HDRToneMap::pq;
  return shown;
}

FrameConverter::FrameConverter(ShownPicture shown, int maxEdge) : shown_(std::move(shown)), maxEdge_(maxEdge) {
  if (shown_.hdr) hdr_.emplace(*shown_.hdr);
}

FrameConverter::~FrameConverter() { sws_freeContext(scaler_); }

namespace {

// swscale's vector code may store a little past the last pixel of the
// picture: a buffer keeps room for it, so the heap after it stays intact.
constexpr std::size_t scalerOverrun = 256;
// The least share of an HDR picture one thread makes SDR, and the largest
// edge of an HDR picture shown.
constexpr int hdrPixelsPerBand = 256 * 1024;
constexpr int hdrMaxEdge = 1280;

}  // namespace

bool FrameConverter::convertSdr(const AVFrame& frame, VideoFrame& out) {
  // The full-range ("J") formats are their plain twins read at full range.
  auto format = static_cast<AVPixelFormat>(frame.format);
  bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P, fullRange = true; break;
    case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P, fullRange = true; break;
    case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P, fullRange = true; break;
    default: break;
  }
  ::SwsContext* previous = scaler_;
  scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, format, out.width, out.height, AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  // The matrix the picture says it was made with (BT.709 for most cameras
  // and phones), as ffmpeg's scaler takes it; BT.601 when it says none.
  // Setting the colour details rebuilds the converter's tables: only when
  // the converter, the range or the matrix changed.
  if (scaler_ != previous || fullRange != fullRange_ || frame.colorspace != colorSpace_) {
    const int* coefficients = sws_getCoefficients(frame.colorspace);
    sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    fullRange_ = fullRange;
    colorSpace_ = frame.colorspace;
  }
  std::uint8_t* planes[4] = {out.bgra.data(), nullptr, nullptr, nullptr};
  int strides[4] = {out.width * 4, 0, 0, 0};
  sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides);
  return true;
}

bool FrameConverter::convertHdr(const AVFrame& frame, VideoFrame& out) {
  const int width = out.width, height = out.height;
  // Scaled as 16-bit Y'CbCr (swscale keeps the codes: 10-bit ones times 64),
  // made SDR by the converter's own matrix.
  scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                                 height, AV_PIX_FMT_YUV444P16, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  // Each plane keeps room behind it for what the scaler stores past its end.
  const std::size_t plane = std::size_t(width) * height + scalerOverrun;
  hdrPlanes_.resize(3 * plane);
  std::uint16_t* y = hdrPlanes_.data();
  std::uint16_t* cb = y + plane;
  std::uint16_t* cr = cb + plane;
  std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(y), reinterpret_cast<std::uint8_t*>(cb),
                             reinterpret_cast<std::uint8_t*>(cr), nullptr};
  int strides[4] = {width * 2, width * 2, width * 2, 0};
  sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides);
  // A large picture is made SDR in bands side by side, as the decoder works.
  const bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  const int pixels = width * height;
  const int bands = std::clamp(pixels / hdrPixelsPerBand, 1, std::clamp(activeProcessorCount(), 1, 4));
  const auto convertBand = [&](int band) {
    const int first = int(std::int64_t(pixels) * band / bands), last = int(std::int64_t(pixels) * (band + 1) / bands);
    hdr_->convert(y + first, cb + first, cr + first, fullRange, out.bgra.data() + std::size_t(first) * 4, last - first);
  };
  std::vector<std::jthread> helpers;
  for (int band = 1; band < bands; ++band) helpers.emplace_back(convertBand, band);
  convertBand(0);
  return true;
}

std::shared_ptr<const VideoFrame> FrameConverter::convert(const AVFrame& frame) {
  const bool sideways = shown_.quarterTurns % 2 == 1;
  const FFmpegTool::PictureSize upright =
      FFmpegTool::shownPictureSize(std::max(frame.width, 1), std::max(frame.height, 1), shown_.pixelShape, sideways);
  // An HDR picture is made SDR pixel by pixel: it is shown at most hdrMaxEdge wide or high.
  const double edge = hdr_ ? std::min(maxEdge_, hdrMaxEdge) : maxEdge_;
  double scale = std::min({1.0, edge / upright.width, edge / upright.height});
  int width = std::max(1, static_cast<int>(std::lround(upright.width * scale)));
  int height = std::max(1, static_cast<int>(std::lround(upright.height * scale)));
  if (sideways) std::swap(width, height);
  // A released frame gives its buffer back to the pool, so that play does
  // not map, fault in and clear a fresh picture's memory for every frame.
  std::weak_ptr<BufferPool> pool = pool_;
  auto recycle = [pool](VideoFrame* released) {
    if (auto owner = pool.lock()) {
      std::lock_guard lock(owner->mutex);
      if (owner->free.size() < 16) owner->free.push_back(std::move(released->bgra));
    }
    delete released;
  };
  std::unique_ptr<VideoFrame> out(new VideoFrame);
  out->width = width;
  out->height = height;
  std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  {
    std::lock_guard lock(pool_->mutex);
    while (!pool_->free.empty() && out->bgra.size() != bytes) {
      out->bgra = std::move(pool_->free.back());
      pool_->free.pop_back();
    }
  }
  out->bgra.reserve(bytes + scalerOverrun);
  out->bgra.resize(bytes);
  if (!(hdr_ ? convertHdr(frame, *out) : convertSdr(frame, *out))) return std::make_shared<const VideoFrame>();
  if (shown_.quarterTurns != 0) *out = rotatedFrame(*out, shown_.quarterTurns);
  return std::shared_ptr<const VideoFrame>(out.release(), recycle);
}

int quarterTurnsOf(const AVStream& stream) {
  const std::int32_t* matrix = media_asset::displayMatrix(stream);
  if (!matrix) return 0;
  double counterClockwise = av_display_rotation_get(matrix);
  if (!std::isfinite(counterClockwise)) return 0;
  long turns = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

}  // namespace dedava::dezuza::preview
