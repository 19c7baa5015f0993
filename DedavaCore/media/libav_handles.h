// Owning handles of libav objects, shared by the in-process readers of media
// files (the media layer's and the preview engine's).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <stop_token>

namespace dedava::media_asset {

struct FormatCloser {
  void operator()(AVFormatContext* context) const {
    if (context) avformat_close_input(&context);
  }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const {
    if (context) avcodec_free_context(&context);
  }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const {
    if (frame) av_frame_free(&frame);
  }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const {
    if (packet) av_packet_free(&packet);
  }
};
using FormatPointer = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPointer = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePointer = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPointer = std::unique_ptr<AVPacket, PacketFreer>;

// An interrupt callback for AVFormatContext: `opaque` is a std::stop_token.
inline int interruptWhenStopped(void* opaque) {
  return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0;
}

}  // namespace dedava::media_asset
