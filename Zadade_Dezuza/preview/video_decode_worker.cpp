#include "preview/video_decode_worker.h"

#include "foundation/core_log.h"
#include "preview/libav_support.h"
#include "preview/media_facts.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace dedava::preview {

namespace {

// Frames decoded ahead of the player.
constexpr std::size_t aheadFrames = 6;

}  // namespace

// The open file and decoder, owned by the worker thread.
struct VideoDecodeWorker::Decoder {
  FormatInput input;
  AVStream* stream = nullptr;
  CodecPointer codec;
  PacketPointer packet{av_packet_alloc()};
  std::unique_ptr<FrameConverter> converter;
  bool draining = false;

  MediaTime timeOf(const AVFrame& frame) const {
    std::int64_t stamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    if (stamp == AV_NOPTS_VALUE) stamp = 0;
    return MediaTime{stamp * stream->time_base.num, stream->time_base.den};
  }
  std::int64_t ticksOf(MediaTime time) const {
    return av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, stream->time_base,
                            static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
  }
  // Positions the demuxer at the keyframe at or before the time (the file's
  // start when there is none) and empties the decoder.
  void seekBefore(std::int64_t ticks) {
    AVFormatContext* format = input.context.get();
    if (av_seek_frame(format, stream->index, ticks, AVSEEK_FLAG_BACKWARD) < 0) {
      std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
      if (av_seek_frame(format, stream->index, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) {
        av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
      }
    }
    avcodec_flush_buffers(codec.get());
    draining = false;
  }
  // The next decoded frame; none at the end. Throws std::runtime_error on a decoder failure.
  FramePointer next() {
    FramePointer frame(av_frame_alloc());
    while (true) {
      int status = avcodec_receive_frame(codec.get(), frame.get());
      if (status == 0) return frame;
      if (status == AVERROR_EOF) return nullptr;
      if (status != AVERROR(EAGAIN)) throw std::runtime_error(averrorText(status));
      if (draining) return nullptr;
      status = av_read_frame(input.context.get(), packet.get());
      if (status < 0) {
        draining = true;
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      if (packet->stream_index == stream->index) {
        int sent = avcodec_send_packet(codec.get(), packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
          av_packet_unref(packet.get());
          throw std::runtime_error(averrorText(sent));
        }
      }
      av_packet_unref(packet.get());
    }
  }
  DecodedFrame converted(const AVFrame& frame) {
    return {timeOf(frame), converter->convert(frame)};
  }
};

VideoDecodeWorker::VideoDecodeWorker(std::filesystem::path file, int streamIndex, int maxEdge,
                                     std::function<void(std::uint64_t)> onFirstFrame)
    : file_(std::move(file)), streamIndex_(streamIndex), maxEdge_(maxEdge), onFirstFrame_(std::move(onFirstFrame)) {
  thread_ = std::thread([this] { run(); });
}

VideoDecodeWorker::~VideoDecodeWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t VideoDecodeWorker::restart(MediaTime time, Direction direction) {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    target_ = time;
    direction_ = direction;
    frames_.clear();
    exhausted_ = false;
    firstFrameTold_ = false;
    failure_.reset();
  }
  changed_.notify_all();
  return generation;
}

std::uint64_t VideoDecodeWorker::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

VideoDecodeWorker::Direction VideoDecodeWorker::direction() const {
  std::lock_guard lock(mutex_);
  return direction_;
}

std::optional<DecodedFrame> VideoDecodeWorker::front() const {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  return frames_.front();
}

void VideoDecodeWorker::popFront() {
  {
    std::lock_guard lock(mutex_);
    if (!frames_.empty()) frames_.pop_front();
  }
  changed_.notify_all();
}

bool VideoDecodeWorker::isExhausted() const {
  std::lock_guard lock(mutex_);
  return frames_.empty() && exhausted_;
}

bool VideoDecodeWorker::waitForFrame(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return !frames_.empty() || exhausted_; });
}

std::optional<std::string> VideoDecodeWorker::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool VideoDecodeWorker::isCurrent(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return !stopping_ && generation_ == generation;
}

bool VideoDecodeWorker::deliver(std::uint64_t generation, DecodedFrame frame) {
  bool tellFirst = false;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || generation_ != generation || frames_.size() < aheadFrames; });
    if (stopping_ || generation_ != generation) return false;
    frames_.push_back(std::move(frame));
    tellFirst = !std::exchange(firstFrameTold_, true);
  }
  changed_.notify_all();
  if (tellFirst && onFirstFrame_) onFirstFrame_(generation);
  return true;
}

void VideoDecodeWorker::finishGeneration(std::uint64_t generation, std::optional<std::string> failure) {
  bool tellFirst = false;
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return;
    exhausted_ = true;
    failure_ = std::move(failure);
    tellFirst = !std::exchange(firstFrameTold_, true);
  }
  changed_.notify_all();
  if (tellFirst && onFirstFrame_) onFirstFrame_(generation);
}

void VideoDecodeWorker::run() {
  WorkerThreadGuard counted;
  std::unique_ptr<Decoder> decoder;
  std::optional<std::string> openFailure;
  std::uint64_t done = 0;
  while (true) {
    std::uint64_t generation;
    MediaTime target;
    Direction direction;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || generation_ != done; });
      if (stopping_) return;
      generation = done = generation_;
      target = target_;
      direction = direction_;
    }
    if (!decoder && !openFailure) {
      try {
        auto opened = std::make_unique<Decoder>();
        opened->input = openFormatInput(file_, {});
        AVFormatContext* format = opened->input.context.get();
        if (streamIndex_ < 0 || streamIndex_ >= static_cast<int>(format->nb_streams)) {
          throw std::runtime_error("the picture track is gone");
        }
        opened->stream = format->streams[streamIndex_];
        for (unsigned i = 0; i < format->nb_streams; ++i) {
          if (format->streams[i] != opened->stream) format->streams[i]->discard = AVDISCARD_ALL;
        }
        std::string why;
        opened->codec = openStreamDecoder(*opened->stream, 0, why);
        if (!opened->codec) throw std::runtime_error(why);
        opened->converter = std::make_unique<FrameConverter>(quarterTurnsOf(*opened->stream), maxEdge_);
        decoder = std::move(opened);
      } catch (const std::exception& error) {
        openFailure = error.what();
        CoreLog::error("Preview: couldn't decode the pictures of " + file_.filename().string() + ": " + *openFailure);
      }
    }
    if (!decoder) {
      finishGeneration(generation, openFailure);
      continue;
    }
    try {
      Decoder& d = *decoder;
      if (direction == Direction::forward) {
        d.seekBefore(d.ticksOf(target));
        FramePointer kept;
        bool handedTarget = false;
        bool current = true;
        while (current) {
          FramePointer frame = d.next();
          if (!frame) break;
          if (!handedTarget && d.timeOf(*frame) <= target) {
            kept = std::move(frame);
            if (!isCurrent(generation)) current = false;
            continue;
          }
          if (!handedTarget) {
            handedTarget = true;
            if (kept && !deliver(generation, d.converted(*kept))) break;
          }
          current = deliver(generation, d.converted(*frame));
        }
        if (current && !handedTarget && kept) deliver(generation, d.converted(*kept));
      } else {
        // One group of pictures at a time, latest first.
        std::int64_t upper = d.ticksOf(target);
        std::optional<std::int64_t> previousKey;
        bool current = true;
        while (current) {
          d.seekBefore(upper);
          std::vector<FramePointer> group;
          std::optional<std::int64_t> key;
          while (FramePointer frame = d.next()) {
            std::int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                                 : frame->pts;
            if (!key) key = stamp;
            if (stamp > upper) break;
            group.push_back(std::move(frame));
            if (!isCurrent(generation)) break;
          }
          for (auto it = group.rbegin(); it != group.rend() && current; ++it) {
            current = deliver(generation, d.converted(**it));
          }
          if (!key || group.empty() || (previousKey && *key >= *previousKey)) break;
          previousKey = key;
          upper = *key - 1;
        }
      }
      finishGeneration(generation, std::nullopt);
    } catch (const std::exception& error) {
      finishGeneration(generation, std::string(error.what()));
    }
  }
}

int VideoDecodeWorker::liveThreads() { return WorkerThreadGuard::live(); }

}  // namespace dedava::preview
