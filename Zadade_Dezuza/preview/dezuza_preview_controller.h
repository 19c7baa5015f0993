// The one object behind a clip preview: it drives a preview engine and
// publishes what the views show (the loaded file, its duration, the
// playhead, whether it plays, the speeds and direction, the last failure as
// a one-line message). It loads a recording (or its preview copy, or the
// camera picture with production audio), cues it frame-exactly, plays a
// range that stops exactly at its end, steps frames, shuttles with J/K/L and
// plays at a chosen speed.
//
// Main thread only. The asynchronous operations are tasks on the main
// executor; every operation that starts, stops or replaces playback raises
// `intent`, loads raise `loadGeneration` and seeks `seekGeneration`, and a
// task gives up quietly after any wait at which its counter moved on or its
// stop token fired. A cancelled cue, range or shuttle that nothing newer took
// over stops playback. A task whose controller went while it waited ends with
// CancelledError.
#pragma once

#include "appmodel/observable.h"
#include "async/lifetime.h"
#include "async/task.h"
#include "preview/media_time.h"
#include "preview/preview_engine.h"
#include "project/production_audio_source.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dedava::dezuza {

struct DezuzaPreviewControllerOptions {
  // Tests keep the engine quiet (their engines also play into a silent output).
  bool isMuted = false;
};

class DezuzaPreviewController {
 public:
  using RateCapabilities = preview::RateCapabilities;
  using MediaTime = preview::MediaTime;

  struct RangePlaybackResult {
    enum class Kind { started, notStarted, rateUnavailable };
    Kind kind = Kind::notStarted;
    std::string message;  // rateUnavailable only
    static RangePlaybackResult started() { return {Kind::started, {}}; }
    static RangePlaybackResult notStarted() { return {Kind::notStarted, {}}; }
    static RangePlaybackResult rateUnavailable(std::string text) { return {Kind::rateUnavailable, std::move(text)}; }
    bool operator==(const RangePlaybackResult&) const = default;
  };
  using ShuttleResult = RangePlaybackResult;

  struct StopBoundary {
    enum class Direction { forward, reverse };
    Direction direction = Direction::forward;
    double seconds = 0;
    bool operator==(const StopBoundary&) const = default;
  };

  struct FrameStepResult {
    enum class Kind { stepped, noFrame, unavailable, notStepped };
    Kind kind = Kind::notStepped;
    double seconds = 0;  // stepped: the new position
    bool operator==(const FrameStepResult&) const = default;
  };

  using Options = DezuzaPreviewControllerOptions;

  // The speeds offered to the user, in order.
  static const std::vector<double> playbackRates;

  explicit DezuzaPreviewController(std::shared_ptr<preview::PreviewEngine> engine, Options options = {});
  ~DezuzaPreviewController();
  DezuzaPreviewController(const DezuzaPreviewController&) = delete;
  DezuzaPreviewController& operator=(const DezuzaPreviewController&) = delete;

  // Observed state.
  Observable<std::optional<std::filesystem::path>> currentURL;
  Observable<std::optional<ProductionAudioSource>> currentProductionAudio;
  Observable<std::optional<double>> currentDuration;
  Observable<double> position{0};
  Observable<bool> isPlaying{false};
  Observable<double> playbackRate{1.0};
  Observable<std::optional<double>> shuttleRate;
  Observable<int> playbackDirection{0};
  Observable<std::optional<std::string>> lastError;
  Observable<std::int64_t> forwardStops{0, ObservableNotification::always};

  // The three counters.
  std::uint64_t intent() const { return intent_; }
  std::uint64_t loadGeneration() const { return loadGeneration_; }
  std::uint64_t seekGeneration() const { return seekGeneration_; }
  // For callers that stop playback themselves (raise, then stopPlayback()).
  void raiseIntent() { ++intent_; }

  // Where the item's speed capabilities come from (replaceable).
  std::function<RateCapabilities(const preview::PreviewItem&)> rateCapabilities;

  preview::PreviewEngine& engine() { return *engine_; }
  const std::optional<StopBoundary>& stopBoundary() const { return stopBoundary_; }
  std::optional<MediaTime> pendingSeek() const { return pendingSeek_; }
  double shownRate() const;

  // Makes the file (with production audio, if given) the engine's item at a
  // start time; true when loaded. An identical healthy item is reused untouched.
  Task<bool> load(std::filesystem::path url, std::optional<ProductionAudioSource> productionAudio, double startingAt);
  // Stops, loads if needed and seeks to the time, paused.
  Task<void> cue(std::filesystem::path url, double at, std::optional<ProductionAudioSource> productionAudio);
  // The same, with the production audio from a function that may throw; a
  // throw clears the item and shows the error's text.
  Task<void> cue(std::filesystem::path url, double at,
                 std::function<std::optional<ProductionAudioSource>()> resolveProductionAudio);
  // Plays from start and stops exactly at end.
  Task<RangePlaybackResult> playRange(std::filesystem::path url, double start, double end,
                                      std::optional<ProductionAudioSource> productionAudio);
  // A frame-exact seek of the loaded item.
  Task<void> seek(double seconds);
  Task<void> seek(MediaTime time);

  void pause();
  double pauseAtPlayhead();
  void stopPlayback();
  void unload();
  void clearItem();
  double livePosition() const;

  // Transport.
  Task<FrameStepResult> stepFrame(MediaTime from, std::int64_t count);
  Task<ShuttleResult> shuttleForward(std::filesystem::path url, double trimStart, double trimEnd, double from,
                                     std::optional<ProductionAudioSource> productionAudio);
  Task<ShuttleResult> shuttleReverse(std::filesystem::path url, double trimStart, double trimEnd, double from,
                                     std::optional<ProductionAudioSource> productionAudio);
  // The message to show when the speed is not available, else none.
  std::optional<std::string> setPlaybackRate(double rate);
  bool supportsRate(double rate, int direction) const;
  static std::string rateUnavailableMessage(double rate, int direction);

  // Internal operations the transport shares.
  void setStopBoundary(std::optional<StopBoundary> boundary);
  void stopAtBoundary();
  // Keeps only the given sound track of the item enabled, now and whenever its tracks change.
  static ObservationToken playOnlyAudioTrack(int trackID, preview::PreviewItem& item);

  // The user message of a file that can't be played.
  static const std::string cannotPlayMessage;

 private:
  Task<preview::VideoTrackLoad> videoTrack(std::filesystem::path url);
  void installTimeObserver();
  bool hasItem() const { return engine_->currentItem() != nullptr; }
  std::optional<RateCapabilities> itemCapabilities() const;
  // Raises intent and stops playback when the task was cancelled and nothing newer took over.
  void stopIfCancelledAt(std::uint64_t token, bool cancelled);

  std::shared_ptr<preview::PreviewEngine> engine_;
  std::uint64_t intent_ = 0;
  std::uint64_t loadGeneration_ = 0;
  std::uint64_t seekGeneration_ = 0;
  std::optional<StopBoundary> stopBoundary_;
  std::optional<MediaTime> pendingSeek_;
  struct FrameTrack {
    std::filesystem::path url;
    std::shared_ptr<const preview::PreviewVideoTrack> track;
  };
  std::optional<FrameTrack> frameTrack_;
  ObservationToken timeObserver_;
  ObservationToken itemEndObserver_;
  ObservationToken audioTrackObservation_;
  // The engine answers a load or seek on the loop, maybe after the controller
  // went (its owner's session or sheet ended while a file opened): every
  // await of its tasks is guarded, so such a task ends there and touches
  // nothing of the controller.
  Lifetime lifetime_;
};

}  // namespace dedava::dezuza
