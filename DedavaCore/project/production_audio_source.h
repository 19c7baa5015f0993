// The separately recorded audio that plays under a camera video: which file,
// and how video time maps to that file's time. Resolved from the video's
// stored audio choice whenever preview, rendering or export need its sound.
// Also: which automatic clips of an audio recording lie inside a stretch
// that a video already plays as its sound, so the clip finder leaves them out.
#pragma once

#include "foundation/uuid.h"
#include "ordering/clip_candidate.h"
#include "project/source_asset.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

class ProductionAudioSourceError : public std::runtime_error {
 public:
  enum class Kind { mediaMissing, selectionIncomplete, selectionInProgress };

  static ProductionAudioSourceError mediaMissing(std::string sourceName, std::string path);
  static ProductionAudioSourceError selectionIncomplete(std::string sourceName);
  static ProductionAudioSourceError selectionInProgress(std::string sourceName);

  Kind kind() const { return kind_; }
  const std::string& sourceName() const { return sourceName_; }
  const std::string& path() const { return path_; }  // mediaMissing only
  std::string description() const { return what(); }

  bool operator==(const ProductionAudioSourceError& other) const {
    return kind_ == other.kind_ && sourceName_ == other.sourceName_ && path_ == other.path_;
  }

 private:
  ProductionAudioSourceError(Kind kind, std::string sourceName, std::string path);
  Kind kind_;
  std::string sourceName_;
  std::string path_;
};

struct ProductionAudioSource {
  std::optional<Uuid> assetID;  // absent when the choice is known only by its path
  std::filesystem::path url;
  double offset = 0;     // audio time at video time 0
  double driftRate = 0;  // audio seconds per video second, minus 1

  // A non-finite offset or drift rate becomes 0.
  ProductionAudioSource(std::optional<Uuid> assetID, std::filesystem::path url, double offset, double driftRate);

  // The audio file's time that plays at video time t.
  double audioTime(double sourceTime) const { return offset + sourceTime * (driftRate + 1); }
  // Audio time minus video time at the start of a cut.
  double headOffset(double cutStart) const { return offset + cutStart * driftRate; }

  bool operator==(const ProductionAudioSource&) const = default;

  using PlaybackURL = std::function<std::optional<std::filesystem::path>(const Uuid& assetID)>;
  using FileExists = std::function<bool(const std::filesystem::path& url)>;
  static bool fileExistsOnDisk(const std::filesystem::path& url);

  // None when the video plays its own sound. Throws ProductionAudioSourceError.
  static std::optional<ProductionAudioSource> resolve(const SourceAsset& video, const PlaybackURL& playbackURL,
                                                      const FileExists& fileExists = fileExistsOnDisk);
};

namespace ProductionAudioCoverage {

struct Covered {
  Uuid clipID;   // the withheld clip of the audio recording
  Uuid videoID;  // the video that plays the recording over the clip's stretch
  bool operator==(const Covered&) const = default;
};

// The clips of `automatic` (times in the recorder's seconds) that lie wholly
// inside a stretch some video plays, in the order of `automatic`.
std::vector<Covered> covered(const std::vector<ClipCandidate>& automatic, const Uuid& recorderID,
                             const std::vector<SourceAsset>& sources);

// One line per entry whose clip and video can be found, by clip start.
std::vector<std::string> details(const std::vector<Covered>& entries, const std::vector<ClipCandidate>& clips,
                                 const std::vector<SourceAsset>& sources);

}  // namespace ProductionAudioCoverage

}  // namespace dedava
