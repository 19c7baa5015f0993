// The player the preview controller drives, behind an interface so that a
// scripted stand-in can show timings the real engine can't be made to show.
// One engine plays one item at a time: a file, or a camera picture with its
// production audio. Everything here is called on the main executor's thread;
// answers of asynchronous operations (loads, seeks) and every notification
// (periodic times, the end of play, a new picture) reach that thread only
// through the main executor.
#pragma once

#include "appmodel/observable.h"
#include "media/video_frames.h"
#include "preview/media_time.h"
#include "preview/preview_completion.h"
#include "project/production_audio_source.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza::preview {

// What an item can play besides forward at 1×, said honestly.
struct RateCapabilities {
  bool canPlaySlowForward = false;
  bool canPlayFastForward = false;
  bool canPlayReverse = false;
  bool canPlaySlowReverse = false;
  bool canPlayFastReverse = false;
  bool operator==(const RateCapabilities&) const = default;
};

enum class TrackKind { video, audio, legible };

struct ItemTrack {
  int trackID = 0;
  TrackKind kind = TrackKind::video;
  bool isEnabled = true;
  bool operator==(const ItemTrack&) const = default;
};

// What an item plays.
struct PreviewSource {
  std::filesystem::path file;
  std::optional<ProductionAudioSource> productionAudio;
};

// An opened source, ready to become an item; what it holds is the engine's.
class PreviewAsset {
 public:
  virtual ~PreviewAsset() = default;
};

// The answer of loading a source.
struct AssetLoad {
  enum class Failure {
    none,
    composition,  // the production composition could not be built
    open,         // the file could not be opened or read
  };
  Failure failure = Failure::none;
  std::string failureDescription;  // a full sentence, for `composition` and `open`
  bool isPlayable = false;
  std::optional<MediaTime> duration;  // none when unknown
  bool hasLegibleGroup = false;
  std::vector<int> audioTrackIDs;  // in the file's order
  std::shared_ptr<const PreviewAsset> asset;
};

class PreviewItem {
 public:
  virtual ~PreviewItem() = default;

  virtual RateCapabilities rateCapabilities() const = 0;
  // An invalid time means no end time.
  virtual void setForwardPlaybackEndTime(MediaTime time) = 0;
  virtual void setReversePlaybackEndTime(MediaTime time) = 0;
  virtual MediaTime forwardPlaybackEndTime() const = 0;
  virtual MediaTime reversePlaybackEndTime() const = 0;
  // No subtitle or caption option: none is shown.
  virtual void selectNoLegibleOption() = 0;
  virtual bool showsLegibleOption() const = 0;

  virtual std::vector<ItemTrack> tracks() const = 0;
  virtual void setTrackEnabled(int trackID, bool isEnabled) = 0;
  // Told the tracks at once and whenever they change.
  [[nodiscard]] virtual ObservationToken observeTracks(std::function<void(const std::vector<ItemTrack>&)> listener) = 0;
  // Told when play reaches the item's end or the end time of its direction.
  [[nodiscard]] virtual ObservationToken observeDidPlayToEnd(std::function<void()> listener) = 0;
};

// A position among the picture samples of a track, in presentation order.
class SampleCursor {
 public:
  virtual ~SampleCursor() = default;
  virtual MediaTime presentationTime() const = 0;
  // Moves by up to `count` samples (negative: back); answers how far it moved.
  virtual std::int64_t stepInPresentationOrder(std::int64_t count) = 0;
};

class PreviewVideoTrack {
 public:
  virtual ~PreviewVideoTrack() = default;
  virtual bool canProvideSampleCursors() const = 0;
  // At the last sample presented at or before the time, or the first sample
  // when the time lies before it; none when the track has no samples.
  virtual std::unique_ptr<SampleCursor> makeSampleCursor(MediaTime time) const = 0;
};

struct VideoTrackLoad {
  std::optional<std::string> error;                // loading failed
  std::shared_ptr<const PreviewVideoTrack> track;  // none: the file has no picture track
};

class PreviewEngine {
 public:
  virtual ~PreviewEngine() = default;

  virtual PreviewCompletion<AssetLoad> loadAsset(PreviewSource source) = 0;
  // An item of a playable load.
  virtual std::shared_ptr<PreviewItem> makeItem(const AssetLoad& load) = 0;
  virtual void replaceCurrentItem(std::shared_ptr<PreviewItem> item) = 0;
  virtual std::shared_ptr<PreviewItem> currentItem() const = 0;

  virtual MediaTime currentTime() const = 0;
  virtual double rate() const = 0;
  // Plays at once at the rate (negative: in reverse); 0 pauses. At the end
  // of play the engine pauses by itself.
  virtual void setRate(double rate) = 0;
  void pause() { setRate(0); }
  // A zero-tolerance seek of the current item: the picture shown is the last
  // one at or before the time and sound starts at its sample. Every seek is
  // answered once; true when it was not superseded by a newer one.
  virtual PreviewCompletion<bool> seek(MediaTime time) = 0;
  // Told the current time every `interval` of play, and when play starts,
  // stops or jumps.
  [[nodiscard]] virtual ObservationToken addPeriodicTimeObserver(MediaTime interval,
                                                                 std::function<void(MediaTime)> listener) = 0;
  virtual void setMuted(bool isMuted) = 0;
  virtual bool isMuted() const = 0;

  // The first picture track of a file, for frame steps.
  virtual PreviewCompletion<VideoTrackLoad> loadVideoTrack(std::filesystem::path file) = 0;

  // The picture shown now, upright BGRA, shared and never changed: every
  // surface paints this one frame. None before the first picture.
  virtual std::shared_ptr<const VideoFrame> currentFrame() const = 0;
  [[nodiscard]] virtual ObservationToken observeCurrentFrame(std::function<void()> listener) = 0;
};

}  // namespace dedava::dezuza::preview
