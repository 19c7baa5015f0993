// The Export All sheet: a window-modal dialog over the main window that
// draws DezuzaExportAllSheetModel and forwards input to it. Before a run it
// shows the confirmation; while a run goes, the progress block and one row
// per clip; after it, the summary and the rows. It refuses to close while a
// run goes (a close request is ignored; Escape cancels the run instead).
// Return presses the state's default button, Escape its cancel action.
//
// A change of the view-model updates the widgets that show it: a progress
// report moves the bar and the lines over it and the rows that changed. A
// part is made anew only when its structure changes (the phase, the set of
// buttons); the result list lives as long as the run is shown, so its scroll
// position, a selected detail text, the focus and the widget under the
// pointer survive every report.
// Main thread only.
#pragma once

#include "exportscreens/dezuza_export_all_sheet_model.h"

#include <QDialog>

#include <memory>
#include <optional>

class QVBoxLayout;
class QWidget;

namespace dedava::dezuza {

class DezuzaScreenFit;

class DezuzaExportAllSheet : public QDialog {
  Q_OBJECT

 public:
  // `hooks.dismiss` is called after the sheet hides itself (Cancel, Done,
  // Escape without a run).
  DezuzaExportAllSheet(std::shared_ptr<DezuzaModel> model, std::shared_ptr<DezuzaExportAll> exportAll,
                       DezuzaExportAllSheetModel::Hooks hooks, QWidget* parent = nullptr);
  ~DezuzaExportAllSheet() override;

  DezuzaExportAllSheetModel& sheetModel() { return *sheet_; }

  // The sheet over `window` as the main window presents it: window-modal,
  // `closed` called when the sheet closes itself.
  static DezuzaExportAllSheet* present(QWidget* window, std::shared_ptr<DezuzaModel> model,
                                       std::shared_ptr<DezuzaExportAll> exportAll,
                                       DezuzaExportAllSheetModel::Hooks hooks, std::function<void()> closed);

  static constexpr int sheetWidth = 540;

 protected:
  // Escape (and a window-system close request when no run goes).
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Brings the widgets up to the view-model once the current event is done.
  void scheduleRefresh();
  void refresh();
  // Puts `made` where `part` stands in the sheet's column (or at `index`),
  // the old part gone; the focus stays on the control of the same name.
  void replacePart(QWidget*& part, QWidget* made, int index);
  // Once the current event is done: the list as high as its rows, the sheet
  // as high as its content.
  void scheduleFit();
  void fit();
  QWidget* header();

  std::unique_ptr<DezuzaExportAllSheetModel> sheet_;
  QVBoxLayout* layout_ = nullptr;
  // The column: header, then phase part (confirmation, progress or summary),
  // result list (with a run), buttons.
  QWidget* phasePart_ = nullptr;
  std::optional<DezuzaExportAllSheetModel::Phase> shownPhase_;
  QWidget* list_ = nullptr;
  QWidget* buttonsPart_ = nullptr;
  bool refreshPending_ = false;
  bool fitPending_ = false;
  DezuzaScreenFit* screenFit_ = nullptr;  // as high as its parts, on the screen
  bool disappeared_ = false;
};

}  // namespace dedava::dezuza
