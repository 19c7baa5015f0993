// The progress of one render as the export sheet and the preview sheet show
// it. The tracker takes the render's reports from any thread, carries each
// onto the main executor and merges it into `current`, so the shown stage
// never goes back and the shown fraction never drops; an equal value tells
// nobody. The texts of the progress line under its bar come from here too.
#pragma once

#include "appmodel/observable.h"
#include "async/executor.h"
#include "rendering/export_result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

class DezuzaExportProgressTracker : public std::enable_shared_from_this<DezuzaExportProgressTracker> {
 public:
  using Handler = std::function<void(const DezuzaExportProgress&)>;

  static std::shared_ptr<DezuzaExportProgressTracker> make(MainExecutor& main);

  // Main thread only. None until the first report, and again once a sheet
  // sets it back before a new run.
  Observable<std::optional<DezuzaExportProgress>> current;

  // Main thread: the report itself when nothing is shown, else the shown
  // value advanced by it.
  void merge(const DezuzaExportProgress& report);

  // The render's progress callback: callable from any thread, returns at
  // once; each report is merged in a job of its own on the main executor.
  // Holds the tracker weakly: a report that arrives after the tracker went
  // (its sheet closed) is dropped.
  Handler handler();

 private:
  explicit DezuzaExportProgressTracker(MainExecutor& main) : main_(main) {}
  MainExecutor& main_;
};

// The texts of the progress line.
namespace DezuzaExportProgressText {
inline constexpr std::string_view checking = "Checking the clip\u2026";
// "Rendering the video…"
std::string phase(DezuzaExportProgress::Stage stage);
// The fraction as a whole percentage, halves away from zero: 0.125 reads
// "13%", 0.004 "0%", 0.999 "100%". Unclamped; a fraction that is not a
// number reads "0%".
std::string percent(double fraction);
// What the line reads (for assistive tools): "Checking the clip…", or the
// phase and the percentage.
std::string summary(const std::optional<DezuzaExportProgress>& progress);
}  // namespace DezuzaExportProgressText

}  // namespace dedava::dezuza
