// The preview engine of this application, on libavformat, libavcodec,
// libswscale, libswresample and libavfilter. It plays on the injected main
// executor's clock: the position is the anchor plus rate × the time passed on
// that clock, pictures become current when their time comes, sound is
// scheduled onto the audio output at the clock time it is to be heard, and
// the end of play, periodic times and seek answers are posted to the main
// executor. Decoding runs on worker threads (one for pictures, one for sound
// per item; loads on a loader thread).
//
// Seeks are exact: decoding starts at the keyframe before the time and the
// picture shown is the last at or before it. Forward play at 0.5× to 4×
// keeps the pitch; reverse play runs at 1× through groups of pictures
// backwards, silently. Only the first enabled sound track plays; subtitles
// are never decoded. Of a composition's picture tracks the first is shown.
#pragma once

#include "async/executor.h"
#include "preview/audio_output.h"
#include "preview/preview_engine.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace dedava::dezuza::preview {

struct LibavPreviewEngineOptions {
  // Pictures are made to fit a box of this edge.
  int maxFrameEdge = 1920;
  // On a clock that only moves when told (tests), play waits for each
  // picture and each block of sound it needs, up to `decodingPatience` of
  // real time, so that nothing is late for lack of decoding time. On a real
  // clock play never waits: what is not decoded in time is shown late.
  bool waitsForDecoding = false;
  std::chrono::milliseconds decodingPatience{10000};
};

// One picture becoming current.
struct FramePresentation {
  MediaTime time;
  MainExecutor::SteadyClock::time_point dueAt;  // when its time came on the clock
  MainExecutor::SteadyClock::time_point shownAt;
};

struct PlaybackStatistics {
  std::int64_t framesShown = 0;
  // Shown more than `lateTolerance` after their time, or skipped.
  std::int64_t framesLate = 0;
  static constexpr std::chrono::milliseconds lateTolerance{10};
  // Frames the last seek decoded before its picture (none when frames
  // decoded ahead already held it).
  int framesDecodedForLastSeek = 0;
};

class LibavPreviewEngine final : public PreviewEngine {
 public:
  using Options = LibavPreviewEngineOptions;

  LibavPreviewEngine(MainExecutor& main, std::shared_ptr<AudioOutput> output, Options options = {});
  ~LibavPreviewEngine() override;
  LibavPreviewEngine(const LibavPreviewEngine&) = delete;
  LibavPreviewEngine& operator=(const LibavPreviewEngine&) = delete;

  PreviewCompletion<AssetLoad> loadAsset(PreviewSource source) override;
  std::shared_ptr<PreviewItem> makeItem(const AssetLoad& load) override;
  void replaceCurrentItem(std::shared_ptr<PreviewItem> item) override;
  std::shared_ptr<PreviewItem> currentItem() const override;
  MediaTime currentTime() const override;
  double rate() const override;
  void setRate(double rate) override;
  PreviewCompletion<bool> seek(MediaTime time) override;
  ObservationToken addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> listener) override;
  void setMuted(bool isMuted) override;
  bool isMuted() const override;
  PreviewCompletion<VideoTrackLoad> loadVideoTrack(std::filesystem::path file) override;
  std::shared_ptr<const VideoFrame> currentFrame() const override;
  ObservationToken observeCurrentFrame(std::function<void()> listener) override;

  // Every picture that becomes current while playing or after a seek.
  [[nodiscard]] ObservationToken observePresentations(std::function<void(const FramePresentation&)> listener);
  PlaybackStatistics statistics() const;
  // Play was asked for and its clock has not started: it waits (on a real
  // clock up to a second) until the pictures ahead of it are decoded.
  bool isWaitingToPlay() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace dedava::dezuza::preview
