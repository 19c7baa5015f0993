// Private helpers of the preview engine over libavformat and libavcodec:
// owners that free what they hold, opening a file that a stop token can
// interrupt, and the decoder of one stream.
#pragma once

#include "media/hdr_to_sdr.h"
#include "media/libav_handles.h"
#include "media/video_frames.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <stop_token>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct SwsContext;

namespace dedava::dezuza::preview {

std::string averrorText(int code);

// An open file. The stop token (kept here, so it outlives the context)
// interrupts blocking reads.
struct FormatInput {
  std::unique_ptr<std::stop_token> stopToken;
  std::unique_ptr<AVFormatContext, media_asset::FormatCloser> context;
};

// Throws MediaOpenError ("Couldn't open <name>: <reason>.") or CancelledError.
FormatInput openFormatInput(const std::filesystem::path& file, const std::stop_token& stopToken);

// A decoder for one stream; none when there is no decoder or it can't start.
media_asset::CodecPointer openStreamDecoder(const AVStream& stream, int threads, std::string& failure);

// Counts the engine's live worker threads: each thread body holds a guard.
struct WorkerThreadGuard {
  WorkerThreadGuard();
  ~WorkerThreadGuard();
  static int live();
};

// How a stream's pictures are shown: turned upright, their pixels made
// square, and HDR made SDR as the export makes it.
struct ShownPicture {
  int quarterTurns = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> pixelShape;  // width:height of a stored pixel, when not square
  std::optional<HDRToneMap> hdr;

  // Of the stream as ffprobe reads it (the export cuts by those facts).
  static ShownPicture of(const AVFormatContext& format, const AVStream& stream);
};

// Converts decoded pictures into upright BGRA frames of their shown shape
// that fit a box.
class FrameConverter {
 public:
  FrameConverter(ShownPicture shown, int maxEdge);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;
  // The converted picture, shared and never changed; empty when the picture
  // can't be converted. Pixel buffers of released frames are used again.
  std::shared_ptr<const VideoFrame> convert(const AVFrame& frame);

 private:
  struct BufferPool {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> free;
  };
  // Into `out`'s size and buffer; false when the picture can't be converted.
  bool convertSdr(const AVFrame& frame, VideoFrame& out);
  // The picture's Y'CbCr scaled to `out`'s size, made SDR as the export makes it.
  bool convertHdr(const AVFrame& frame, VideoFrame& out);

  std::shared_ptr<BufferPool> pool_ = std::make_shared<BufferPool>();
  ShownPicture shown_;
  int maxEdge_;
  std::optional<HdrToSdrConverter> hdr_;
  std::vector<std::uint16_t> hdrPlanes_;
  ::SwsContext* scaler_ = nullptr;
  bool fullRange_ = false;
  int colorSpace_ = -1;  // the AVColorSpace the converter's tables were built for
};

// Clockwise quarter turns that make a stored frame of the stream upright.
int quarterTurnsOf(const AVStream& stream);

}  // namespace dedava::dezuza::preview
