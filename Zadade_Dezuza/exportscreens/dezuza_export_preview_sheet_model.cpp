/*
 * Renders one edit of a clip through the preview cache, measures the resulting picture and starts
 * playing it, reporting each step through onChange. Showing the sheet or retrying starts an outer
 * task, which waits on a separate job that does the work. The coroutines hold the model weakly and
 * lock it again after a wait, stopping when it is gone, closed or cancelled. The remaining methods
 * derive texts and box sizes from the state that job leaves behind.
 */
#include "exportscreens/dezuza_export_preview_sheet_model.h"

#include "clipexport/dezuza_clip_export.h"
#include "look/time_formatting.h"
#include "media/media_file.h"
#include "preview/dezuza_preview_controller.h"
#include "runtime/package_folder.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

namespace fs = std::filesystem;

DezuzaExportPreviewSheetModel::Services DezuzaExportPreviewSheetModel::Services::of(
    const std::shared_ptr<DezuzaModel>& model, std::shared_ptr<DezuzaClipExport> clipExport) {
  Services services;
  services.renderMoment = [clipExport](DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot, fs::path folder,
                                       DezuzaExportProgressTracker::Handler progress) {
    return clipExport->renderMoment(std::move(moment), std::move(snapshot), std::move(folder), false,
                                    std::move(progress));
  };
  // Reads the file on the background executor so the main thread stays free. A file without video
  // gives no size, and the video box then keeps the shape it had.
  services.inspectPicture = [appModel = model->sharedAppModel()](fs::path url) -> Task<std::optional<PixelSize>> {
    auto inspecting = [url](const TaskContext& context) { return MediaFile::inspect(url, context.stopToken); };
    const MediaFile media = co_await runInBackground(appModel->backgroundExecutor(), std::move(inspecting));
    if (!media.videoProperties) co_return std::nullopt;
    co_return PixelSize{media.videoProperties->width, media.videoProperties->height};
  };
  // beginTrackedExport and screenHeight are not set here. While they are empty, watchRender spawns
  // the job itself and the default height is used.
  return services;
}

std::shared_ptr<DezuzaExportPreviewSheetModel> DezuzaExportPreviewSheetModel::make(
    MainExecutor& main, DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot, fs::path root,
    std::shared_ptr<DezuzaExportPreviewCache> cache, std::shared_ptr<DezuzaPreviewController> player,
    Services services) {
  // The model must be owned by a shared_ptr, since startRenderTask relies on weak_from_this.
  return std::shared_ptr<DezuzaExportPreviewSheetModel>(
      new DezuzaExportPreviewSheetModel(main, std::move(moment), std::move(snapshot), std::move(root), std::move(cache),
                                        std::move(player), std::move(services)));
}

DezuzaExportPreviewSheetModel::DezuzaExportPreviewSheetModel(MainExecutor& main, DezuzaMoment moment,
                                                             DezuzaMomentEditSnapshot snapshot, fs::path root,
                                                             std::shared_ptr<DezuzaExportPreviewCache> cache,
                                                             std::shared_ptr<DezuzaPreviewController> player,
                                                             Services services)
    : main_(main),
      moment_(std::move(moment)),
      snapshot_(std::move(snapshot)),
      root_(std::move(root)),
      cache_(std::move(cache)),
      player_(std::move(player)),
      services_(std::move(services)),
      tracker_(DezuzaExportProgressTracker::make(main)) {}

void DezuzaExportPreviewSheetModel::changed() const {
  if (onChange) onChange();
}

void DezuzaExportPreviewSheetModel::appear() {
  // renderTask_ stays set after the task ends, so appearing again never renders twice; only retry
  // starts another.
  if (closed_ || renderTask_) return;
  startRenderTask();
}

void DezuzaExportPreviewSheetModel::retry() {
  if (closed_) return;
  // Without this the equal snapshot would be answered with the kept file, even one the player has
  // just failed to play. It also outdates a render still running.
  cache_->invalidate();
  ++attempt_;
  startRenderTask();
  changed();
}

void DezuzaExportPreviewSheetModel::close() {
  if (closed_) return;
  // Set before the cancel, so a coroutine that resumes later sees the closed sheet and stops. The
  // cache is left alone, so a finished render can serve the next sheet for the same edit.
  closed_ = true;
  if (renderTask_) renderTask_->cancel();
  player_->unload();
}

void DezuzaExportPreviewSheetModel::startRenderTask() {
  if (renderTask_) renderTask_->cancel();
  // The task gets only a weak pointer: the model owns the task, and a strong one would keep the
  // model alive while it runs.
  renderTask_ = spawn(main_, watchRender(weak_from_this()));
}

Task<void> DezuzaExportPreviewSheetModel::watchRender(std::weak_ptr<DezuzaExportPreviewSheetModel> weak) {
  std::optional<Job<void>> tracked;
  {
    // The strong pointer ends with this block, so waiting for a long render does not hold the
    // model.
    auto self = weak.lock();
    if (!self || self->closed_) co_return;
    auto operation = [weak] { return renderPreview(weak); };
    // The job runs apart from this task, so cancelling renderTask_ reaches it only through the
    // cancel handler passed to the wait below.
    tracked = self->services_.beginTrackedExport ? self->services_.beginTrackedExport(std::move(operation))
                                                 : spawn(self->main_, operation());
  }
  const Job<void> job = *tracked;
  // Awaiters are built before their co_await: GCC 12 may destroy the
  // temporaries of a co_await expression twice.
  auto cancelRender = [job] { job.cancel(); };
  auto waiting = job.wait(std::move(cancelRender));
  try {
    co_await waiting;
  } catch (...) {
    // The render says how it ended itself; a cancelled wait has cancelled it.
  }
}

Task<void> DezuzaExportPreviewSheetModel::renderPreview(std::weak_ptr<DezuzaExportPreviewSheetModel> weak) {
  const TaskContext& context = co_await currentContext();
  std::optional<Task<fs::path>> render;
  std::shared_ptr<DezuzaPreviewController> player;
  {
    // Old results are cleared and the render prepared under one lock; the model is released before
    // the long wait.
    auto self = weak.lock();
    if (!self || self->closed_) co_return;
    self->availableHeight_ =
        availableHeight(self->services_.screenHeight ? self->services_.screenHeight() : std::nullopt);
    self->isReady_ = false;
    self->failure_.reset();
    // renderedAspect_ is deliberately not cleared with it: on a retry the box keeps the last known
    // shape instead of jumping.
    self->renderedSize_.reset();
    self->tracker_->current.set(std::nullopt);
    self->player_->unload();
    // Held separately so that cueing below can go on while the model itself is not held.
    player = self->player_;
    self->changed();

    auto renderMoment = self->services_.renderMoment;
    auto handler = self->tracker_->handler();
    DezuzaExportPreviewCache::Operation operation = [renderMoment, moment = self->moment_, snapshot = self->snapshot_,
                                                     handler](const fs::path& folder) -> Task<fs::path> {
      // Thrown inside the operation, so it reaches failure_ like a render error, and a kept render
      // can still be served without this service.
      if (!renderMoment) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
      auto rendering = renderMoment(moment, snapshot, folder, handler);
      const DezuzaExportResult result = co_await std::move(rendering);
      // Into the render's folder below the session folder's previews, reached
      // without following a link.
      const HeldFolder playback = createDirectoryInsidePackage(folder / "playback", folder.parent_path());
      // A result named clip.mp4 ends up as playback/clip.mp4 inside the render folder, so deleting
      // that folder removes the playable file too.
      const std::string name = result.mediaURL.filename().string();
      playback.rename(fs::absolute(result.mediaURL).string(), name);
      co_return playback.pathOf(name);
    };
    render.emplace(self->cache_->render(self->snapshot_, self->root_, std::move(operation)));
  }

  std::optional<fs::path> url;
  std::optional<PixelSize> size;
  std::optional<std::string> failure;
  try {
    url = co_await std::move(*render);
    if (context.isCancelled()) co_return;
    auto self = weak.lock();
    if (!self || self->closed_) co_return;
    // A local copy keeps the closure alive during the wait: a coroutine lambda reads its captures
    // from the closure, which could otherwise vanish with the model.
    auto inspect = self->services_.inspectPicture;
    self.reset();
    if (inspect) {
      auto inspecting = inspect(*url);
      size = co_await std::move(inspecting);
    }
  } catch (const CancelledError&) {
    co_return;  // closed, retried, or overtaken by a newer render: nothing to say
  } catch (const std::exception& error) {
    // A failed inspection lands here too and is shown as a failure, although the cache has already
    // kept the rendered file.
    failure = error.what();
  }
  if (context.isCancelled()) co_return;
  {
    auto self = weak.lock();
    if (!self || self->closed_) co_return;
    if (failure) {
      self->failure_ = failure;
      self->changed();
      co_return;
    }
    // A zero side would break the division, so such a size is ignored and no pixel line appears.
    if (size && size->width > 0 && size->height > 0) {
      self->renderedAspect_ = static_cast<double>(size->width) / static_cast<double>(size->height);
      self->renderedSize_ = size;
    }
    // Announced before cueing so the box takes its real shape first; isReady_ is still false, so
    // the block stays at rendering unless there is a failure.
    self->changed();
  }
  auto cueing = player->cue(*url, 0, std::optional<ProductionAudioSource>{});
  co_await std::move(cueing);
  if (context.isCancelled()) co_return;
  auto self = weak.lock();
  if (!self || self->closed_) co_return;
  // cue's outcome is read from lastError; failureText takes the text from there, so failure_ stays
  // empty.
  self->isReady_ = !player->lastError.get().has_value();
  if (self->isReady_) player->engine().setRate(1.0);
  self->changed();
}

DezuzaExportPreviewSheetModel::Block DezuzaExportPreviewSheetModel::block() const {
  // Failure outranks readiness, so a player error that comes up during playback replaces the
  // video.
  if (failureText()) return Block::failed;
  return isReady_ ? Block::playing : Block::rendering;
}

std::optional<std::string> DezuzaExportPreviewSheetModel::failureText() const {
  if (failure_) return failure_;
  return player_->lastError.get();
}

DezuzaExportPreviewSheetModel::BoxSize DezuzaExportPreviewSheetModel::videoSize(
    std::optional<double> renderedAspect, std::optional<ExportPreset::Aspect> reframeAspect, double availableHeight) {
  // The measured shape wins, then the edit's reframe, then 16:9 for any other case.
  double aspect = 16.0 / 9.0;
  if (renderedAspect) {
    aspect = *renderedAspect;
  } else if (reframeAspect == ExportPreset::Aspect::portrait916) {
    aspect = 1080.0 / 1920.0;
  } else if (reframeAspect == ExportPreset::Aspect::square11) {
    aspect = 1.0;
  }
  double height = availableHeight - 212;
  if (height < 240) {
    height = 240;
  } else if (height > 560) {
    height = 560;
  }
  // Caps the width at 684. With 800 available, 588 is clamped to 560; at 16:9 the cap lowers that
  // to 384.75, giving 684 wide, while 9:16 stays 560 high and 315 wide.
  height = std::min(height, 684 / aspect);
  return {aspect * height, height};
}

DezuzaExportPreviewSheetModel::BoxSize DezuzaExportPreviewSheetModel::videoSize() const {
  return videoSize(renderedAspect_, snapshot_.edit.reframeAspect(), availableHeight_);
}

// A 684 wide box gives 720; a 315 wide one would give 351 and is raised to 360.
double DezuzaExportPreviewSheetModel::sheetWidth(const BoxSize& box) { return std::max(box.width + 36, 360.0); }

// A 684 wide box is held to 280; a portrait box at the minimum height of 240 is 135 wide and
// leaves 103.
double DezuzaExportPreviewSheetModel::progressWidth(const BoxSize& box) { return std::min(box.width - 32, 280.0); }

double DezuzaExportPreviewSheetModel::availableHeight(std::optional<double> screenHeight) {
  if (!screenHeight) return defaultAvailableHeight;
  // A low screen can give a small or even negative value here; videoSize raises the resulting box
  // height to at least 240 before the width cap.
  return std::min(*screenHeight - 100, defaultAvailableHeight);
}

std::string DezuzaExportPreviewSheetModel::titleText() const {
  return moment_.displayTitle.value_or(std::string(DezuzaMoment::missingTitleLabel));
}

std::string DezuzaExportPreviewSheetModel::presetName() const {
  return ExportPreset::preset(snapshot_.edit.exportPresetID).displayName;
}

std::optional<std::string> DezuzaExportPreviewSheetModel::pixelLine() const {
  // Empty from the start of each render until its picture has been measured.
  if (!renderedSize_) return std::nullopt;
  return std::to_string(renderedSize_->width) + " \u00D7 " + std::to_string(renderedSize_->height) + " pixels";
}

std::optional<std::string> DezuzaExportPreviewSheetModel::shapeNote() const {
  if (!renderedSize_) return std::nullopt;
  const auto aspect = snapshot_.edit.reframeAspect();
  const auto [width, height] = *renderedSize_;
  // One short side is enough: 608 by 1080 in portrait gets the note, 1080 by 1920 does not. Other
  // shapes never get it.
  const bool smaller = (aspect == ExportPreset::Aspect::portrait916 && (width < 1080 || height < 1920)) ||
                       (aspect == ExportPreset::Aspect::square11 && (width < 1080 || height < 1080));
  if (!smaller) return std::nullopt;
  return std::string(sameShapeNote);
}

std::string DezuzaExportPreviewSheetModel::rangeLine() const {
  // Shows the edit's own trim, not the rendered file's duration: a trim from 12 to 47.5 is given a
  // length of 35.5.
  const auto& edit = snapshot_.edit;
  return TimeFormatting::range(edit.trimStart, edit.trimEnd) + " \u00B7 " +
         TimeFormatting::length(edit.trimEnd - edit.trimStart);
}

}  // namespace dedava::dezuza
