// What the start of an analysis stage decided: run it on this recording
// (the one found now, which may be a re-imported copy of the planned one), or
// skip it.
#pragma once

#include "project/source_access.h"
#include "project/source_asset.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace dedava {

struct AnalysisStagePreparation {
  bool shouldRun = false;
  SourceAsset asset;
  std::filesystem::path trackingURL;
  std::optional<std::filesystem::path> packageURL;
  std::shared_ptr<PlaybackResourceLease> lease;  // held on the file for the length of the stage

  static AnalysisStagePreparation skip() { return {}; }
};

}  // namespace dedava
