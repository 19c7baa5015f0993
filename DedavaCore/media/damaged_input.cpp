#include "media/damaged_input.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "media/media_asset_reader.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <utility>

namespace dedava::media_asset {

DamageLog::DamageLog(std::string reader, std::string fileName)
    : reader_(std::move(reader)), fileName_(std::move(fileName)) {}

void DamageLog::dropped(std::optional<double> seconds, const std::string& detail) {
  ++dropped_;
  logFirst(seconds, detail, "dropped it and reads on");
}

void DamageLog::concealed(std::optional<double> seconds, const std::string& detail) {
  ++concealed_;
  logFirst(seconds, detail, "uses the decoder's concealed frame and reads on");
}

void DamageLog::logFirst(std::optional<double> seconds, const std::string& detail, const char* outcome) {
  if (std::exchange(logged_, true)) return;
  const std::string where = seconds ? " at " + formatFixed(*seconds, 3) + " s" : "";
  CoreLog::info(reader_ + ": " + CoreLog::escaped(fileName_) + " is damaged" + where + " (" +
                CoreLog::escaped(detail) + "); the reader " + outcome +
                " (later damage in this file is not logged)");
}

std::optional<double> timestampSeconds(std::int64_t timestamp, AVRational base) {
  if (timestamp == AV_NOPTS_VALUE || base.den == 0) return std::nullopt;
  return static_cast<double>(timestamp) * av_q2d(base);
}

namespace {

// A decoder that fails this many frames in a row without handing one out is
// taken to be stuck rather than reading damage.
constexpr int stuckDecoderFailures = 64;

// How many seek points a seek steps back over when each lands on a frame
// that is no key frame.
constexpr int seeksBackPastFalseKeyFrames = 4;

bool isOutOfMemory(int status) { return status == AVERROR(ENOMEM); }

}  // namespace

FrameSource::FrameSource(AVFormatContext& format, const AVStream& stream, AVCodecContext& codec, DamageLog& damage,
                         std::stop_token stopToken)
    : format_(format), stream_(stream), codec_(codec), damage_(damage), stop_(std::move(stopToken)),
      packet_(av_packet_alloc()) {
  if (!packet_) throw DecodeFailure("out of memory");
}

void FrameSource::checkStop() const {
  if (stop_.stop_requested()) throw CancelledError();
}

bool FrameSource::next(AVFrame& frame) {
  while (true) {
    checkStop();
    const int status = avcodec_receive_frame(&codec_, &frame);
    if (status == 0) {
      failedInARow_ = 0;
      if (frame.decode_error_flags || (frame.flags & AV_FRAME_FLAG_CORRUPT)) {
        const std::int64_t stamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        damage_.concealed(timestampSeconds(stamp, stream_.time_base), "a frame its decoder marked as damaged");
      }
      return true;
    }
    if (status == AVERROR_EOF) return false;
    if (status != AVERROR(EAGAIN)) {
      // A frame the decoder failed: dropped; the decoder may have more.
      if (isOutOfMemory(status) || ++failedInARow_ >= stuckDecoderFailures) throw DecodeFailure(failureText(status));
      damage_.dropped(lastPacketSeconds_, failureText(status));
      continue;
    }
    if (draining_) return false;
    readPacket();
  }
}

void FrameSource::readPacket() {
  int status = av_read_frame(&format_, packet_.get());
  if (status < 0) {
    checkStop();
    // The end, or a read error that ffmpeg also takes for the end.
    if (status != AVERROR_EOF && status != AVERROR_EXIT) {
      damage_.dropped(lastPacketSeconds_, "the file could not be read past here: " + failureText(status));
    }
    draining_ = true;
    avcodec_send_packet(&codec_, nullptr);
    return;
  }
  if (packet_->stream_index == stream_.index) {
    lastPacketSeconds_ =
        timestampSeconds(packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts, stream_.time_base);
    ++packetsSent_;
    const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    bool isPassed = false;
    if (skipBefore_ && stamp != AV_NOPTS_VALUE) {
      isPassed = latestSentUpToSkip_ && stamp < *latestSentUpToSkip_;
      if (stamp <= *skipBefore_ && (!latestSentUpToSkip_ || stamp > *latestSentUpToSkip_)) latestSentUpToSkip_ = stamp;
    }
    // The decoder reads the setting with each packet, on any of its threads.
    codec_.skip_frame = isPassed ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    const int sent = avcodec_send_packet(&codec_, packet_.get());
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
      // A packet the decoder refuses: dropped, as ffmpeg drops it.
      if (isOutOfMemory(sent)) {
        av_packet_unref(packet_.get());
        throw DecodeFailure(failureText(sent));
      }
      damage_.dropped(lastPacketSeconds_, failureText(sent));
    }
  }
  av_packet_unref(packet_.get());
}

bool FrameSource::seekToStartableSeekPoint(std::int64_t target) {
  // Decoded from a false seek point, the first frame has no picture to refer
  // to, so the seek goes back to the seek point before.
  bool sought = seekBackTo(target);
  for (int back = 0; sought && back < seeksBackPastFalseKeyFrames; ++back) {
    const std::optional<std::int64_t> landed = landedOnFrameThatIsNoKeyFrame();
    const bool isFalse = landed && std::min(*landed, target) > 0;
    if (isFalse) target = std::min(*landed, target) - 1;
    // The packet read is the decoder's: the seek is made again.
    sought = seekBackTo(target);
    if (!isFalse) break;
  }
  return sought;
}

bool FrameSource::seekBackTo(std::int64_t target) {
  return av_seek_frame(&format_, stream_.index, target, AVSEEK_FLAG_BACKWARD) >= 0;
}

std::optional<std::int64_t> FrameSource::landedOnFrameThatIsNoKeyFrame() {
  // The other streams are discarded, so the first packet read is the picture's.
  const int status = av_read_frame(&format_, packet_.get());
  if (status < 0) return std::nullopt;
  std::optional<std::int64_t> landed;
  const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
  if (packet_->stream_index == stream_.index && !(packet_->flags & AV_PKT_FLAG_KEY) && stamp != AV_NOPTS_VALUE) {
    landed = stamp;
  }
  av_packet_unref(packet_.get());
  return landed;
}

void FrameSource::restart() {
  avcodec_flush_buffers(&codec_);
  draining_ = false;
  failedInARow_ = 0;
  packetsSent_ = 0;
  skipBefore_.reset();
  latestSentUpToSkip_.reset();
}

void FrameSource::skipUnreferencedBefore(std::optional<std::int64_t> ticks) {
  if (ticks != skipBefore_) latestSentUpToSkip_.reset();
  skipBefore_ = ticks;
}

}  // namespace dedava::media_asset
