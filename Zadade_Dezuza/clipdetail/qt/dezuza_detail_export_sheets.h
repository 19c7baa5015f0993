// The clip view's two export sheets, window-modal over its window: the
// export sheet while the view holds an export confirmation and the export
// preview sheet (rendering into the session folder's "export-previews", with
// the view's preview cache) while it holds an export preview. A sheet opens
// for the frozen edit the view holds and is made anew for a newer one;
// closing it clears the view's state, and a view that drops its state (an
// edit, another clip) closes the sheet. Both run through the session
// model's tracked exports.
#pragma once

// The models' headers first: Qt's keyword macros (slots) would change them.
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "exportscreens/qt/dezuza_export_preview_sheet.h"
#include "exportscreens/qt/dezuza_export_sheet.h"
#include "runtime/settings_store.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace dedava::dezuza {

class DezuzaClipExport;
class DezuzaMomentDetailView;
class DezuzaPreviewController;

class DezuzaDetailExportSheets final : public QObject {
 public:
  // What the sheets run with; each is made on first use when empty.
  struct Seams {
    // The clip export of the session; none: one for the view's session model.
    std::shared_ptr<DezuzaClipExport> clipExport;
    // The preview sheet's own player; none: one that plays on this computer's sound.
    std::function<std::shared_ptr<DezuzaPreviewController>()> makePlayer;
    // The export folder panel; none: the desktop's folder dialog.
    std::shared_ptr<DezuzaExportFolderChooser::Panel> folderPanel;
  };

  // `settings` remembers the export folder; the sheets open over `host`'s window.
  DezuzaDetailExportSheets(DezuzaMomentDetailView& view, SettingsStore& settings, Seams seams, QWidget* host);
  ~DezuzaDetailExportSheets() override;

  // Opens and closes the sheets to match the view.
  void refresh();

  DezuzaExportSheet* exportSheet() const { return exportSheet_; }
  DezuzaExportPreviewSheet* previewSheet() const { return previewSheet_; }

 private:
  std::shared_ptr<DezuzaClipExport> clipExport();
  void openExportSheet();
  void openPreviewSheet();
  // Shows the sheet in `slot`; when the user closes it, the view is told
  // through `clearView`.
  template <typename Sheet>
  void present(QPointer<Sheet>& slot, Sheet* sheet, std::function<void()> clearView);
  // Closes a sheet without telling the view (it dropped the state itself).
  template <typename Sheet>
  void dismiss(QPointer<Sheet>& sheet);

  DezuzaMomentDetailView& view_;
  SettingsStore& settings_;
  Seams seams_;
  QWidget* host_;
  QPointer<DezuzaExportSheet> exportSheet_;
  std::uint64_t exportRevision_ = 0;
  QPointer<DezuzaExportPreviewSheet> previewSheet_;
  std::uint64_t previewRevision_ = 0;
};

}  // namespace dedava::dezuza
