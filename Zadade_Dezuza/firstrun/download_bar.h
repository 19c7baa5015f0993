// One progress bar over the phases of a provisioning run (a pack, then the
// speech models, then the speaker models): each installer reports the bytes
// it holds of its own pinned files, and the bar turns that into bytes done of
// the whole run. A phase starts where the previous one ended, never runs
// backwards past its start and never beyond its share.
#pragma once

#include "firstrun/dezuza_first_run_model.h"

#include <cstdint>
#include <functional>
#include <string>

namespace dedava::dezuza {

class DownloadBar {
 public:
  // Takes (bytes the installer holds of its pinned files, text).
  using PhaseReport = std::function<void(std::int64_t installerBytes, const std::string& detail)>;

  // `owedBytes`: what the whole run has to download, fixed when it starts.
  DownloadBar(std::int64_t owedBytes, DezuzaFirstRunModel::ProgressReport report)
      : owedBytes_(owedBytes), report_(std::move(report)) {}

  std::int64_t owedBytes() const { return owedBytes_; }

  // The reporter of an installer whose pinned files total `pinnedBytes`, of
  // which `phaseOwedBytes` are still missing, and whose part of the bar begins
  // at `startBytes`: it reports (start + d, the run's owed bytes, text), where
  // d is the installer's bytes less those already present, held within
  // 0 … phaseOwedBytes.
  PhaseReport phase(std::int64_t startBytes, std::int64_t pinnedBytes, std::int64_t phaseOwedBytes) const;

 private:
  std::int64_t owedBytes_;
  DezuzaFirstRunModel::ProgressReport report_;
};

}  // namespace dedava::dezuza
