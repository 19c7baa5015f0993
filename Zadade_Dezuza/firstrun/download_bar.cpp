/*
 * Each phase's reporter is a closure that copies its figures and the report callback, so it stays
 * usable after the bar itself is gone.
 */
#include "firstrun/download_bar.h"

#include <algorithm>

namespace dedava::dezuza {

DownloadBar::PhaseReport DownloadBar::phase(std::int64_t startBytes, std::int64_t pinnedBytes,
                                            std::int64_t phaseOwedBytes) const {
  const std::int64_t presentBytes = pinnedBytes - phaseOwedBytes;
  return [startBytes, presentBytes, phaseOwedBytes, owed = owedBytes_, report = report_](std::int64_t installerBytes,
                                                                                         const std::string& detail) {
    // With 100 bytes pinned and 30 owed, 70 are already present, so a report of 85 counts as 15
    // done. The inner max keeps the upper bound from dropping below the lower one, which
    // std::clamp forbids.
    const std::int64_t done =
        std::clamp<std::int64_t>(installerBytes - presentBytes, 0, std::max<std::int64_t>(phaseOwedBytes, 0));
    if (report) report(startBytes + done, owed, detail);
  };
}

}  // namespace dedava::dezuza
