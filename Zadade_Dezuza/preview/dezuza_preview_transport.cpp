// The transport of the preview controller: frame steps in presentation
// order, J/L shuttle and the play speed with the item's capabilities.
#include "preview/dezuza_preview_controller.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

using preview::MediaTime;

// Remembers the track of one URL, so repeated frame steps don't load it again. A file without a
// video track is remembered too, but an error is not, so the next step tries anew. The URL is
// compared after the wait because another item may have become current.
Task<preview::VideoTrackLoad> DezuzaPreviewController::videoTrack(std::filesystem::path url) {
  if (frameTrack_ && frameTrack_->url == url) co_return preview::VideoTrackLoad{std::nullopt, frameTrack_->track};
  auto loading = engine_->loadVideoTrack(url);
  preview::VideoTrackLoad loaded = co_await guarded(lifetime_, loading);
  if (!loaded.error && currentURL.get() == url) frameTrack_ = FrameTrack{url, loaded.track};
  co_return loaded;
}

// A positive count steps forward, a negative one back. With a video track the target is the time
// of a real frame; without one it is computed. Results after a newer command are reported as
// `notStepped`, so the caller doesn't show them.
Task<DezuzaPreviewController::FrameStepResult> DezuzaPreviewController::stepFrame(MediaTime from, std::int64_t count) {
  using Kind = FrameStepResult::Kind;
  const TaskContext& context = co_await currentContext();
  if (count == 0 || !from.isValid()) co_return FrameStepResult{Kind::notStepped};
  auto url = currentURL.get();
  if (!url || !hasItem()) co_return FrameStepResult{Kind::notStepped};
  std::uint64_t token = intent_;
  // A failure counts as `unavailable` only while this step is still the latest intent; otherwise
  // it is no longer of interest.
  auto unavailableOrNot = [&] { return FrameStepResult{intent_ == token ? Kind::unavailable : Kind::notStepped}; };

  auto looking = videoTrack(*url);
  preview::VideoTrackLoad loaded = co_await guarded(lifetime_, std::move(looking));
  if (loaded.error) co_return unavailableOrNot();
  if (intent_ != token || currentURL.get() != url || context.isCancelled()) co_return FrameStepResult{Kind::notStepped};

  MediaTime target;
  if (loaded.track) {
    if (!loaded.track->canProvideSampleCursors()) co_return unavailableOrNot();
    auto cursor = loaded.track->makeSampleCursor(from);
    if (!cursor) co_return unavailableOrNot();
    std::int64_t steps = count;
    // The cursor may land on a frame later than `from`, which is then already the next one. With
    // the first frame at 0.1 s, `from` 0 and a count of 1, the steps drop to 0 and the target is
    // 0.1 s; without this the first frame would be skipped.
    if (steps > 0 && cursor->presentationTime() > from) --steps;
    // Zero steps left is a valid target, not a missing frame. A move shorter than asked for is
    // accepted as well: only no movement at all gives `noFrame`.
    if (cursor->stepInPresentationOrder(steps) == 0 && steps != 0) co_return FrameStepResult{Kind::noFrame};
    target = cursor->presentationTime();
  } else {
    // No picture track: steps of 1/30 s inside the item.
    double seconds = from.secondsOrZero() + static_cast<double>(count) / 30.0;
    // Stepping back once from 0.02 s gives about -0.013 s, which becomes 0. The upper limit
    // applies only when the duration is known.
    seconds = std::max(seconds, 0.0);
    if (auto duration = currentDuration.get()) seconds = std::min(seconds, *duration);
    target = MediaTime::clampedFromSeconds(seconds).value_or(MediaTime::zero());
  }
  if (intent_ != token) co_return FrameStepResult{Kind::notStepped};
  auto seeking = seek(target);
  co_await guarded(lifetime_, std::move(seeking));
  if (intent_ != token || context.isCancelled()) co_return FrameStepResult{Kind::notStepped};
  co_return FrameStepResult{Kind::stepped, target.secondsOrZero()};
}

// Starts playback at 1x, or raises the speed when already playing forward. An unavailable speed is
// refused before intent_ changes, so the current playback goes on undisturbed.
Task<DezuzaPreviewController::ShuttleResult> DezuzaPreviewController::shuttleForward(
    std::filesystem::path url, double trimStart, double trimEnd, double from,
    std::optional<ProductionAudioSource> productionAudio) {
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return ShuttleResult::notStarted();
  bool continues = isPlaying.get() && playbackDirection.get() == 1;
  double speed = 1;
  if (continues) {
    double current = shuttleRate.get().value_or(playbackRate.get());
    // Repeated calls go from 1x to 2x, then 4x, then back to 1x. The limits lie between these
    // steps, so other rates fit in too: 0.5 leads to 2 and 2.5 to 4.
    speed = current < 1.5 ? 2 : current < 3 ? 4 : 1;
  }
  if (speed > 1) {
    auto capabilities = itemCapabilities();
    if (!capabilities || !capabilities->canPlayFastForward) {
      co_return ShuttleResult::rateUnavailable(rateUnavailableMessage(speed, 1));
    }
  }
  // Raising the intent makes older waiting commands drop their results. The old stop boundary goes
  // before loading, as it belongs to the previous playback.
  ++intent_;
  setStopBoundary(std::nullopt);
  std::uint64_t token = intent_;
  ShuttleResult result = ShuttleResult::notStarted();
  auto loading = load(url, productionAudio, 0);
  bool loaded = co_await guarded(lifetime_, std::move(loading));
  if (loaded && intent_ == token && !context.isCancelled()) {
    // The end is excluded: with a trim from 2 to 8, a playhead at 8 starts again at 2, since
    // playing on from there would have nothing left.
    bool inside = from >= trimStart && from < trimEnd;
    bool proceed = true;
    // When forward playback merely changes speed inside the trim, there is no seek, so the picture
    // runs on. Otherwise a seek is made unless the player is already within a microsecond of the
    // target.
    if (!(inside && continues)) {
      double target = inside ? from : trimStart;
      if (std::isfinite(target) && std::fabs(target - position.get()) > 1e-6) {
        auto seeking = seek(target);
        co_await guarded(lifetime_, std::move(seeking));
        proceed = intent_ == token && !context.isCancelled();
      }
    }
    if (proceed) {
      shuttleRate.set(speed);
      // The boundary is in place before the engine gets its rate, so playback never runs without
      // its end.
      setStopBoundary(StopBoundary{StopBoundary::Direction::forward, trimEnd});
      engine_->setRate(speed);
      isPlaying.set(true);
      playbackDirection.set(1);
      result = ShuttleResult::started();
    }
  }
  stopIfCancelledAt(token, context.isCancelled());
  co_return result;
}

// Reverse runs at 1x only, however often it is called. Unlike the forward shuttle it checks the
// capability after loading, and a refusal stops playback.
Task<DezuzaPreviewController::ShuttleResult> DezuzaPreviewController::shuttleReverse(
    std::filesystem::path url, double trimStart, double trimEnd, double from,
    std::optional<ProductionAudioSource> productionAudio) {
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return ShuttleResult::notStarted();
  ++intent_;
  setStopBoundary(std::nullopt);
  std::uint64_t token = intent_;
  ShuttleResult result = ShuttleResult::notStarted();
  auto loading = load(url, productionAudio, 0);
  bool loaded = co_await guarded(lifetime_, std::move(loading));
  if (loaded && intent_ == token && !context.isCancelled()) {
    auto capabilities = itemCapabilities();
    if (!capabilities || !capabilities->canPlayReverse) {
      stopPlayback();
      result = ShuttleResult::rateUnavailable(rateUnavailableMessage(1, -1));
    } else {
      // Mirrors the forward range: here the start is excluded. With a trim from 2 to 8, a playhead
      // at 2 jumps to 8, while one at 8 stays.
      double start = from > trimStart && from <= trimEnd ? from : trimEnd;
      if (std::isfinite(start)) {
        auto seeking = seek(start);
        co_await guarded(lifetime_, std::move(seeking));
      }
      if (intent_ == token && !context.isCancelled()) {
        shuttleRate.set(1.0);
        setStopBoundary(StopBoundary{StopBoundary::Direction::reverse, trimStart});
        engine_->setRate(-1);
        isPlaying.set(true);
        playbackDirection.set(-1);
        result = ShuttleResult::started();
      }
    }
  }
  stopIfCancelledAt(token, context.isCancelled());
  co_return result;
}

// Returns nothing on success, or the message when the item can't play at that speed, in which case
// no rate changes. NaN becomes 1; other values are limited to 0.5 through 4.
std::optional<std::string> DezuzaPreviewController::setPlaybackRate(double rate) {
  double speed = std::isnan(rate) ? 1.0 : std::clamp(rate, 0.5, 4.0);
  int direction = playbackDirection.get() == -1 ? -1 : 1;
  // Without an item there is nothing to ask, so the speed is simply stored.
  if (hasItem() && !supportsRate(speed, direction)) return rateUnavailableMessage(speed, direction);
  playbackRate.set(speed);
  // Ends the shuttle speed, so the next forward shuttle counts from the chosen rate: after a 2x
  // shuttle and a choice of 1, it goes to 2x, not 4x.
  shuttleRate.set(std::nullopt);
  // Direction 0 counts as forward; multiplying by it would turn the rate into 0.
  if (isPlaying.get()) engine_->setRate(speed * (playbackDirection.get() == 0 ? 1 : playbackDirection.get()));
  return std::nullopt;
}

// Normal forward speed needs no capability and holds even without an item. Reverse at 1x has a
// capability of its own, apart from slow and fast reverse.
bool DezuzaPreviewController::supportsRate(double rate, int direction) const {
  if (direction != -1 && rate == 1) return true;
  auto capabilities = itemCapabilities();
  if (!capabilities) return false;
  if (direction == -1) {
    if (rate == 1) return capabilities->canPlayReverse;
    return rate < 1 ? capabilities->canPlaySlowReverse : capabilities->canPlayFastReverse;
  }
  return rate < 1 ? capabilities->canPlaySlowForward : capabilities->canPlayFastForward;
}

std::string DezuzaPreviewController::rateUnavailableMessage(double rate, int direction) {
  std::string text = rate < 1 ? "Slow" : "Fast";
  if (direction == -1) text += " reverse";
  return text + " playback is unavailable for this item in the system player.";
}

}  // namespace dedava::dezuza
