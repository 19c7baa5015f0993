// The export sheet of one clip, window-modal over the clip view: it draws its
// view-model (header, title, recut note, summary with the folder and an
// earlier export, warnings, the promise, length warnings, the failure or
// result panel, the progress line, Cancel/Done and Export/Retry Export) and
// forwards the buttons. When the files were written but not recorded, the
// recovery view replaces everything. Escape, Cancel, Done and closing the
// window close it, which cancels a run.
//
// A change of the model updates the widgets in place; the summary and the
// warning line are made anew only when their structure changes (a row, the
// folder or an earlier export comes or goes), so the focus and a click on
// Choose survive a report.
#pragma once

#include "appmodel/observable.h"

#include <QDialog>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dedava::dezuza {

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
  // The summary's rows and what they hold, made anew when `shape` changed.
  struct SummaryShape {
    std::vector<std::string> labels;
    bool destination = false;
    bool previous = false;
    bool againNote = false;
    bool operator==(const SummaryShape&) const = default;
  };
  void rebuildSummary(const SummaryShape& shape);
  void followSummary();
  void followWarning();

  std::shared_ptr<DezuzaExportSheetModel> model_;
  ObservationToken progressObservation_;
  QWidget* confirmation_;
  QLabel* clipTitle_;
  QLabel* recutNote_;
  QGridLayout* summary_;
  std::optional<SummaryShape> summaryShape_;
  std::vector<QLabel*> summaryValues_;
  QLabel* destinationName_ = nullptr;
  QPushButton* choose_ = nullptr;
  QLabel* previousWhen_ = nullptr;
  QLabel* previousAgain_ = nullptr;
  std::vector<std::filesystem::path> previousURLs_;
  std::optional<bool> clipTitleMissing_;
  QWidget* warningLine_ = nullptr;
  std::optional<std::pair<std::string, bool>> shownWarning_;  // text, stale captions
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

}  // namespace dedava::dezuza
