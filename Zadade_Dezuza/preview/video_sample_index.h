// The presentation times of every shown picture sample of a file's first
// picture track, exact in the track's own time base, read once per file
// through the frame layer; sample cursors for frame steps walk it.
#pragma once

#include "preview/preview_engine.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace dedava::dezuza::preview {

class VideoSampleIndex final : public PreviewVideoTrack {
 public:
  explicit VideoSampleIndex(std::vector<MediaTime> times);
  // None when the file has no picture track. Throws what the frame layer
  // and the file's facts throw.
  static std::shared_ptr<const VideoSampleIndex> read(const std::filesystem::path& file);

  bool canProvideSampleCursors() const override { return !times_->empty(); }
  std::unique_ptr<SampleCursor> makeSampleCursor(MediaTime time) const override;
  const std::vector<MediaTime>& times() const { return *times_; }

 private:
  std::shared_ptr<const std::vector<MediaTime>> times_;  // ascending, no repeats
};

}  // namespace dedava::dezuza::preview
