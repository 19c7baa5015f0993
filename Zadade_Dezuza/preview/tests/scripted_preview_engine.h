// A preview engine whose answers the test gives: loads and seeks wait until
// the test completes them, times and rates are what the test sets, and the
// calls made are kept. It shows timings the real engine can't be made to
// show (a seek that completes after a newer one, an end notification after
// the user moved on).
#pragma once

#include "preview/listener_list.h"
#include "preview/preview_engine.h"

#include <deque>
#include <map>

namespace dedava::dezuza::preview::testing {

// Stands in for the player with plain state that a test sets and reads, so that no media is
// decoded and no clock runs. An AssetLoad carries a ScriptedAsset, makeItem turns its tracks into
// a ScriptedItem, and replaceCurrentItem makes that item current. Observers are held in listener
// lists and hear something only when the test or a setter triggers it: tick for time, reachEnd for
// the end, setTrackEnabled for tracks. With answersAtOnce off, loads and seeks queue up, and
// finishLoad and finishSeek answer them oldest first.
class ScriptedItem final : public PreviewItem {
 public:
  explicit ScriptedItem(std::vector<ItemTrack> itemTracks) : tracks_(std::move(itemTracks)) {}
  RateCapabilities capabilities{true, true, true, false, false};
  int legibleSelections = 0;

  RateCapabilities rateCapabilities() const override {
    ++capabilityReads;
    return capabilities;
  }
  void setForwardPlaybackEndTime(MediaTime time) override { forwardEnd = time; }
  void setReversePlaybackEndTime(MediaTime time) override { reverseEnd = time; }
  MediaTime forwardPlaybackEndTime() const override { return forwardEnd; }
  MediaTime reversePlaybackEndTime() const override { return reverseEnd; }
  void selectNoLegibleOption() override { ++legibleSelections; }
  // True until the first selectNoLegibleOption; nothing turns it back on.
  bool showsLegibleOption() const override { return legibleSelections == 0; }
  std::vector<ItemTrack> tracks() const override { return tracks_; }
  // Listeners are told even when no track has the ID or the value is unchanged.
  void setTrackEnabled(int trackID, bool isEnabled) override {
    for (auto& track : tracks_) {
      if (track.trackID == trackID) track.isEnabled = isEnabled;
    }
    trackListeners_.tell(tracks_);
  }
  ObservationToken observeTracks(std::function<void(const std::vector<ItemTrack>&)> listener) override {
    // A new listener hears the present tracks at once, before it is registered, and later changes
    // after that.
    listener(tracks_);
    return trackListeners_.add(std::move(listener));
  }
  ObservationToken observeDidPlayToEnd(std::function<void()> listener) override {
    return endListeners_.add(std::move(listener));
  }
  // Does not touch the engine's time or rate, so a test can announce the end at a moment when
  // playback stands elsewhere.
  void reachEnd() const { endListeners_.tell(); }
  std::size_t endListenerCount() const { return endListeners_.count(); }

  MediaTime forwardEnd, reverseEnd;
  mutable int capabilityReads = 0;

 private:
  std::vector<ItemTrack> tracks_;
  ListenerList<const std::vector<ItemTrack>&> trackListeners_;
  ListenerList<> endListeners_;
};

struct ScriptedAsset final : PreviewAsset {
  std::vector<ItemTrack> tracks;
};

class ScriptedEngine final : public PreviewEngine {
 public:
  // What a load of a file answers; a file without an entry loads as a
  // playable 10 s item with one picture and one sound track.
  std::map<std::filesystem::path, AssetLoad> loads;
  std::map<std::filesystem::path, VideoTrackLoad> videoTracks;
  bool answersAtOnce = true;  // loads and seeks complete at once unless false

  std::vector<PreviewSource> loadCalls;
  std::vector<MediaTime> seekCalls;
  std::deque<PreviewCompletion<bool>> pendingSeeks;
  std::deque<PreviewCompletion<AssetLoad>> pendingLoads;
  // Keeps replaced items alive, so a test can still call reachEnd on one that is no longer
  // current.
  std::vector<std::shared_ptr<ScriptedItem>> madeItems;
  int videoTrackLoads = 0;
  MediaTime time = MediaTime::zero();
  double playRate = 0;
  bool muted = false;

  PreviewCompletion<AssetLoad> loadAsset(PreviewSource source) override {
    loadCalls.push_back(source);
    AssetLoad load;
    if (auto found = loads.find(source.file); found != loads.end()) {
      load = found->second;
    } else {
      load.isPlayable = true;
      // 6000 ticks at 600 a second are 10 s.
      load.duration = MediaTime{6000, 600};
      load.audioTrackIDs = {2};
    }
    // An entry without an asset gets one, playable or not: picture track 1 plus a sound track for
    // each of its audioTrackIDs. Those IDs should differ from 1, or setTrackEnabled would switch
    // both tracks.
    if (!load.asset) {
      auto asset = std::make_shared<ScriptedAsset>();
      asset->tracks.push_back({1, TrackKind::video, true});
      for (int id : load.audioTrackIDs) asset->tracks.push_back({id, TrackKind::audio, true});
      load.asset = asset;
    }
    PreviewCompletion<AssetLoad> completion;
    if (answersAtOnce) {
      completion.complete(load);
    } else {
      pendingAnswers.push_back(load);
      // The caller gets a copy of this completion, so completing the queued one has to reach it
      // through state the copies share.
      pendingLoads.push_back(completion);
    }
    return completion;
  }
  // Needs a waiting load, as front on an empty deque is undefined. The entries are removed after
  // completing, so a load started meanwhile joins the back and is not the one popped.
  void finishLoad() {
    pendingLoads.front().complete(pendingAnswers.front());
    pendingLoads.pop_front();
    pendingAnswers.pop_front();
  }
  std::shared_ptr<PreviewItem> makeItem(const AssetLoad& load) override {
    // The asset must be a ScriptedAsset, because the cast's result is used unchecked. The item
    // copies its tracks, so switching one off leaves the asset and other items unchanged.
    auto asset = std::dynamic_pointer_cast<const ScriptedAsset>(load.asset);
    auto item = std::make_shared<ScriptedItem>(asset->tracks);
    madeItems.push_back(item);
    return item;
  }
  void replaceCurrentItem(std::shared_ptr<PreviewItem> next) override {
    current = std::dynamic_pointer_cast<ScriptedItem>(next);
    // Stops playback without an entry in rateCalls, which holds only calls to setRate. Seeks still
    // waiting are kept and move the time when finished.
    playRate = 0;
    time = MediaTime::zero();
  }
  std::shared_ptr<PreviewItem> currentItem() const override { return current; }
  std::shared_ptr<ScriptedItem> item() const { return current; }
  MediaTime currentTime() const override { return time; }
  double rate() const override { return playRate; }
  void setRate(double rate) override {
    playRate = rate;
    rateCalls.push_back(rate);
  }
  std::vector<double> rateCalls;
  PreviewCompletion<bool> seek(MediaTime target) override {
    seekCalls.push_back(target);
    PreviewCompletion<bool> completion;
    if (answersAtOnce) {
      time = target;
      completion.complete(true);
    } else {
      pendingSeeks.push_back(completion);
      seekTargets.push_back(target);
    }
    return completion;
  }
  // Completes the oldest seek still in flight.
  void finishSeek(bool finished = true) {
    // The time moves before the completion is told, and also when finished is false. With seeks to
    // 2 s and then 5 s waiting, the first call puts the time at 2 s although 5 s was asked for
    // last.
    time = seekTargets.front();
    pendingSeeks.front().complete(finished);
    pendingSeeks.pop_front();
    seekTargets.pop_front();
  }
  // The interval is ignored: listeners run once for each tick.
  ObservationToken addPeriodicTimeObserver(MediaTime, std::function<void(MediaTime)> listener) override {
    return periodic_.add(std::move(listener));
  }
  void tick(MediaTime at) {
    time = at;
    periodic_.tell(at);
  }
  std::size_t periodicObserverCount() const { return periodic_.count(); }
  void setMuted(bool isMuted) override { muted = isMuted; }
  bool isMuted() const override { return muted; }
  // Completes at once even with answersAtOnce off; a file without an entry gets a default
  // VideoTrackLoad.
  PreviewCompletion<VideoTrackLoad> loadVideoTrack(std::filesystem::path file) override {
    ++videoTrackLoads;
    PreviewCompletion<VideoTrackLoad> completion;
    auto found = videoTracks.find(file);
    completion.complete(found != videoTracks.end() ? found->second : VideoTrackLoad{});
    return completion;
  }
  std::shared_ptr<const VideoFrame> currentFrame() const override { return nullptr; }
  ObservationToken observeCurrentFrame(std::function<void()>) override { return {}; }

 private:
  std::shared_ptr<ScriptedItem> current;
  // Runs in step with pendingSeeks, as pendingAnswers does with pendingLoads: entries are pushed
  // and popped in pairs, and removing one alone would give later calls the wrong target or answer.
  std::deque<MediaTime> seekTargets;
  std::deque<AssetLoad> pendingAnswers;
  ListenerList<MediaTime> periodic_;
};

}  // namespace dedava::dezuza::preview::testing
