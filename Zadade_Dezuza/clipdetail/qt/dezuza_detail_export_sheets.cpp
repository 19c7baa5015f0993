// The models' headers first: Qt's keyword macros (slots) would change them.
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipexport/dezuza_clip_export.h"
#include "exportscreens/dezuza_export_preview_sheet_model.h"
#include "exportscreens/dezuza_export_sheet_model.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/libav_preview_engine.h"
#include "clipdetail/qt/dezuza_detail_export_sheets.h"

#include "exportscreens/qt/dezuza_export_folder_panel.h"
#include "exportscreens/qt/dezuza_export_preview_sheet.h"
#include "exportscreens/qt/dezuza_export_sheet.h"
#include "preview/qt/qt_audio_output.h"

#include <QWidget>

#include <stdexcept>

namespace dedava::dezuza {

namespace {

// The session model's tracked export of that kind, keeping the computer
// awake; a plain job once the model is gone.
std::function<Job<void>(std::function<Task<void>()>)> trackedExport(const std::shared_ptr<DezuzaModel>& model,
                                                                    DezuzaModel::TrackedExportKind kind) {
  // The model is held weakly so that a stored callback doesn't keep the session alive. The
  // executor is captured by reference for the fallback, where the model can no longer be asked for
  // it, so it has to outlive the callback.
  return [weak = std::weak_ptr<DezuzaModel>(model), &main = model->mainExecutor(),
          kind](std::function<Task<void>()> operation) -> Job<void> {
    if (const auto held = weak.lock()) return held->beginTrackedExport(true, kind, std::move(operation));
    return spawn(main, operation());
  };
}

}  // namespace

DezuzaDetailExportSheets::DezuzaDetailExportSheets(DezuzaMomentDetailView& view, SettingsStore& settings, Seams seams,
                                                   QWidget* host)
    : QObject(host), view_(view), settings_(settings), seams_(std::move(seams)), host_(host) {}

// Both sheets are closed while the slots still exist, since the handlers connected in present()
// refer to them. The view's state is left as it is.
DezuzaDetailExportSheets::~DezuzaDetailExportSheets() {
  dismiss(exportSheet_);
  dismiss(previewSheet_);
}

template <typename Sheet>
void DezuzaDetailExportSheets::dismiss(QPointer<Sheet>& sheet) {
  // The slot is emptied first, so code that runs during reject() already finds no open sheet. The
  // local pointer keeps hold of the one being closed.
  QPointer<Sheet> closing = sheet;
  sheet = nullptr;
  if (!closing) return;
  // Must come before reject(), which emits finished. The handler from present() would otherwise
  // clear the view's state, and during refresh() that state may already be a newer edit waiting
  // for its own sheet.
  QObject::disconnect(closing, nullptr, this, nullptr);
  closing->reject();
  closing->deleteLater();
}

template <typename Sheet>
void DezuzaDetailExportSheets::present(QPointer<Sheet>& slot, Sheet* sheet, std::function<void()> clearView) {
  slot = sheet;
  // The slot is captured by reference, so it must be a member and not a local. With `this` as the
  // context object, Qt drops the connection when this object is destroyed.
  connect(sheet, &QDialog::finished, this, [&slot, clearView = std::move(clearView)] {
    QPointer<Sheet> closed = slot;
    slot = nullptr;
    // Deletion waits for the event loop because the sheet is still emitting its signal here.
    if (closed) closed->deleteLater();
    // Called last, so a refresh() that it sets off finds the slot empty and the state gone, and
    // opens nothing.
    clearView();
  });
  // open() returns at once, so the outcome arrives through finished, which is why that is
  // connected first.
  sheet->open();
}

std::shared_ptr<DezuzaClipExport> DezuzaDetailExportSheets::clipExport() {
  // Kept in the seams once made, so both sheets share one clip export.
  if (!seams_.clipExport) seams_.clipExport = std::make_shared<DezuzaClipExport>(view_.sharedModel());
  return seams_.clipExport;
}

void DezuzaDetailExportSheets::refresh() {
  const auto& confirmation = view_.exports().confirmation();
  // A sheet opened for revision 4 is dismissed when the view holds revision 5. That empties the
  // slot, so the next line opens one for 5 in the same call; the preview below follows the same
  // order.
  if (exportSheet_ && (!confirmation || confirmation->snapshot.revision != exportRevision_)) dismiss(exportSheet_);
  if (confirmation && !exportSheet_) openExportSheet();

  const auto& preview = view_.exports().preview();
  // openPreviewSheet() relies on this test, as it reads the package's path without checking it
  // again.
  const bool previewable = preview && view_.flow()->packageURL.get();
  if (previewSheet_ && (!previewable || preview->snapshot.revision != previewRevision_)) dismiss(previewSheet_);
  if (previewable && !previewSheet_) openPreviewSheet();
}

void DezuzaDetailExportSheets::openExportSheet() {
  // Refers into the view's confirmation, which must be set on entry; refresh() checks that before
  // calling.
  const auto& snapshot = view_.exports().confirmation()->snapshot;
  const auto model = view_.sharedModel();
  auto services = DezuzaExportSheetModel::Services::of(model, clipExport());
  services.beginTrackedExport = trackedExport(model, DezuzaModel::TrackedExportKind::exportFiles);
  services.retryExportRecording =
      [weak = std::weak_ptr<DezuzaModel>(model)](const DezuzaExportLedgerRecordError& failure) {
        const auto held = weak.lock();
        // Throws instead of returning, so the caller can't take the export for recorded.
        if (!held) throw std::runtime_error("The session is closed, so the export can't be recorded in its history.");
        held->retryExportRecording(failure);
      };
  auto panel = seams_.folderPanel ? seams_.folderPanel : std::make_shared<DezuzaExportFolderPanel>();
  auto sheetModel = DezuzaExportSheetModel::make(model->mainExecutor(), view_.moment(), snapshot, std::move(services),
                                                 DezuzaExportFolderChooser(std::move(panel), settings_));
  // Noted before the sheet is shown, so that a refresh() during its opening compares against the
  // right revision.
  exportRevision_ = snapshot.revision;
  present(exportSheet_, new DezuzaExportSheet(std::move(sheetModel), host_),
          [this] { view_.exports().setConfirmation(std::nullopt); });
}

void DezuzaDetailExportSheets::openPreviewSheet() {
  const auto& snapshot = view_.exports().preview()->snapshot;
  const auto model = view_.sharedModel();
  auto services = DezuzaExportPreviewSheetModel::Services::of(model, clipExport());
  services.beginTrackedExport = trackedExport(model, DezuzaModel::TrackedExportKind::preview);
  services.screenHeight = [] { return DezuzaExportPreviewSheet::activeScreenHeight(); };
  std::shared_ptr<DezuzaPreviewController> player;
  if (seams_.makePlayer) {
    player = seams_.makePlayer();
  } else {
    // The fallback player gets an engine and a sound output of its own, both on the model's main
    // executor.
    MainExecutor& main = model->mainExecutor();
    player = std::make_shared<DezuzaPreviewController>(
        std::make_shared<preview::LibavPreviewEngine>(main, std::make_shared<preview::QtAudioOutput>(main)));
  }
  // The folder that holds the session package keeps the previews.
  const auto root = view_.flow()->packageURL.get()->parent_path() / "export-previews";
  auto sheetModel =
      DezuzaExportPreviewSheetModel::make(model->mainExecutor(), view_.moment(), snapshot, root,
                                          view_.exports().previewCache(), std::move(player), std::move(services));
  previewRevision_ = snapshot.revision;
  present(previewSheet_, new DezuzaExportPreviewSheet(std::move(sheetModel), host_),
          [this] { view_.exports().setPreview(std::nullopt); });
}

}  // namespace dedava::dezuza
