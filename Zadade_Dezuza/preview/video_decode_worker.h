// The picture side of the preview engine: one thread that decodes the
// first picture track of a file into upright BGRA frames ahead of the
// player. A restart (a seek, the start of play, a change of direction) gives
// a new generation: forward generations hand out the frame shown at their
// time first and then every later frame in presentation order; reverse
// generations hand out the frames at or before their time latest first,
// decoding the file one group of pictures at a time from its keyframe.
// A forward generation whose time lies ahead of what was decoded, before the
// next keyframe that a seek would start from, goes on from there instead:
// frames decoded ahead and not shown yet are used again, so a step to the
// next frame decodes at most one.
//
// Frames are decoded ahead to cover `lookAheadSeconds` of play at the rate
// the player runs at (at least `minimumAheadFrames`, at most what
// `aheadPictureBytes` of pictures hold), so that faster play has as much
// time in hand against a late decode as play at 1x.
#pragma once

#include "media/damaged_input.h"
#include "media/video_frames.h"
#include "preview/media_time.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace dedava::dezuza::preview {

struct DecodedFrame {
  MediaTime time;  // the frame's presentation time, as the file states it
  std::shared_ptr<const VideoFrame> picture;
};

class VideoDecodeWorker {
 public:
  enum class Direction { forward, reverse };

  static constexpr double lookAheadSeconds = 0.2;
  static constexpr std::size_t minimumAheadFrames = 6;
  static constexpr std::size_t aheadPictureBytes = std::size_t{256} << 20;

  // `onFirstFrame` runs on the worker thread when a generation has handed out
  // its first frame, or ended without one; `onFilled` when the frames it
  // decoded ahead first fill the look-ahead of the rate (or it ended), once
  // per generation and rate.
  VideoDecodeWorker(std::filesystem::path file, int streamIndex, int maxEdge,
                    std::function<void(std::uint64_t generation)> onFirstFrame,
                    std::function<void(std::uint64_t generation)> onFilled = {});
  ~VideoDecodeWorker();
  VideoDecodeWorker(const VideoDecodeWorker&) = delete;
  VideoDecodeWorker& operator=(const VideoDecodeWorker&) = delete;

  // Drops what was decoded and starts a new generation; answers its number.
  std::uint64_t restart(MediaTime time, Direction direction);
  std::uint64_t generation() const;
  Direction direction() const;

  // The speed of play the look-ahead is sized for (its magnitude; 1 while paused).
  void setPlaybackRate(double rate);
  // The frames decoded ahead fill the look-ahead, or the current generation
  // has handed out every frame it will.
  bool isFilled() const;
  // Waits up to `limit` of real time until isFilled(); answers whether it is.
  bool waitUntilFilled(std::chrono::milliseconds limit) const;

  // The next frame of the current generation, if decoded yet.
  std::optional<DecodedFrame> front() const;
  void popFront();
  // The current generation has handed out every frame it will.
  bool isExhausted() const;
  // Waits up to `limit` of real time until a frame is there or the
  // generation is exhausted; answers whether one of them happened.
  bool waitForFrame(std::chrono::milliseconds limit) const;
  // Why decoding stopped early, if it did.
  std::optional<std::string> failure() const;
  // Frames the current generation took from the decoder before it handed
  // out its first frame (0 when frames decoded ahead served it).
  int decodedBeforeFirstFrame() const;

  // Threads of every worker alive in the process (the engine's own and its
  // decoders), for checks that nothing outlives its owner.
  static int liveThreads();

 private:
  struct Decoder;
  struct Pending;
  void run();
  // Opens the file and its picture decoder, keeping a damage log already begun.
  std::unique_ptr<Decoder> openDecoder(std::unique_ptr<media_asset::DamageLog> damage) const;
  // False when the seek before the run found no frame at all.
  bool decodeForward(Decoder& decoder, std::uint64_t generation, MediaTime target);
  void decodeReverse(Decoder& decoder, std::uint64_t generation, MediaTime target);
  // Hands a frame out; false when the generation moved on (stop decoding).
  bool deliver(std::uint64_t generation, DecodedFrame frame);
  void finishGeneration(std::uint64_t generation, std::optional<std::string> failure);
  bool isCurrent(std::uint64_t generation) const;
  // The frame rate and converted picture size the look-ahead is sized by.
  void rememberPictureFacts(const Decoder& decoder);
  // Callers hold mutex_. How many frames the look-ahead holds at the rate.
  std::size_t aheadFramesLocked() const;
  bool isFilledLocked() const;

  std::filesystem::path file_;
  int streamIndex_;
  int maxEdge_;
  std::function<void(std::uint64_t)> onFirstFrame_;
  std::function<void(std::uint64_t)> onFilled_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t generation_ = 0;
  MediaTime target_;
  Direction direction_ = Direction::forward;
  std::deque<DecodedFrame> frames_;
  // Frames a restart took from the queue unshown, for the worker to use again.
  std::deque<DecodedFrame> unshown_;
  int decodedBeforeFirstFrame_ = 0;
  bool exhausted_ = true;
  bool firstFrameTold_ = false;
  bool filledTold_ = false;
  double playbackRate_ = 1;
  // Of the open picture track, once the worker opened it.
  double framesPerSecond_ = 30;
  std::size_t pictureBytes_ = 0;
  std::optional<std::string> failure_;
  std::thread thread_;
};

}  // namespace dedava::dezuza::preview
