// The export preview of one clip: the clip rendered exactly as it would be
// exported (trim, preset, framing, captions, all from the saved edit) into a
// render folder of the clip view's preview cache, then played. While it
// renders the sheet shows the progress line; when rendering or playing fails
// it shows the reason with Retry, which drops the kept render and renders
// again. Opening the preview again for an unchanged edit plays the kept
// render at once. Each render is a preview task tracked by the session
// model; closing the sheet cancels it and stops the player.
//
// Main thread only; a report of the render's progress may come from any thread.
#pragma once

#include "async/job.h"
#include "async/task.h"
#include "exportscreens/dezuza_export_preview_cache.h"
#include "exportscreens/dezuza_export_progress_tracker.h"
#include "rendering/export_preset.h"
#include "rendering/export_result.h"
#include "timelineexport/session_moment.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

class DezuzaClipExport;
class DezuzaModel;
class DezuzaPreviewController;

class DezuzaExportPreviewSheetModel : public std::enable_shared_from_this<DezuzaExportPreviewSheetModel> {
 public:
  struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
  };
  struct BoxSize {
    double width = 0;
    double height = 0;
    bool operator==(const BoxSize&) const = default;
  };

  // What the sheet uses of the session model and the render run.
  struct Services {
    // Starts the operation as a tracked preview of the session model
    // (keeping the computer awake) and returns its handle; none: a plain job.
    std::function<Job<void>(std::function<Task<void>()> operation)> beginTrackedExport;
    // The export run into `folder`, recording nothing in the export history.
    std::function<Task<DezuzaExportResult>(DezuzaMoment, DezuzaMomentEditSnapshot, std::filesystem::path folder,
                                           DezuzaExportProgressTracker::Handler)>
        renderMoment;
    // The width and height of the file's picture, none for a file without
    // one; throws (with the user's text) when the file can't be read.
    std::function<Task<std::optional<PixelSize>>(std::filesystem::path)> inspectPicture;
    // The visible height, in points, of the screen of the active window (or
    // the primary screen); none without a screen.
    std::function<std::optional<double>()> screenHeight;

    // The render run through `clipExport`, the probe on the application
    // model's background executor; the tracked task and the screen come from
    // whoever builds the sheet.
    static Services of(const std::shared_ptr<DezuzaModel>& model, std::shared_ptr<DezuzaClipExport> clipExport);
  };

  enum class Block { rendering, playing, failed };

  static constexpr std::string_view title = "Export preview";
  static constexpr std::string_view closeTitle = "Back to editing";
  static constexpr std::string_view failedTitle = "Couldn\u2019t preview this export";
  static constexpr std::string_view renderingText = "Rendering your clip with its export settings";
  static constexpr std::string_view cancelHint = "You can return to editing to cancel.";
  static constexpr std::string_view sameShapeNote = "Already this shape, so it keeps the recording\u2019s own size.";
  static constexpr double defaultAvailableHeight = 720;

  static std::shared_ptr<DezuzaExportPreviewSheetModel> make(MainExecutor& main, DezuzaMoment moment,
                                                             DezuzaMomentEditSnapshot snapshot,
                                                             std::filesystem::path root,
                                                             std::shared_ptr<DezuzaExportPreviewCache> cache,
                                                             std::shared_ptr<DezuzaPreviewController> player,
                                                             Services services);

  // Told after every change of what the sheet shows.
  std::function<void()> onChange;

  // The sheet came on screen: starts the first render task.
  void appear();
  // Retry: drops the kept render and starts a new render task.
  void retry();
  // The sheet went away: cancels the render task and stops the player.
  void close();

  // State.
  Block block() const;
  // The text of the Failed block: the render's failure, else the player's.
  std::optional<std::string> failureText() const;
  bool isReady() const { return isReady_; }
  std::int64_t attempt() const { return attempt_; }
  const std::optional<PixelSize>& renderedSize() const { return renderedSize_; }
  double availableHeight() const { return availableHeight_; }
  const std::shared_ptr<DezuzaExportProgressTracker>& progress() const { return tracker_; }
  const std::shared_ptr<DezuzaPreviewController>& player() const { return player_; }
  const std::optional<Job<void>>& renderTask() const { return renderTask_; }

  // Measures.
  // The video box: the aspect of the last render, else of the edit's
  // reframe aspect, else 16:9; as tall as the available height less 212
  // allows (240 to 560 points), never wider than 684 points.
  static BoxSize videoSize(std::optional<double> renderedAspect, std::optional<ExportPreset::Aspect> reframeAspect,
                           double availableHeight);
  BoxSize videoSize() const;
  // The sheet's width: the box and its insets, at least 360 points.
  static double sheetWidth(const BoxSize& box);
  // The progress line's width: the box less 32 points, at most 280.
  static double progressWidth(const BoxSize& box);
  // The screen's visible height less 100, at most 720; 720 without a screen.
  static double availableHeight(std::optional<double> screenHeight);

  // Texts of the footer.
  std::string titleText() const;  // the clip's title, "No title" without one
  std::string presetName() const;
  // "1080 × 1920 pixels" once the render's size is known.
  std::optional<std::string> pixelLine() const;
  // The note of a render that kept the recording's own, smaller size.
  std::optional<std::string> shapeNote() const;
  std::string rangeLine() const;

 private:
  DezuzaExportPreviewSheetModel(MainExecutor& main, DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                std::filesystem::path root, std::shared_ptr<DezuzaExportPreviewCache> cache,
                                std::shared_ptr<DezuzaPreviewController> player, Services services);
  void startRenderTask();
  static Task<void> watchRender(std::weak_ptr<DezuzaExportPreviewSheetModel> weak);
  static Task<void> renderPreview(std::weak_ptr<DezuzaExportPreviewSheetModel> weak);
  void changed() const;

  MainExecutor& main_;
  DezuzaMoment moment_;
  DezuzaMomentEditSnapshot snapshot_;
  std::filesystem::path root_;
  std::shared_ptr<DezuzaExportPreviewCache> cache_;
  std::shared_ptr<DezuzaPreviewController> player_;
  Services services_;
  std::shared_ptr<DezuzaExportProgressTracker> tracker_;

  bool isReady_ = false;
  std::optional<std::string> failure_;
  std::int64_t attempt_ = 0;
  std::optional<double> renderedAspect_;
  std::optional<PixelSize> renderedSize_;
  double availableHeight_ = defaultAvailableHeight;
  std::optional<Job<void>> renderTask_;
  bool closed_ = false;
};

}  // namespace dedava::dezuza
