// The export sheet of one clip, window-modal over the clip view: it draws its
// view-model (header, title, recut note, summary with the folder and an
// earlier export, warnings, the promise, length warnings, the failure or
// result panel, the progress line, Cancel/Done and Export/Retry Export) and
// forwards the buttons. When the files were written but not recorded, the
// recovery view replaces everything. Escape, Cancel, Done and closing the
// window close it, which cancels a run.
#pragma once

#include "appmodel/observable.h"

#include <QDialog>

#include <memory>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dezuza {

class DezuzaExportProgressLine;
class DezuzaExportSheetModel;
class DezuzaExportRecordingRecoveryView;

class DezuzaExportSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int width = 500;

  explicit DezuzaExportSheet(std::shared_ptr<DezuzaExportSheetModel> model, QWidget* parent = nullptr);
  ~DezuzaExportSheet() override;

  const std::shared_ptr<DezuzaExportSheetModel>& model() const { return model_; }
  // Draws the model as it is now (called after every change).
  void refresh();
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildSummary();

  std::shared_ptr<DezuzaExportSheetModel> model_;
  dedava::ObservationToken progressObservation_;
  QWidget* confirmation_;
  QLabel* clipTitle_;
  QLabel* recutNote_;
  QGridLayout* summary_;
  QWidget* warningLine_ = nullptr;
  QVBoxLayout* warningHolder_;
  QLabel* promise_;
  QWidget* lengthBlock_;
  QWidget* failurePanel_;
  QLabel* failureText_;
  QLabel* retryNote_;
  QWidget* resultPanel_;
  QVBoxLayout* resultLayout_;
  bool resultBuilt_ = false;
  DezuzaExportProgressLine* progressLine_;
  QPushButton* close_;
  QPushButton* action_;
  DezuzaExportRecordingRecoveryView* recovery_ = nullptr;
};

}  // namespace dezuza
