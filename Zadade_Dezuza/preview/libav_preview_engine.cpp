/*
 * Runs playback as a state machine on the main executor, with Core holding the state and the
 * public methods forwarding to it. A load becomes a LibavAsset, makeItem() wraps that in a
 * LibavItem with its decode workers, and Core plays the current item. Starting play anchors a
 * media position to a clock time; from then on self-renewing timers show pictures, feed sound and
 * tell periodic listeners. Raising `epoch` turns timers posted earlier into no-ops, so halting,
 * seeking and replacing an item need not cancel them. Worker threads report back by generation
 * number through Core::later(), and reports from a superseded generation are ignored.
 */
#include "preview/libav_preview_engine.h"

#include "async/background_pool.h"
#include "foundation/cancellation.h"
#include "preview/audio_decode_worker.h"
#include "preview/listener_list.h"
#include "preview/media_facts.h"
#include "preview/production_composition.h"
#include "preview/video_decode_worker.h"
#include "preview/video_sample_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava::dezuza::preview {

namespace {

using Clock = MainExecutor::SteadyClock;

// Positions while playing are reported to the microsecond.
constexpr std::int32_t playingTimescale = 1000000;
// How often sound is handed to the output while playing.
constexpr auto audioFeedInterval = std::chrono::milliseconds(10);
// How often a real clock looks again for a picture not decoded yet.
constexpr auto pictureRetryInterval = std::chrono::milliseconds(4);
// How long play waits at its start for the pictures ahead to be decoded
// before its clock runs anyway.
constexpr auto picturePatience = std::chrono::milliseconds(1000);
// The most frames taken from the sound worker for one schedule() call; a shorter block is passed
// on as it is.
constexpr std::size_t audioBlockFrames = 1024;

// The cast cuts off the fraction of a clock tick, so a computed time can fall just before the
// exact one; presentDue() allows for that.
Clock::duration clockDuration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A loaded source: the facts of the file and, for a camera picture with
// production audio, the composition.
struct LibavAsset final : PreviewAsset {
  // Facts of the camera file, filled in with or without a composition; the picture worker reads
  // its file and stream from here.
  MediaFacts facts;
  // Set only when the source names production audio. It then decides the track list, the duration
  // and the sound timeline.
  std::optional<ProductionComposition> composition;
  // Empty when the length is unknown; forward play then stops only at a valid forward end time.
  std::optional<MediaTime> duration;
};

}  // namespace

class LibavItem final : public PreviewItem {
 public:
  LibavItem(std::shared_ptr<const LibavAsset> asset, std::function<void(std::uint64_t)> onFirstFrame,
            std::function<void(std::uint64_t)> onFilled, int maxEdge)
      : asset_(std::move(asset)) {
    const MediaFacts& facts = asset_->facts;
    if (asset_->composition) {
      // Composition tracks are numbered from 1 with the sound last: two picture tracks get 1 and
      // 2, the sound gets 3. loadAsset() reports the same sound ID, so both places must change
      // together.
      int id = 1;
      for (std::size_t i = 0; i < asset_->composition->video.size(); ++i)
        tracks_.push_back({id++, TrackKind::video, true});
      tracks_.push_back({id, TrackKind::audio, true});
    } else {
      // Without a composition an ID is the stream index plus one, so stream 0 becomes track 1;
      // audioTimeline() subtracts the one again.
      for (const auto& track : facts.videoTracks) tracks_.push_back({track.streamIndex + 1, TrackKind::video, true});
      for (const auto& track : facts.audioTracks) tracks_.push_back({track.streamIndex + 1, TrackKind::audio, true});
    }
    // A source without picture tracks leaves `video_` null, and Core tests for that wherever it
    // would use the picture worker.
    if (!facts.videoTracks.empty()) {
      video_ = std::make_unique<VideoDecodeWorker>(facts.file, facts.videoTracks.front().streamIndex, maxEdge,
                                                   std::move(onFirstFrame), std::move(onFilled));
    }
  }

  RateCapabilities rateCapabilities() const override {
    bool hasVideo = video_ != nullptr;
    return {true, true, hasVideo, false, false};
  }
  void setForwardPlaybackEndTime(MediaTime time) override { forwardEnd_ = time; }
  void setReversePlaybackEndTime(MediaTime time) override { reverseEnd_ = time; }
  MediaTime forwardPlaybackEndTime() const override { return forwardEnd_; }
  MediaTime reversePlaybackEndTime() const override { return reverseEnd_; }
  void selectNoLegibleOption() override { showsLegible_ = false; }
  bool showsLegibleOption() const override { return showsLegible_ && asset_->facts.hasLegibleTracks; }

  std::vector<ItemTrack> tracks() const override { return tracks_; }
  void setTrackEnabled(int trackID, bool isEnabled) override {
    bool changed = false;
    for (auto& track : tracks_) {
      // Listeners are told only when a flag really flips; an unknown ID or a repeated setting
      // passes silently.
      if (track.trackID == trackID && track.isEnabled != isEnabled) track.isEnabled = isEnabled, changed = true;
    }
    if (changed) trackListeners_.tell(tracks_);
  }
  ObservationToken observeTracks(std::function<void(const std::vector<ItemTrack>&)> listener) override {
    // The listener hears the present tracks at once, before it is registered and before this call
    // returns.
    listener(tracks_);
    return trackListeners_.add(std::move(listener));
  }
  ObservationToken observeDidPlayToEnd(std::function<void()> listener) override {
    return endListeners_.add(std::move(listener));
  }

  const LibavAsset& asset() const { return *asset_; }
  VideoDecodeWorker* video() const { return video_.get(); }
  void tellEnd() const { endListeners_.tell(); }

  // The timeline of the first enabled sound track, if any.
  std::optional<AudioTimeline> audioTimeline() const {
    const MediaFacts& facts = asset_->facts;
    if (asset_->composition) {
      const ProductionComposition& composition = *asset_->composition;
      // The constructor appends the composition's sound track last, so back() is that track and
      // its flag alone decides whether there is sound.
      if (!tracks_.back().isEnabled) return std::nullopt;
      return AudioTimeline{composition.audio.file, composition.audio.streamIndex,   composition.offsetSeconds,
                           composition.clockRatio, composition.firstCoveredSeconds, composition.lastCoveredSeconds};
    }
    for (const auto& track : tracks_) {
      if (track.kind != TrackKind::audio || !track.isEnabled) continue;
      return AudioTimeline{facts.file, track.trackID - 1};
    }
    return std::nullopt;
  }
  // The sound worker of the timeline, made or remade as needed.
  AudioDecodeWorker* audioFor(const AudioTimeline& timeline) {
    // A worker with an equal timeline is kept and only repositioned by startSound(). A different
    // timeline destroys the old worker, so a pointer returned earlier must not be used after this
    // call.
    if (!audio_ || !(audio_->timeline() == timeline)) audio_ = std::make_unique<AudioDecodeWorker>(timeline);
    return audio_.get();
  }
  AudioDecodeWorker* audio() const { return audio_.get(); }

 private:
  std::shared_ptr<const LibavAsset> asset_;
  std::vector<ItemTrack> tracks_;
  MediaTime forwardEnd_;
  MediaTime reverseEnd_;
  bool showsLegible_ = true;
  ListenerList<const std::vector<ItemTrack>&> trackListeners_;
  ListenerList<> endListeners_;
  std::unique_ptr<VideoDecodeWorker> video_;
  std::unique_ptr<AudioDecodeWorker> audio_;
};

struct LibavPreviewEngine::Core : std::enable_shared_from_this<Core> {
  // Held by reference, as in the callbacks makeItem() builds, so the executor must outlive the
  // engine and its items.
  MainExecutor& main;
  std::shared_ptr<AudioOutput> output;
  Options options;
  BackgroundPool loader{1};

  std::shared_ptr<LibavItem> item;
  // The rate asked for, with 0 meaning paused. It is already nonzero while play waits for its
  // pictures, so a running clock also needs `isWaitingToPlay` to be false.
  double rate = 0;
  // The position while paused or waiting, and the point from which start() plays. While the clock
  // runs it is out of date; halt() brings it up to date.
  MediaTime pausedAt = MediaTime::zero();
  // With `anchorClock`, fixes the running position: at rate 2 from an anchor of 4 s, 1.5 s of
  // clock time later the position is 7 s.
  double anchorSeconds = 0;
  Clock::time_point anchorClock;
  std::uint64_t epoch = 0;  // raised whenever play starts, stops or jumps
  // Play was asked for and waits for its pictures: the clock stands at
  // `pausedAt` until the picture worker holds its look-ahead.
  bool isWaitingToPlay = false;
  bool muted = false;

  // A picture worker restart whose first picture has not been handled yet. `completion` is empty
  // for the restart made by replace(), which has no caller to answer.
  struct PendingSeek {
    std::uint64_t videoGeneration = 0;
    std::optional<PreviewCompletion<bool>> completion;
  };
  std::vector<PendingSeek> pendingSeeks;

  std::shared_ptr<const VideoFrame> frame;
  ListenerList<> frameListeners;
  ListenerList<const FramePresentation&> presentationListeners;
  struct Periodic {
    double intervalSeconds;
    std::function<void(MediaTime)> listener;
  };
  std::map<std::uint64_t, Periodic> periodic;
  std::uint64_t nextPeriodic = 0;
  PlaybackStatistics statistics;

  Clock::time_point audioClockStart;
  // Counts sound frames since `audioClockStart`. Block times come from this count rather than from
  // the current time, so consecutive blocks join without gaps or overlap.
  std::uint64_t audioFramesScheduled = 0;
  // Points into the current item, which owns the worker; null means no sound is being fed. It has
  // to be cleared before that item is let go.
  AudioDecodeWorker* audioPlaying = nullptr;

  Core(MainExecutor& mainExecutor, std::shared_ptr<AudioOutput> audioOutput, Options engineOptions)
      : main(mainExecutor), output(std::move(audioOutput)), options(engineOptions) {}

  // Runs `job` at the clock time `at` unless play started, stopped or jumped meanwhile.
  void at(Clock::time_point when, void (Core::*job)(std::uint64_t)) {
    std::weak_ptr<Core> weak = weak_from_this();
    std::uint64_t current = epoch;
    // A time already past becomes a zero delay. The job is still called when `epoch` has moved on,
    // so a job passed here must compare `current` with `epoch` before doing anything else.
    main.postAfter(std::max(when - main.now(), Clock::duration::zero()), [weak, current, job] {
      if (auto core = weak.lock()) (core.get()->*job)(current);
    });
  }
  // Runs `job` with the core on the main thread, unless the core has gone by
  // then. Callable from any thread: the core is looked at (and held) on the
  // main thread only, so another thread never ends it.
  static void later(MainExecutor& main, std::weak_ptr<Core> weak, std::function<void(Core&)> job) {
    main.post([weak = std::move(weak), job = std::move(job)] {
      if (auto core = weak.lock()) job(*core);
    });
  }
  void later(std::function<void(Core&)> job) { later(main, weak_from_this(), std::move(job)); }

  std::optional<double> durationSeconds() const {
    if (!item || !item->asset().duration) return std::nullopt;
    return item->asset().duration->seconds();
  }
  // Where play in the current direction stops.
  MediaTime boundary() const {
    // Needs an item and a nonzero rate, since a rate of 0 would take the reverse branch. Forward,
    // the earlier of end time and duration wins: an end of 12 s in a 10 s file gives 10 s. With
    // neither known the result is invalid and callers set no stop.
    if (rate > 0) {
      MediaTime end = item->forwardPlaybackEndTime();
      const auto& duration = item->asset().duration;
      if (duration && (!end.isValid() || *duration < end)) end = *duration;
      return end;
    }
    MediaTime end = item->reversePlaybackEndTime();
    return end.isValid() ? end : MediaTime::zero();
  }
  double positionSeconds(Clock::time_point now) const {
    // While waiting, the rate is nonzero but the clock has not started, so the anchor must not be
    // used yet.
    if (rate == 0 || !item || isWaitingToPlay) return pausedAt.seconds();
    double position = anchorSeconds + rate * secondsBetween(anchorClock, now);
    MediaTime stop = boundary();
    // A timer may run after the stop time; the clamp keeps the reported position from passing the
    // boundary meanwhile.
    if (stop.isValid()) position = rate > 0 ? std::min(position, stop.seconds()) : std::max(position, stop.seconds());
    return std::max(position, 0.0);
  }
  MediaTime currentTime() const {
    // A paused position is returned as it was set, without conversion to the playing timescale.
    if (rate == 0 || !item) return pausedAt;
    return MediaTime::clampedFromSeconds(positionSeconds(main.now()), playingTimescale).value_or(MediaTime::zero());
  }

  void publish(const DecodedFrame& decoded, Clock::time_point dueAt) {
    // The picture and the counters are updated before listeners are told, so a listener that asks
    // the engine for them gets the new values.
    frame = decoded.picture;
    Clock::time_point now = main.now();
    ++statistics.framesShown;
    if (now - dueAt > PlaybackStatistics::lateTolerance) ++statistics.framesLate;
    presentationListeners.tell(FramePresentation{decoded.time, dueAt, now});
    frameListeners.tell();
  }

  void tellPeriodic() {
    MediaTime now = currentTime();
    // The listeners are copied first, because one of them may end its token or add an observer,
    // which changes `periodic` during the loop. They are all given the same time.
    std::vector<std::function<void(MediaTime)>> listeners;
    for (const auto& [id, entry] : periodic) listeners.push_back(entry.listener);
    for (const auto& listener : listeners) listener(now);
  }
  void tellPeriodicLater() {
    later([](Core& core) { core.tellPeriodic(); });
  }

  // Stops play where it is (or at `stop`), keeping the picture.
  void halt(std::optional<MediaTime> stop) {
    Clock::time_point now = main.now();
    if (rate != 0) {
      // The position has to be taken while the rate and anchor still stand; once `rate` is 0,
      // positionSeconds() would return the old `pausedAt`. A given `stop` is stored exactly,
      // without clock rounding.
      pausedAt =
          stop ? *stop
               : MediaTime::clampedFromSeconds(positionSeconds(now), playingTimescale).value_or(MediaTime::zero());
    }
    rate = 0;
    ++epoch;
    isWaitingToPlay = false;
    if (item && item->video()) item->video()->setPlaybackRate(1);
    stopSound(now);
  }
  void stopSound(Clock::time_point now) {
    // The null test makes repeated calls harmless: the output is flushed only if a worker was
    // feeding it.
    if (!audioPlaying) return;
    output->flush(now);
    audioPlaying->idle();
    audioPlaying = nullptr;
  }

  // Plays from `pausedAt`; the picture worker is restarted there unless a
  // seek just did. The clock starts once the pictures ahead are decoded (see
  // startClock()), so that play does not begin with frames shown late.
  void start(double newRate, bool picturesPositioned = false) {
    Clock::time_point now = main.now();
    rate = newRate;
    ++epoch;
    anchorSeconds = pausedAt.seconds();
    anchorClock = now;
    VideoDecodeWorker* video = item->video();
    if (video) {
      video->setPlaybackRate(rate);
      auto wanted = rate > 0 ? VideoDecodeWorker::Direction::forward : VideoDecodeWorker::Direction::reverse;
      // Forward play reuses pictures decoded ahead if the worker already runs forward, so resuming
      // after a pause needs no new decoding start. Reverse play restarts the worker unless a seek
      // has just positioned it.
      if (!picturesPositioned && (rate < 0 || video->direction() != wanted)) video->restart(pausedAt, wanted);
    }
    MediaTime stop = boundary();
    bool atStop = stop.isValid() && (rate > 0 ? pausedAt >= stop : pausedAt <= stop);
    if (atStop) {
      // Play asked for at its boundary still ends through reachBoundary(), from a timer, so the
      // end is told after the caller has returned.
      at(now, &Core::reachBoundary);
      return;
    }
    startSound();
    // This blocks the main thread, for at most the decoding patience, and is meant for a stepped
    // clock.
    if (video && options.waitsForDecoding) video->waitUntilFilled(options.decodingPatience);
    if (!video || video->isFilled()) {
      startClock(now);
      return;
    }
    isWaitingToPlay = true;
    // Whichever comes first, this timer or picturesFilled(), starts the clock; the other then
    // finds `isWaitingToPlay` false.
    at(now + picturePatience, &Core::stopWaitingToPlay);
  }
  // The pictures ahead are decoded (or will not be): the clock runs from now.
  void startClock(Clock::time_point now) {
    isWaitingToPlay = false;
    // The anchor is set again because clock time has passed since start(); keeping the old one
    // would make the position jump ahead by the time spent waiting.
    anchorSeconds = pausedAt.seconds();
    anchorClock = now;
    audioClockStart = now;
    at(now, &Core::presentDue);
    MediaTime stop = boundary();
    // From 4 s to a stop at 10 s at rate 2 this is 6 / 2 = 3 s ahead. In reverse both parts are
    // negative: from 3 s to 0 at rate -1 also gives 3 s.
    if (stop.isValid()) at(anchorClock + clockDuration((stop.seconds() - anchorSeconds) / rate), &Core::reachBoundary);
    at(now, &Core::feedSound);
    schedulePeriodic(now);
    tellPeriodicLater();
  }
  void stopWaitingToPlay(std::uint64_t current) {
    // startClock() does not raise `epoch`, so the epoch test alone would let this timer anchor a
    // running clock a second time.
    if (current != epoch || rate == 0 || !isWaitingToPlay) return;
    startClock(main.now());
  }
  // The picture worker filled its look-ahead for a generation.
  void picturesFilled(std::uint64_t generation) {
    // A fill reported for an earlier restart says nothing about the pictures now wanted, so the
    // generations must match.
    if (!isWaitingToPlay || rate == 0 || !item || !item->video() || item->video()->generation() != generation) return;
    if (item->video()->isFilled()) startClock(main.now());
  }
  // Sound decodes from `pausedAt` while play waits for its pictures; it is
  // scheduled from the clock's start on.
  void startSound() {
    // Cleared first because audioFor() may destroy the worker it points to, and because the early
    // returns below mean play without sound.
    audioPlaying = nullptr;
    if (rate <= 0 || muted || !output->isAvailable()) return;
    auto timeline = item->audioTimeline();
    if (!timeline) return;
    audioPlaying = item->audioFor(*timeline);
    audioPlaying->restart(pausedAt.seconds(), rate);
    audioFramesScheduled = 0;
  }

  void schedulePeriodic(Clock::time_point now) {
    // One timer serves all observers at the shortest interval, shortened by the rate: intervals of
    // 0.1 s and 0.5 s at rate 2 give a tick each 0.05 s of clock time. With no observers the value
    // stays infinite and no timer is set.
    double shortest = std::numeric_limits<double>::infinity();
    for (const auto& [id, entry] : periodic) shortest = std::min(shortest, entry.intervalSeconds);
    if (!std::isfinite(shortest) || shortest <= 0) return;
    at(now + clockDuration(shortest / std::fabs(rate)), &Core::periodicTick);
  }
  void periodicTick(std::uint64_t current) {
    if (current != epoch || rate == 0) return;
    tellPeriodic();
    // Each tick sets the next one; the chain ends when `epoch` or the rate test stops it.
    schedulePeriodic(main.now());
  }

  // The next picture to show while playing, waiting for it on a stepped clock.
  std::optional<DecodedFrame> upcoming(VideoDecodeWorker& video) {
    auto next = video.front();
    // An empty queue means either not decoded yet or nothing left; only the first is worth waiting
    // for.
    if (!next && options.waitsForDecoding && !video.isExhausted()) {
      video.waitForFrame(options.decodingPatience);
      next = video.front();
    }
    return next;
  }
  Clock::time_point dueAt(const MediaTime& time) const {
    // The inverse of positionSeconds(): with the anchor at 4 s and rate 2, a picture at 5 s is due
    // 0.5 s after `anchorClock`. The rate must not be 0.
    return anchorClock + clockDuration((time.seconds() - anchorSeconds) / rate);
  }
  // Makes current the last picture whose time has come: at or before `limit`
  // playing forward, at or after it in reverse.
  void showUpTo(VideoDecodeWorker& video, const MediaTime& limit) {
    std::optional<DecodedFrame> shown;
    // With pictures at 0.04, 0.08 and 0.12 s and a forward limit of 0.10 s, the first counts as
    // skipped, the second is published and the third stays queued for a later call.
    while (auto next = upcoming(video)) {
      bool due = rate > 0 ? next->time <= limit : next->time >= limit;
      if (!due) break;
      if (shown) ++statistics.framesLate;  // skipped
      shown = std::move(next);
      video.popFront();
    }
    if (shown) publish(*shown, dueAt(shown->time));
  }
  void presentDue(std::uint64_t current) {
    if (current != epoch || rate == 0 || isWaitingToPlay || !item || !item->video()) return;
    VideoDecodeWorker& video = *item->video();
    // Returning sets no new timer; firstFrameArrived() posts this job again once the seek is
    // answered.
    if (!pendingSeeks.empty()) return;  // the seek's own picture comes first
    Clock::time_point now = main.now();
    // A picture is due when the clock reached its time; the timer that wakes
    // for it may land a rounding step before, so a microsecond counts as there.
    double reached = positionSeconds(now) + (rate > 0 ? 1e-6 : -1e-6);
    MediaTime position = MediaTime::clampedFromSeconds(reached, playingTimescale).value_or(MediaTime::zero());
    showUpTo(video, position);
    if (auto next = video.front()) {
      // At least a microsecond of delay keeps the job from being posted again for the same
      // instant. An exhausted worker gets no further timer, and its last picture stays up until
      // the boundary.
      at(std::max(dueAt(next->time), now + std::chrono::microseconds(1)), &Core::presentDue);
    } else if (!video.isExhausted()) {
      at(now + pictureRetryInterval, &Core::presentDue);
    }
  }
  void reachBoundary(std::uint64_t current) {
    if (current != epoch || rate == 0 || !item) return;
    MediaTime stop = boundary();
    // Pictures up to the stop are shown before halt(), because showUpTo() needs the rate for both
    // its direction and its due times.
    if (item->video() && pendingSeeks.empty()) showUpTo(*item->video(), stop);
    halt(stop);
    tellPeriodicLater();
    // The end is told in a later turn, by which time another item may have been set; comparing
    // with the current item keeps an old item from reporting its end.
    std::weak_ptr<LibavItem> ended = item;
    later([ended](Core& core) {
      if (auto endedItem = ended.lock(); endedItem && endedItem == core.item) endedItem->tellEnd();
    });
  }

  void feedSound(std::uint64_t current) {
    if (current != epoch || rate <= 0 || !audioPlaying) return;
    Clock::time_point now = main.now();
    Clock::time_point horizon = now + output->leadTime();
    std::vector<float> block(audioBlockFrames * AudioOutput::channels);
    while (true) {
      Clock::time_point when =
          audioClockStart + clockDuration(static_cast<double>(audioFramesScheduled) / AudioOutput::sampleRate);
      // Blocks are queued only as far ahead as the output's lead time; the rest waits for the next
      // feed.
      if (when >= horizon) break;
      std::size_t taken = audioPlaying->take(block.data(), audioBlockFrames);
      if (taken == 0 && options.waitsForDecoding && !audioPlaying->failure()) {
        audioPlaying->waitFor(audioBlockFrames, options.decodingPatience);
        taken = audioPlaying->take(block.data(), audioBlockFrames);
      }
      // No samples ready ends this round, not the feeding: the timer below tries again.
      if (taken == 0) break;
      output->schedule(block.data(), taken, when);
      audioFramesScheduled += taken;
    }
    at(now + audioFeedInterval, &Core::feedSound);
  }

  // A video worker generation handed out its first picture (or ended).
  void firstFrameArrived(std::uint64_t generation) {
    if (!item || !item->video() || item->video()->generation() != generation) return;
    auto seekAt = std::find_if(pendingSeeks.begin(), pendingSeeks.end(),
                               [&](const PendingSeek& seek) { return seek.videoGeneration == generation; });
    // The first picture of a restart made by start() has no pending seek; it stays queued for
    // presentDue() to show at its time.
    if (seekAt == pendingSeeks.end()) return;
    VideoDecodeWorker& video = *item->video();
    statistics.framesDecodedForLastSeek = video.decodedBeforeFirstFrame();
    if (auto first = video.front()) {
      video.popFront();
      // Due at the present moment, so the time spent seeking does not count as lateness.
      publish(*first, main.now());
    }
    // Copied out because erase() destroys the entry. The seek is answered even if the worker ended
    // without a picture, in which case the previous picture stays.
    auto completion = seekAt->completion;
    pendingSeeks.erase(seekAt);
    if (completion) completion->complete(true);
    tellPeriodic();
    if (rate != 0) at(main.now(), &Core::presentDue);
  }

  void supersedeSeeks() {
    // The list is emptied before anyone is answered, so a seek begun by an answer is not mixed up
    // with those being dropped.
    auto superseded = std::move(pendingSeeks);
    pendingSeeks.clear();
    for (auto& seek : superseded) {
      if (seek.completion) seek.completion->complete(false);
    }
  }

  PreviewCompletion<bool> seek(MediaTime target) {
    PreviewCompletion<bool> completion;
    // Earlier seeks are answered with false first, even when this request turns out to be invalid.
    supersedeSeeks();
    if (!item || !target.isValid()) {
      completion.complete(false);
      return completion;
    }
    Clock::time_point now = main.now();
    // `pausedAt` is kept within the source: in a 10 s file, -1 s gives 0 and 12 s gives 10 s.
    MediaTime position = std::max(target, MediaTime::zero());
    if (item->asset().duration && position > *item->asset().duration) position = *item->asset().duration;
    ++epoch;
    stopSound(now);
    pausedAt = position;
    bool playing = rate != 0;
    if (VideoDecodeWorker* video = item->video()) {
      auto direction = rate < 0 ? VideoDecodeWorker::Direction::reverse : VideoDecodeWorker::Direction::forward;
      // The completion is kept with the new generation, and firstFrameArrived() answers it when
      // that generation reports.
      pendingSeeks.push_back({video->restart(target, direction), completion});
    } else {
      // Without pictures there is nothing to wait for, but the answer is still posted, so the
      // caller has its completion in hand first.
      later([completion](Core& core) {
        completion.complete(true);
        core.tellPeriodic();
      });
    }
    // `rate` was left nonzero, so play resumes from the new `pausedAt`; `true` keeps start() from
    // restarting the worker positioned above.
    if (playing) start(rate, true);
    return completion;
  }

  void replace(std::shared_ptr<LibavItem> next) {
    Clock::time_point now = main.now();
    supersedeSeeks();
    // Must come before `item` changes, since `audioPlaying` belongs to the old item, which may be
    // destroyed by the assignment.
    stopSound(now);
    rate = 0;
    ++epoch;
    isWaitingToPlay = false;
    pausedAt = MediaTime::zero();
    item = std::move(next);
    frame.reset();
    // Observers are told of the empty picture, so the old item's picture is not left on display
    // until the new one arrives.
    frameListeners.tell();
    if (item && item->video())
      pendingSeeks.push_back(
          {item->video()->restart(MediaTime::zero(), VideoDecodeWorker::Direction::forward), std::nullopt});
    tellPeriodicLater();
  }
};

LibavPreviewEngine::LibavPreviewEngine(MainExecutor& main, std::shared_ptr<AudioOutput> output, Options options)
    : core_(std::make_shared<Core>(main, output ? std::move(output) : std::make_shared<SilentAudioOutput>(), options)) {
}

LibavPreviewEngine::~LibavPreviewEngine() {
  // Waiting seeks are answered with false, then the sound is stopped while the item that owns its
  // worker still exists. Jobs still queued hold the core weakly and do nothing once it is gone.
  core_->supersedeSeeks();
  core_->stopSound(core_->main.now());
  core_->item.reset();
}

PreviewCompletion<AssetLoad> LibavPreviewEngine::loadAsset(PreviewSource source) {
  PreviewCompletion<AssetLoad> completion;
  core_->loader.post([completion, source = std::move(source)] {
    AssetLoad load;
    auto asset = std::make_shared<LibavAsset>();
    if (source.productionAudio) {
      try {
        // Built before the file's facts are read, so a problem met here is reported as a
        // composition failure rather than an open failure.
        asset->composition = productionComposition(source.file, *source.productionAudio);
      } catch (const std::exception& error) {
        load.failure = AssetLoad::Failure::composition;
        load.failureDescription = error.what();
        completion.complete(std::move(load));
        return;
      }
    }
    try {
      asset->facts = readMediaFacts(source.file);
    } catch (const std::exception& error) {
      load.failure = AssetLoad::Failure::open;
      load.failureDescription = error.what();
      completion.complete(std::move(load));
      return;
    }
    const MediaFacts& facts = asset->facts;
    if (asset->composition) {
      asset->duration = asset->composition->duration;
      // The same numbering as in LibavItem's constructor: the sound comes after the picture
      // tracks.
      load.audioTrackIDs = {static_cast<int>(asset->composition->video.size()) + 1};
    } else {
      if (facts.durationSeconds) asset->duration = MediaTime::fromSeconds(*facts.durationSeconds, playingTimescale);
      for (const auto& track : facts.audioTracks) load.audioTrackIDs.push_back(track.streamIndex + 1);
    }
    load.isPlayable = facts.hasDecodableTrack;
    load.duration = asset->duration;
    load.hasLegibleGroup = facts.hasLegibleTracks;
    // Moving leaves `asset` empty, so everything read from it has to come before this line.
    load.asset = std::move(asset);
    completion.complete(std::move(load));
  });
  return completion;
}

std::shared_ptr<PreviewItem> LibavPreviewEngine::makeItem(const AssetLoad& load) {
  auto asset = std::dynamic_pointer_cast<const LibavAsset>(load.asset);
  // A failed load carries no asset, and one from another engine has a different type; both give no
  // item.
  if (!asset) return nullptr;
  // Called on the decoder thread, which never locks the core (see Core::later).
  std::weak_ptr<Core> weak = core_;
  MainExecutor& main = core_->main;
  auto onFirstFrame = [&main, weak](std::uint64_t generation) {
    Core::later(main, weak, [generation](Core& current) { current.firstFrameArrived(generation); });
  };
  auto onFilled = [&main, weak](std::uint64_t generation) {
    Core::later(main, weak, [generation](Core& current) { current.picturesFilled(generation); });
  };
  return std::make_shared<LibavItem>(std::move(asset), std::move(onFirstFrame), std::move(onFilled),
                                     core_->options.maxFrameEdge);
}

void LibavPreviewEngine::replaceCurrentItem(std::shared_ptr<PreviewItem> item) {
  // An item of another type casts to null and so empties the engine, as passing null does.
  core_->replace(std::dynamic_pointer_cast<LibavItem>(item));
}

std::shared_ptr<PreviewItem> LibavPreviewEngine::currentItem() const { return core_->item; }
MediaTime LibavPreviewEngine::currentTime() const { return core_->currentTime(); }
double LibavPreviewEngine::rate() const { return core_->rate; }

void LibavPreviewEngine::setRate(double rate) {
  Core& core = *core_;
  // NaN and infinities are ignored, as they would spoil the divisions by the rate.
  if (!std::isfinite(rate)) return;
  if (!core.item) {
    core.rate = 0;
    return;
  }
  if (rate == core.rate) return;
  // A change of speed is a halt and a new start: halt() stores the position reached at the old
  // rate, and start() anchors there.
  if (core.rate != 0) core.halt(std::nullopt);
  if (rate == 0) {
    core.tellPeriodicLater();
    return;
  }
  // A request of -2 therefore plays at -1, while 8 is limited to 4 by the clamp below.
  if (rate < 0) rate = -1;  // reverse plays at normal speed
  core.start(std::clamp(rate, -4.0, 4.0));
}

PreviewCompletion<bool> LibavPreviewEngine::seek(MediaTime time) { return core_->seek(time); }

ObservationToken LibavPreviewEngine::addPeriodicTimeObserver(MediaTime interval,
                                                             std::function<void(MediaTime)> listener) {
  auto id = core_->nextPeriodic++;
  // An invalid, zero or negative interval becomes 0.1 s; schedulePeriodic() sets no timer for a
  // shortest interval of 0 or less.
  double seconds = interval.isValid() && interval.seconds() > 0 ? interval.seconds() : 0.1;
  core_->periodic.emplace(id, Core::Periodic{seconds, std::move(listener)});
  if (core_->rate != 0) core_->schedulePeriodic(core_->main.now());
  std::weak_ptr<Core> weak = core_;
  return ObservationToken([weak, id] {
    // The weak pointer lets a token outlive the engine.
    if (auto core = weak.lock()) core->periodic.erase(id);
  });
}

void LibavPreviewEngine::setMuted(bool isMuted) {
  if (core_->muted == isMuted) return;
  core_->muted = isMuted;
  // Clearing `audioPlaying` also ends the feedSound() chain; the clock and pictures run on.
  // start() checks the flag through startSound().
  if (isMuted) core_->stopSound(core_->main.now());
}

bool LibavPreviewEngine::isMuted() const { return core_->muted; }

PreviewCompletion<VideoTrackLoad> LibavPreviewEngine::loadVideoTrack(std::filesystem::path file) {
  PreviewCompletion<VideoTrackLoad> completion;
  // Shares the loader with loadAsset(). The job holds the completion and the path but not the
  // core, and a read error becomes text in the result.
  core_->loader.post([completion, file = std::move(file)] {
    VideoTrackLoad load;
    try {
      load.track = VideoSampleIndex::read(file);
    } catch (const std::exception& error) {
      load.error = error.what();
    }
    completion.complete(std::move(load));
  });
  return completion;
}

std::shared_ptr<const VideoFrame> LibavPreviewEngine::currentFrame() const { return core_->frame; }

ObservationToken LibavPreviewEngine::observeCurrentFrame(std::function<void()> listener) {
  return core_->frameListeners.add(std::move(listener));
}

ObservationToken LibavPreviewEngine::observePresentations(std::function<void(const FramePresentation&)> listener) {
  return core_->presentationListeners.add(std::move(listener));
}

PlaybackStatistics LibavPreviewEngine::statistics() const { return core_->statistics; }

bool LibavPreviewEngine::isWaitingToPlay() const { return core_->isWaitingToPlay; }

}  // namespace dedava::dezuza::preview
