// The export preview sheet, window-modal over the clip view: "Export
// preview" with Back to editing (Escape), the video box (the progress line
// while rendering, the player with play/pause and its clock once ready, the
// reason and Retry after a failure) and the footer (title, preset, pixel
// size, the range). It draws its view-model and forwards input; closing it
// cancels the render and stops the player.
#pragma once

#include "appmodel/observable.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace dedava::dezuza {

class DezuzaExportPreviewSheetModel;
class DezuzaExportProgressLine;

class DezuzaExportPreviewSheet : public QDialog {
  Q_OBJECT
 public:
  explicit DezuzaExportPreviewSheet(std::shared_ptr<DezuzaExportPreviewSheetModel> model, QWidget* parent = nullptr);
  ~DezuzaExportPreviewSheet() override;

  // The visible height of the active window's screen (or the primary
  // screen's), for the model's services; none without a screen.
  static std::optional<double> activeScreenHeight();

  const std::shared_ptr<DezuzaExportPreviewSheetModel>& model() const { return model_; }
  void refresh();
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshTransport();

  std::shared_ptr<DezuzaExportPreviewSheetModel> model_;
  std::vector<ObservationToken> observations_;
  QWidget* videoArea_;
  QStackedWidget* blocks_;
  QWidget* rendering_;
  QWidget* playing_;
  QWidget* failed_;
  QLabel* failureText_;
  DezuzaExportProgressLine* progressLine_;
  QPushButton* playPause_;
  QLabel* clock_;
  QLabel* pixelLine_;
  QLabel* shapeNote_;
};

}  // namespace dedava::dezuza
