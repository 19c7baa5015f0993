/*
 * Collects progress reports from a render and turns them into the text of a progress line. A
 * report enters through the callback, hops to the main executor and is merged there, so the shown
 * value is touched by one thread. The text functions keep no state.
 */
#include "exportscreens/dezuza_export_progress_tracker.h"

#include <cmath>
#include <limits>

namespace dedava::dezuza {

std::shared_ptr<DezuzaExportProgressTracker> DezuzaExportProgressTracker::make(MainExecutor& main) {
  return std::shared_ptr<DezuzaExportProgressTracker>(new DezuzaExportProgressTracker(main));
}

void DezuzaExportProgressTracker::merge(const DezuzaExportProgress& report) {
  const auto& shown = current.get();
  current.set(shown ? shown->advanced(report) : report);
}

DezuzaExportProgressTracker::Handler DezuzaExportProgressTracker::handler() {
  std::weak_ptr<DezuzaExportProgressTracker> weak = weak_from_this();
  // A raw pointer: the executor has to outlive every copy of the handler, even once the tracker is
  // gone.
  MainExecutor* main = &main_;
  return [weak, main](const DezuzaExportProgress& report) {
    main->post([weak, report] {
      if (auto tracker = weak.lock()) tracker->merge(report);
    });
  };
}

namespace DezuzaExportProgressText {

std::string phase(DezuzaExportProgress::Stage stage) {
  switch (stage) {
    case DezuzaExportProgress::Stage::cutting: return "Cutting the clip out of the recording\u2026";
    case DezuzaExportProgress::Stage::findingShots: return "Finding the shots and what each must show\u2026";
    case DezuzaExportProgress::Stage::rendering: return "Rendering the video\u2026";
    case DezuzaExportProgress::Stage::saving: return "Saving the files\u2026";
  }
  return {};
}

std::string percent(double fraction) {
  const double hundredths = fraction * 100;
  if (std::isnan(hundredths)) return "0%";
  constexpr double limit = static_cast<double>(std::numeric_limits<long long>::max() / 2);
  // Rounding a double beyond the integer's range has no defined result. Half the maximum leaves
  // room for the limit's own rounding to double, and infinities land on it too.
  const double bounded = std::fmax(-limit, std::fmin(limit, hundredths));
  return std::to_string(std::llround(bounded)) + "%";
}

std::string summary(const std::optional<DezuzaExportProgress>& progress) {
  if (!progress) return std::string(checking);
  return phase(progress->stage) + " " + percent(progress->fraction);
}

}  // namespace DezuzaExportProgressText

}  // namespace dedava::dezuza
