// The strip between the player and the transcript: a 12-point band with a
// small capsule. Dragging it pins the player taller or shorter, releasing
// keeps the height the player really got, a double-click unpins it; Up and
// Down (the adjust actions) move it by 40 points. It forwards to the clip
// view's player surface and redraws when that changes.
#pragma once

#include "appmodel/observable.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace dedava::dezuza {

class DezuzaMomentDetailView;

class DezuzaPlayerTranscriptDivider final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int stripHeight = 12;

  explicit DezuzaPlayerTranscriptDivider(std::shared_ptr<DezuzaMomentDetailView> view, QWidget* parent = nullptr);

  // Redraws the capsule and the accessible value from the model.
  void refresh();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::shared_ptr<DezuzaMomentDetailView> view_;
  std::optional<double> pressY_;
  bool dragging_ = false;
  ObservationToken token_;
};

}  // namespace dedava::dezuza
