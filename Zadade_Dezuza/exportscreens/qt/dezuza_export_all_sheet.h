// The Export All sheet: a window-modal dialog over the main window that
// draws DezuzaExportAllSheetModel and forwards input to it. Before a run it
// shows the confirmation; while a run goes, the progress block and one row
// per clip; after it, the summary and the rows. It refuses to close while a
// run goes (a close request is ignored; Escape cancels the run instead).
// Return presses the state's default button, Escape its cancel action.
// Main thread only.
#pragma once

#include "exportscreens/dezuza_export_all_sheet_model.h"

#include <QDialog>

#include <memory>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace dezuza {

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
  // Rebuilds the content from the view-model once the current event is done.
  void scheduleRefresh();
  void refresh();
  QWidget* header();
  QWidget* confirmation();
  QWidget* progressBlock();
  QWidget* resultList();
  QWidget* buttonRow();
  void fitList();

  std::unique_ptr<DezuzaExportAllSheetModel> sheet_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  QScrollArea* listScroll_ = nullptr;  // the result list, while one is shown
  QWidget* listLastRow_ = nullptr;
  bool refreshPending_ = false;
  bool disappeared_ = false;
};

}  // namespace dezuza
