/*
 * Loads one recording at a time into the preview engine and drives it, with observable values such
 * as position and isPlaying following the engine. Its coroutines can be overtaken while they wait,
 * so counters decide what still counts: intent_ rises with actions such as cue(), playRange() and
 * pause(), loadGeneration_ with loads and seekGeneration_ with seeks. A coroutine remembers the
 * numbers it started with and drops its remaining effects when they have moved on. Playback is
 * halted through stopPlayback(), which also clears the stop boundary.
 */
#include "preview/dezuza_preview_controller.h"

#include "library/dezuza_recording_availability.h"

#include <cmath>
#include <system_error>

namespace dedava::dezuza {

using preview::MediaTime;

namespace {

// Every time handed to the engine: negative as 0, a huge one held inside the
// range of ticks, never a time that is not a number.
std::optional<MediaTime> engineTime(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  return MediaTime::clampedFromSeconds(std::max(seconds, 0.0));
}

bool fileExists(const std::filesystem::path& url) {
  std::error_code error;
  return std::filesystem::exists(url, error);
}

}  // namespace

const std::vector<double> DezuzaPreviewController::playbackRates = {0.5, 1, 1.25, 1.5, 2, 3, 4};

const std::string DezuzaPreviewController::cannotPlayMessage =
    "This computer can't play this recording's format. You can still trim clips with the transcript and export them.";

DezuzaPreviewController::DezuzaPreviewController(std::shared_ptr<preview::PreviewEngine> engine, Options options)
    : rateCapabilities([](const preview::PreviewItem& item) { return item.rateCapabilities(); }),
      engine_(std::move(engine)) {
  if (options.isMuted) engine_->setMuted(true);
  installTimeObserver();
}

DezuzaPreviewController::~DezuzaPreviewController() {
  // The observers go first, so that pausing and removing the item can't call back into a
  // controller that is being destroyed.
  audioTrackObservation_.reset();
  itemEndObserver_.reset();
  timeObserver_.reset();
  engine_->pause();
  engine_->replaceCurrentItem(nullptr);
}

void DezuzaPreviewController::installTimeObserver() {
  timeObserver_ =
      engine_->addPeriodicTimeObserver(MediaTime{60, MediaTime::preferredTimescale}, [this](MediaTime time) {
        position.set(time.seconds());
        isPlaying.set(engine_->rate() != 0);
      });
}

double DezuzaPreviewController::shownRate() const { return shuttleRate.get().value_or(playbackRate.get()); }

std::optional<DezuzaPreviewController::RateCapabilities> DezuzaPreviewController::itemCapabilities() const {
  auto item = engine_->currentItem();
  if (!item) return std::nullopt;
  return rateCapabilities(*item);
}

// Stops only when no newer action has taken over; otherwise a cancelled task would halt the
// playback that replaced it.
void DezuzaPreviewController::stopIfCancelledAt(std::uint64_t token, bool cancelled) {
  if (cancelled && intent_ == token) {
    ++intent_;
    stopPlayback();
  }
}

Task<bool> DezuzaPreviewController::load(std::filesystem::path url,
                                         std::optional<ProductionAudioSource> productionAudio, double startingAt) {
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return false;
  std::uint64_t ticket = ++loadGeneration_;
  std::uint64_t intentAtStart = intent_;
  auto stillCurrent = [&] { return loadGeneration_ == ticket && intent_ == intentAtStart && !context.isCancelled(); };

  // The item already loaded is kept, and `startingAt` is not applied to it. That is why cue() and
  // playRange() seek for themselves after a successful load.
  if (currentURL.get() == url && currentProductionAudio.get() == productionAudio && hasItem() && !lastError.get()) {
    co_return true;
  }
  clearItem();

  // GCC 12 destroys some temporaries of a co_await expression twice: every
  // awaited value here is named first.
  preview::PreviewSource source{url, productionAudio};
  auto loading = engine_->loadAsset(std::move(source));
  preview::AssetLoad loaded = co_await guarded(lifetime_, loading);
  if (loaded.failure == preview::AssetLoad::Failure::composition) {
    if (stillCurrent()) lastError.set(loaded.failureDescription);
    co_return false;
  }
  if (!stillCurrent()) co_return false;
  if (loaded.failure == preview::AssetLoad::Failure::open) {
    if (!fileExists(url)) {
      lastError.set(DezuzaRecordingAvailability::missing().problem(url.filename().string(), url).value_or(""));
    } else {
      lastError.set("The system player could not open this file: " + loaded.failureDescription);
    }
    co_return false;
  }
  if (!loaded.isPlayable) {
    lastError.set(cannotPlayMessage);
    co_return false;
  }

  std::shared_ptr<preview::PreviewItem> item = engine_->makeItem(loaded);
  if (!item) co_return false;
  if (loaded.hasLegibleGroup) item->selectNoLegibleOption();
  audioTrackObservation_.reset();
  // With several sound tracks only the first is played; otherwise they would be heard on top of
  // each other.
  if (loaded.audioTrackIDs.size() > 1) audioTrackObservation_ = playOnlyAudioTrack(loaded.audioTrackIDs.front(), *item);
  engine_->replaceCurrentItem(item);

  double start = std::isfinite(startingAt) && startingAt >= 0 ? startingAt : 0.0;
  if (start > 0) {
    auto seeking = engine_->seek(*engineTime(start));
    co_await guarded(lifetime_, seeking);
    if (!stillCurrent() || engine_->currentItem() != item) co_return false;
  }

  // Set only after the item is in place and any seek is done. A load that gives up earlier leaves
  // no URL behind, so the shortcut at the top can't take a half-finished item for a loaded one.
  currentURL.set(url);
  currentProductionAudio.set(productionAudio);
  std::optional<double> duration;
  if (loaded.duration) {
    double seconds = loaded.duration->seconds();
    if (std::isfinite(seconds) && seconds > 0) duration = seconds;
  }
  currentDuration.set(duration);
  position.set(start);
  co_return true;
}

ObservationToken DezuzaPreviewController::playOnlyAudioTrack(int trackID, preview::PreviewItem& item) {
  return item.observeTracks([&item, trackID](const std::vector<preview::ItemTrack>& tracks) {
    for (const auto& track : tracks) {
      if (track.kind != preview::TrackKind::audio) continue;
      bool wanted = track.trackID == trackID;
      // Changes only tracks that differ from what is wanted, so a notification caused by the
      // change itself finds nothing left to do.
      if (track.isEnabled != wanted) item.setTrackEnabled(track.trackID, wanted);
    }
  });
}

Task<void> DezuzaPreviewController::cue(std::filesystem::path url, double at,
                                        std::optional<ProductionAudioSource> productionAudio) {
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return;
  ++intent_;
  stopPlayback();
  std::uint64_t token = intent_;
  auto loading = load(url, productionAudio, at);
  bool loaded = co_await guarded(lifetime_, std::move(loading));
  if (loaded && intent_ == token && !context.isCancelled() && std::isfinite(at)) {
    auto seeking = seek(at);
    co_await guarded(lifetime_, std::move(seeking));
  }
  // Runs after a failed load too, so a cancelled cue doesn't leave anything playing.
  stopIfCancelledAt(token, context.isCancelled());
}

Task<void> DezuzaPreviewController::cue(std::filesystem::path url, double at,
                                        std::function<std::optional<ProductionAudioSource>()> resolveProductionAudio) {
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return;
  std::optional<ProductionAudioSource> productionAudio;
  try {
    productionAudio = resolveProductionAudio();
  } catch (const std::exception& error) {
    // Raising the intent makes a load still under way give up. The error is set after clearItem(),
    // which would erase it.
    ++intent_;
    clearItem();
    lastError.set(std::string(error.what()));
    co_return;
  }
  auto cueing = cue(std::move(url), at, std::move(productionAudio));
  co_await guarded(lifetime_, std::move(cueing));
}

Task<void> DezuzaPreviewController::seek(double seconds) {
  auto time = engineTime(seconds);
  if (!time) co_return;
  auto seeking = seek(*time);
  co_await guarded(lifetime_, std::move(seeking));
}

Task<void> DezuzaPreviewController::seek(MediaTime time) {
  const TaskContext& context = co_await currentContext();
  auto item = engine_->currentItem();
  if (!time.isValid() || context.isCancelled() || !item) co_return;
  std::uint64_t ticket = ++seekGeneration_;
  std::uint64_t intentAtStart = intent_;
  pendingSeek_ = time;
  auto seeking = engine_->seek(time);
  co_await guarded(lifetime_, seeking);
  // Only the latest seek may clear pendingSeek_. When a seek to 20 s follows one to 10 s, the
  // first finds a newer number on waking and leaves, and livePosition() goes on answering 20 until
  // the second is done.
  if (seekGeneration_ != ticket) co_return;
  pendingSeek_.reset();
  if (intent_ == intentAtStart && engine_->currentItem() == item && !context.isCancelled()) {
    position.set(time.secondsOrZero());
  }
}

Task<DezuzaPreviewController::RangePlaybackResult> DezuzaPreviewController::playRange(
    std::filesystem::path url, double start, double end, std::optional<ProductionAudioSource> productionAudio) {
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return RangePlaybackResult::notStarted();
  ++intent_;
  // The end of an earlier range must not stop the new one while it loads.
  setStopBoundary(std::nullopt);
  std::uint64_t token = intent_;
  RangePlaybackResult result = RangePlaybackResult::notStarted();
  auto loading = load(url, productionAudio, start);
  bool loaded = co_await guarded(lifetime_, std::move(loading));
  if (loaded && intent_ == token && !context.isCancelled()) {
    double rate = playbackRate.get();
    bool possible = true;
    // Normal speed needs no capability check. For other rates a missing item counts as unable to
    // play them.
    if (rate != 1) {
      auto capabilities = itemCapabilities();
      possible = capabilities && (rate < 1 ? capabilities->canPlaySlowForward : capabilities->canPlayFastForward);
    }
    if (!possible) {
      stopPlayback();
      result = RangePlaybackResult::rateUnavailable(std::string(rate < 1 ? "Slow" : "Fast") +
                                                    " playback is unavailable for this item in the system player.");
    } else {
      if (std::isfinite(start)) {
        auto seeking = seek(start);
        co_await guarded(lifetime_, std::move(seeking));
      }
      if (intent_ == token && !context.isCancelled()) {
        // Set before the rate, so that even a very short range can't run past its end.
        setStopBoundary(StopBoundary{StopBoundary::Direction::forward, end});
        shuttleRate.set(std::nullopt);
        engine_->setRate(rate);
        isPlaying.set(true);
        playbackDirection.set(1);
        result = RangePlaybackResult::started();
      }
    }
  }
  stopIfCancelledAt(token, context.isCancelled());
  co_return result;
}

void DezuzaPreviewController::setStopBoundary(std::optional<StopBoundary> boundary) {
  itemEndObserver_.reset();
  auto item = engine_->currentItem();
  if (item) {
    item->setForwardPlaybackEndTime(MediaTime::invalid());
    item->setReversePlaybackEndTime(MediaTime::invalid());
  }
  // An end past a known duration is pulled back to it: 60 s in a recording of 58.2 s becomes 58.2,
  // which is also the position shown after the stop.
  if (boundary && boundary->direction == StopBoundary::Direction::forward && currentDuration.get() &&
      *currentDuration.get() < boundary->seconds) {
    boundary->seconds = *currentDuration.get();
  }
  stopBoundary_ = boundary;
  if (!boundary || !item) return;
  if (auto time = engineTime(boundary->seconds)) {
    if (boundary->direction == StopBoundary::Direction::forward) {
      item->setForwardPlaybackEndTime(*time);
    } else {
      item->setReversePlaybackEndTime(*time);
    }
  }
  // The callback holds the item weakly, so it doesn't keep it alive. It acts only if the same item
  // is current and no newer action has raised the intent, so a late end notice can't stop other
  // playback.
  std::weak_ptr<preview::PreviewItem> watched = item;
  std::uint64_t intentAtArming = intent_;
  itemEndObserver_ = item->observeDidPlayToEnd([this, watched, intentAtArming] {
    auto current = watched.lock();
    if (!current || engine_->currentItem() != current || intent_ != intentAtArming || !stopBoundary_) return;
    stopAtBoundary();
  });
}

void DezuzaPreviewController::stopAtBoundary() {
  // Copied first, because stopPlayback() clears the stored boundary. The position is then set to
  // the exact end in place of the engine's last time.
  auto boundary = stopBoundary_;
  stopPlayback();
  if (!boundary) return;
  position.set(boundary->seconds);
  if (boundary->direction == StopBoundary::Direction::forward) forwardStops.set(forwardStops.get() + 1);
}

void DezuzaPreviewController::pause() {
  ++intent_;
  stopPlayback();
}

double DezuzaPreviewController::pauseAtPlayhead() {
  pause();
  return livePosition();
}

void DezuzaPreviewController::stopPlayback() {
  bool recordPosition = true;
  if (isPlaying.get()) {
    engine_->pause();
  } else {
    // Read before pausing, which would hide whether the engine was still moving. If it stood
    // still, the shown position is kept; during a pending seek it is kept as well, since the
    // engine's time may not be the target yet.
    double rate = engine_->rate();
    engine_->pause();
    recordPosition = rate != 0;
  }
  if (recordPosition && !pendingSeek_ && hasItem()) position.set(engine_->currentTime().secondsOrZero());
  shuttleRate.set(std::nullopt);
  isPlaying.set(false);
  playbackDirection.set(0);
  setStopBoundary(std::nullopt);
}

void DezuzaPreviewController::unload() {
  ++intent_;
  clearItem();
}

// Leaves intent_ alone, because load() calls this and would otherwise find itself outdated;
// unload() raises it separately. The position is reset after stopPlayback(), which may record the
// old item's time.
void DezuzaPreviewController::clearItem() {
  stopPlayback();
  engine_->replaceCurrentItem(nullptr);
  audioTrackObservation_.reset();
  frameTrack_.reset();
  pendingSeek_.reset();
  currentURL.set(std::nullopt);
  currentProductionAudio.set(std::nullopt);
  currentDuration.set(std::nullopt);
  position.set(0);
  lastError.set(std::nullopt);
}

double DezuzaPreviewController::livePosition() const {
  // A pending seek answers with its target, so a caller doesn't get the place being left. At rest
  // the shown position counts, as after a boundary stop, where it holds the exact end.
  if (pendingSeek_) return pendingSeek_->secondsOrZero();
  if ((!isPlaying.get() && engine_->rate() == 0) || !hasItem()) return position.get();
  return engine_->currentTime().secondsOrZero();
}

}  // namespace dedava::dezuza
