#include "preview/video_decode_worker.h"

#include "foundation/core_log.h"
#include "media/damaged_input.h"
#include "preview/libav_support.h"
#include "preview/media_facts.h"
#include "runtime/system_conditions.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace dedava::dezuza::preview {

namespace {

// Decoder threads. Each frame thread holds one frame back: after a seek the
// target comes out only once the threads behind it have taken a packet
// each, so threads beyond what the cores run at once decode frames past the
// target while the target waits. Four keep play of 1080p well above twice
// its rate.
int decoderThreads() { return std::clamp(activeProcessorCount(), 1, 4); }

}  // namespace

// A frame taken from the decoder and not handed out yet: as decoded, or
// already converted.
struct VideoDecodeWorker::Pending {
  MediaTime time;
  media_asset::FramePointer decoded;
  std::optional<DecodedFrame> converted;
};

// The open file and decoder, owned by the worker thread.
struct VideoDecodeWorker::Decoder {
  FormatInput input;
  AVStream* stream = nullptr;
  media_asset::CodecPointer codec;
  std::unique_ptr<media_asset::DamageLog> damage;
  std::unique_ptr<media_asset::FrameSource> frames;
  std::unique_ptr<FrameConverter> converter;
  // Since the last seek, in presentation order: frames taken from the
  // decoder and not handed out, and the time of the last one taken. Valid
  // while `isContinuous`.
  std::deque<Pending> pending;
  std::optional<MediaTime> lastTaken;
  bool isContinuous = false;
  bool standsAtStart = false;  // opened again to read from the start: the next run needs no seek
  int taken = 0;               // frames taken from the decoder, ever

  MediaTime timeOf(const AVFrame& frame) const {
    std::int64_t stamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    if (stamp == AV_NOPTS_VALUE) stamp = 0;
    return MediaTime{stamp * stream->time_base.num, stream->time_base.den};
  }
  std::int64_t ticksOf(MediaTime time) const {
    return av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, stream->time_base,
                            static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
  }
  // The timestamp of the keyframe at or before the ticks in the demuxer's
  // index; none when the index does not tell.
  std::optional<std::int64_t> keyframeBefore(std::int64_t ticks) const {
    const int entry = av_index_search_timestamp(stream, ticks, AVSEEK_FLAG_BACKWARD);
    if (entry < 0) return std::nullopt;
    const AVIndexEntry* found = avformat_index_get_entry(stream, entry);
    if (!found) return std::nullopt;
    return found->timestamp;
  }
  // Whether the track's first picture lies at or before the time, by the
  // start the file states; false when it states none.
  bool startsBy(MediaTime time) const {
    return stream->start_time != AV_NOPTS_VALUE && stream->start_time <= ticksOf(time);
  }
  // Whether a forward run to the target can go on from what was decoded
  // rather than seek: the target is at or past the first frame not handed
  // out, and either among what was taken or not past the keyframe a seek
  // would decode from.
  bool reaches(MediaTime target) const {
    if (!isContinuous || !lastTaken) return false;
    // Frames skipped on the way to an earlier target may be the one shown before it.
    const auto skipped = frames->skipsUnreferencedBefore();
    if (skipped && ticksOf(target) < *skipped) return false;
    if (pending.empty() ? target <= *lastTaken : target < pending.front().time) return false;
    if (target <= *lastTaken) return true;
    const auto key = keyframeBefore(ticksOf(target));
    return key && *key <= ticksOf(*lastTaken);
  }
  // The next frame in presentation order: one not handed out yet, else a
  // newly decoded one; none at the end.
  std::optional<Pending> take() {
    if (!pending.empty()) {
      Pending first = std::move(pending.front());
      pending.pop_front();
      return first;
    }
    media_asset::FramePointer frame = next();
    if (!frame) return std::nullopt;
    ++taken;
    const MediaTime time = timeOf(*frame);
    lastTaken = time;
    return Pending{time, std::move(frame), std::nullopt};
  }
  DecodedFrame converted(Pending& frame) {
    if (!frame.converted) frame.converted = converted(*frame.decoded);
    frame.decoded.reset();
    return *frame.converted;
  }
  // Positions the demuxer at the keyframe at or before the time where a
  // decode can start (the file's start when there is none) and empties the
  // decoder.
  void seekBefore(std::int64_t ticks) {
    AVFormatContext* format = input.context.get();
    if (!frames->seekToStartableSeekPoint(ticks)) {
      std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
      if (av_seek_frame(format, stream->index, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) {
        av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
      }
    }
    frames->restart();
    pending.clear();
    lastTaken.reset();
    isContinuous = true;
  }
  // The next decoded frame; none at the end. Damaged packets and frames are
  // dropped or concealed; throws std::runtime_error when the decoder fails.
  media_asset::FramePointer next() {
    media_asset::FramePointer frame(av_frame_alloc());
    if (!frame) throw std::runtime_error("out of memory");
    return frames->next(*frame) ? std::move(frame) : nullptr;
  }
  DecodedFrame converted(const AVFrame& frame) { return {timeOf(frame), converter->convert(frame)}; }
};

VideoDecodeWorker::VideoDecodeWorker(std::filesystem::path file, int streamIndex, int maxEdge,
                                     std::function<void(std::uint64_t)> onFirstFrame,
                                     std::function<void(std::uint64_t)> onFilled)
    : file_(std::move(file)),
      streamIndex_(streamIndex),
      maxEdge_(maxEdge),
      onFirstFrame_(std::move(onFirstFrame)),
      onFilled_(std::move(onFilled)) {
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
    // Frames decoded ahead and not shown: the worker may use them again.
    if (direction_ == Direction::forward) {
      for (auto& frame : frames_) unshown_.push_back(std::move(frame));
    }
    direction_ = direction;
    frames_.clear();
    decodedBeforeFirstFrame_ = 0;
    exhausted_ = false;
    firstFrameTold_ = false;
    filledTold_ = false;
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

void VideoDecodeWorker::setPlaybackRate(double rate) {
  {
    std::lock_guard lock(mutex_);
    const double magnitude = std::isfinite(rate) && rate != 0 ? std::fabs(rate) : 1;
    // Told again when filled for this rate, even the same as before.
    filledTold_ = false;
    if (magnitude == playbackRate_) return;
    playbackRate_ = magnitude;
  }
  changed_.notify_all();
}

std::size_t VideoDecodeWorker::aheadFramesLocked() const {
  const double wanted = std::ceil(lookAheadSeconds * playbackRate_ * framesPerSecond_ - 1e-9);
  std::size_t frames = std::max(minimumAheadFrames, static_cast<std::size_t>(std::max(wanted, 0.0)));
  if (pictureBytes_ > 0) frames = std::min(frames, std::max(minimumAheadFrames, aheadPictureBytes / pictureBytes_));
  return frames;
}

bool VideoDecodeWorker::isFilledLocked() const { return exhausted_ || frames_.size() >= aheadFramesLocked(); }

bool VideoDecodeWorker::isFilled() const {
  std::lock_guard lock(mutex_);
  return isFilledLocked();
}

bool VideoDecodeWorker::waitUntilFilled(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return stopping_ || isFilledLocked(); }) && isFilledLocked();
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

int VideoDecodeWorker::decodedBeforeFirstFrame() const {
  std::lock_guard lock(mutex_);
  return decodedBeforeFirstFrame_;
}

bool VideoDecodeWorker::isCurrent(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return !stopping_ && generation_ == generation;
}

bool VideoDecodeWorker::deliver(std::uint64_t generation, DecodedFrame frame) {
  bool tellFirst = false;
  bool tellFilled = false;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || generation_ != generation || frames_.size() < aheadFramesLocked(); });
    if (stopping_ || generation_ != generation) return false;
    frames_.push_back(std::move(frame));
    tellFirst = !std::exchange(firstFrameTold_, true);
    tellFilled = isFilledLocked() && !std::exchange(filledTold_, true);
  }
  changed_.notify_all();
  if (tellFirst && onFirstFrame_) onFirstFrame_(generation);
  if (tellFilled && onFilled_) onFilled_(generation);
  return true;
}

void VideoDecodeWorker::finishGeneration(std::uint64_t generation, std::optional<std::string> failure) {
  bool tellFirst = false;
  bool tellFilled = false;
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return;
    exhausted_ = true;
    failure_ = std::move(failure);
    tellFirst = !std::exchange(firstFrameTold_, true);
    tellFilled = !std::exchange(filledTold_, true);
  }
  changed_.notify_all();
  if (tellFirst && onFirstFrame_) onFirstFrame_(generation);
  if (tellFilled && onFilled_) onFilled_(generation);
}

std::unique_ptr<VideoDecodeWorker::Decoder> VideoDecodeWorker::openDecoder(
    std::unique_ptr<media_asset::DamageLog> damage) const {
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
  opened->codec = openStreamDecoder(*opened->stream, decoderThreads(), why);
  if (!opened->codec) throw std::runtime_error(why);
  opened->damage =
      damage ? std::move(damage) : std::make_unique<media_asset::DamageLog>("Preview", file_.filename().string());
  opened->frames =
      std::make_unique<media_asset::FrameSource>(*format, *opened->stream, *opened->codec, *opened->damage);
  opened->converter = std::make_unique<FrameConverter>(ShownPicture::of(*format, *opened->stream), maxEdge_);
  return opened;
}

void VideoDecodeWorker::rememberPictureFacts(const Decoder& decoder) {
  AVRational rate = av_guess_frame_rate(decoder.input.context.get(), decoder.stream, nullptr);
  const AVCodecParameters& parameters = *decoder.stream->codecpar;
  const double wide = std::max(parameters.width, 1), high = std::max(parameters.height, 1);
  const double scale = std::min({1.0, maxEdge_ / wide, maxEdge_ / high});
  std::lock_guard lock(mutex_);
  if (rate.num > 0 && rate.den > 0) framesPerSecond_ = std::clamp(av_q2d(rate), 1.0, 240.0);
  pictureBytes_ =
      static_cast<std::size_t>(std::lround(wide * scale)) * static_cast<std::size_t>(std::lround(high * scale)) * 4;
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
        decoder = openDecoder(nullptr);
        rememberPictureFacts(*decoder);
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
      if (direction == Direction::forward) {
        if (!decodeForward(*decoder, generation, target) && isCurrent(generation)) {
          // A seek in a file without an index can miss the picture: past
          // its last one where the timestamps jump back (a joined
          // recording), on a later keyframe where the file is searched by
          // its timestamps (an MPEG program stream). The file is opened
          // afresh and decoded from its start, as a run from the head finds
          // the picture.
          decoder = openDecoder(std::move(decoder->damage));
          decoder->standsAtStart = decoder->isContinuous = true;
          decodeForward(*decoder, generation, target);
        }
      } else {
        decodeReverse(*decoder, generation, target);
      }
      finishGeneration(generation, std::nullopt);
    } catch (const std::exception& error) {
      finishGeneration(generation, std::string(error.what()));
    }
  }
}

bool VideoDecodeWorker::decodeForward(Decoder& d, std::uint64_t generation, MediaTime target) {
  // What the player left unshown comes before what the worker still holds.
  std::deque<DecodedFrame> unshown;
  {
    std::lock_guard lock(mutex_);
    unshown.swap(unshown_);
  }
  for (auto it = unshown.rbegin(); it != unshown.rend(); ++it) d.pending.push_front({it->time, nullptr, *it});
  const bool fromStart = d.standsAtStart;
  bool goesOn = fromStart || d.reaches(target);
  d.standsAtStart = false;
  if (!goesOn) d.seekBefore(d.ticksOf(target));
  // Frames that nothing refers to and that a later frame at or before the
  // target hides need no decoding.
  d.frames->skipUnreferencedBefore(d.ticksOf(target));
  const int takenBefore = d.taken;
  auto tellDecoded = [&] {
    std::lock_guard lock(mutex_);
    if (generation_ == generation) decodedBeforeFirstFrame_ = d.taken - takenBefore;
  };
  // A frame taken but not handed out goes back, in order, for the next generation.
  auto putBack = [&](std::optional<Pending>& frame) {
    if (frame) d.pending.push_front(std::move(*frame));
    frame.reset();
  };
  std::optional<Pending> kept;
  std::optional<Pending> frame;
  while (true) {
    // The last frame at or before the target, and the first one past it;
    // a frame right at the target is known to be the one shown without it.
    while ((frame = d.take()) && frame->time <= target) {
      kept = std::move(frame);
      frame.reset();
      if (!isCurrent(generation)) {
        putBack(kept);
        return true;
      }
      if (kept->time == target) break;
    }
    if (kept || !goesOn) break;
    // The frame shown at the target was handed out before: decode it again.
    putBack(frame);
    goesOn = false;
    d.seekBefore(d.ticksOf(target));
    d.frames->skipUnreferencedBefore(d.ticksOf(target));
  }
  tellDecoded();
  // The seek found no frame at all, not even one past the target.
  if (!kept && !frame) return false;
  // Or, after a seek, only frames past the target where the track has
  // pictures before it: the seek landed on a later keyframe.
  if (!kept && !fromStart && d.startsBy(target)) return false;
  // At the end of the stream the last frame is the one shown.
  if (kept && !deliver(generation, d.converted(*kept))) {
    putBack(frame);
    putBack(kept);
    return true;
  }
  // Then every later frame, until the generation moves on (checked before
  // converting, so that a new seek does not wait for a frame nobody shows).
  if (kept && !frame) frame = d.take();
  while (frame) {
    if (!isCurrent(generation) || !deliver(generation, d.converted(*frame))) {
      putBack(frame);
      return true;
    }
    frame = d.take();
  }
  return true;
}

void VideoDecodeWorker::decodeReverse(Decoder& d, std::uint64_t generation, MediaTime target) {
  {
    std::lock_guard lock(mutex_);
    unshown_.clear();
  }
  d.isContinuous = false;
  // One group of pictures at a time, latest first.
  std::int64_t upper = d.ticksOf(target);
  std::optional<std::int64_t> previousKey;
  bool current = true;
  while (current) {
    d.seekBefore(upper);
    d.isContinuous = false;
    std::vector<media_asset::FramePointer> group;
    std::optional<std::int64_t> key;
    while (media_asset::FramePointer frame = d.next()) {
      std::int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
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

int VideoDecodeWorker::liveThreads() { return WorkerThreadGuard::live(); }

}  // namespace dedava::dezuza::preview
