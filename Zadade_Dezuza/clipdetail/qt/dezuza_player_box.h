// The clip view's player box: a rounded black box with the framed player of
// a video (or the "Audio recording" card of an audio-only recording), the
// play glyph while the clip is paused and can play, and the status panel
// while the recording is checked, a preview copy is made, or it cannot play
// (with "Try Again" and "Locate…"). A click plays or pauses. It writes its
// laid-out height to the model, which gives it its height range. It draws
// the clip view's player surface and what the view loaded, redrawn when
// either changes, and forwards input to the view.
#pragma once

#include "appmodel/observable.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace dedava::dezuza {

namespace preview {
class PreviewEngine;
}

class DezuzaFramedPlayer;
class DezuzaMomentDetailView;

class DezuzaPlayerBox final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int cornerRadius = 14;
  static constexpr int progressWidth = 260;

  DezuzaPlayerBox(std::shared_ptr<DezuzaMomentDetailView> view, preview::PreviewEngine& engine,
                  QWidget* parent = nullptr);

  // Shows what the model says now.
  void refresh();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QWidget* statusPanel() const { return panel_; }
  QWidget* playGlyph() const { return glyph_; }
  QProgressBar* progressBar() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void placeOverlays();

  std::shared_ptr<DezuzaMomentDetailView> view_;
  DezuzaFramedPlayer* player_;
  QLabel* audioCard_;
  QWidget* glyph_;
  QWidget* panel_;
  QLabel* panelSymbol_;
  QLabel* panelMessage_;
  QProgressBar* progress_;
  QLabel* panelHint_;
  QPushButton* tryAgain_;
  QPushButton* locate_;
  std::vector<ObservationToken> tokens_;
};

}  // namespace dedava::dezuza
