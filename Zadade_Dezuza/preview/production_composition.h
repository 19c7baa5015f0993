// The camera picture with the separately recorded production audio, lined
// up as one item the preview engine plays: every picture track of the camera
// file over its whole length, and one sound track cut from the recorder at
// the fitted offset and stretched by the recorder's clock drift, so that
// recorder time = offset + (1 + drift) × picture time, recorder time counted
// from the recorder's first sound as the fit counts it (its track's own times
// start where its file's timeline starts). The camera's own sound is left
// out.
#pragma once

#include "preview/media_facts.h"
#include "preview/media_time.h"
#include "project/production_audio_source.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::dezuza::preview {

class ProductionAudioPreviewError : public std::runtime_error {
 public:
  enum class Kind { indefiniteDuration, audioTrackMissing, noOverlap, compositionUnavailable };

  ProductionAudioPreviewError(Kind kind, std::string name);
  Kind kind() const { return kind_; }
  // The file's last path component; empty for compositionUnavailable.
  const std::string& name() const { return name_; }
  std::string description() const { return what(); }

 private:
  Kind kind_;
  std::string name_;
};

struct ProductionComposition {
  struct VideoTrack {
    std::filesystem::path file;
    int streamIndex = 0;
    int quarterTurns = 0;  // the camera track's own orientation
    MediaTime insertAt;    // 0
    MediaTime duration;    // the camera file's length
  };
  struct AudioTrack {
    std::filesystem::path file;
    int streamIndex = 0;
    MediaTime insertAt;     // picture time a
    MediaTime sourceStart;  // the recorder's track time start + offset + k·a
    MediaTime sourceEnd;    // the recorder's track time start + offset + k·b
    // The picture length b − a the recorder range is stretched to; none
    // when the drift is negligible and the range plays as cut.
    std::optional<MediaTime> scaledDuration;
  };

  std::vector<VideoTrack> video;
  AudioTrack audio;
  MediaTime duration;  // the camera file's length
  // The exact fit the engine reads sound with, on the recorder's track
  // times: its start plus the fitted offset.
  double offsetSeconds = 0;
  double clockRatio = 1;           // 1 + drift
  double firstCoveredSeconds = 0;  // a
  double lastCoveredSeconds = 0;   // b
};

// The composition over facts already read. Throws ProductionAudioPreviewError.
ProductionComposition composeProductionAudio(const MediaFacts& camera, const MediaFacts& recorder,
                                             const ProductionAudioSource& productionAudio);

using MediaFactsReader = std::function<MediaFacts(const std::filesystem::path&)>;

// Reads both files' facts (their errors pass unchanged), then composes.
ProductionComposition productionComposition(const std::filesystem::path& visual,
                                            const ProductionAudioSource& productionAudio,
                                            const MediaFactsReader& readFacts = {});

}  // namespace dedava::dezuza::preview
