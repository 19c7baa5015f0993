// The framing drawn over the whole recording in the framed player's full
// frame mode: the crop guide darkens what the export leaves out, outlines
// each exported region and names the two regions of a split or stacked shot
// (it takes no clicks); the boxes let the user move a region by dragging it
// and resize it by one of its corner handles.
#pragma once

#include "framing/dezuza_framed_scene.h"

#include <QPoint>
#include <QWidget>

#include <optional>
#include <vector>

namespace dedava::dezuza {

class DezuzaCropGuide final : public QWidget {
  Q_OBJECT

 public:
  explicit DezuzaCropGuide(QWidget* parent = nullptr);
  // P, the crops in view space, the region labels and the guide's label.
  void show(const FrameRect& picture, std::vector<FrameRect> crops, std::vector<std::string> labels,
            const std::string& accessibleLabel);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FrameRect picture_;
  std::vector<FrameRect> crops_;
  std::vector<std::string> labels_;
};

class DezuzaFramingBoxes final : public QWidget {
  Q_OBJECT

 public:
  explicit DezuzaFramingBoxes(QWidget* parent = nullptr);

  // What is shown now: P, the regions (source unit space), the shot's kind
  // and the clip time, and the handler the drags report to.
  void show(const FrameRect& picture, std::vector<FrameRect> regions, ReframePlan::Kind kind, double clipTime,
            DezuzaFramingDrag drag);
  bool isDragging() const { return dragging_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // Boxes hidden while one is dragged end the drag: the release goes elsewhere.
  void hideEvent(QHideEvent* event) override;

 private:
  struct Target {
    std::size_t index = 0;
    std::optional<DezuzaLiveFraming::BoxCorner> corner;
  };
  // The topmost box or handle under a point: later regions over earlier
  // ones, a box's handles over the box.
  std::optional<Target> targetAt(QPointF point) const;
  FrameRect boxRect(std::size_t index) const;
  void showHoverCursor(QPointF point);

  FrameRect picture_;
  std::vector<FrameRect> regions_;
  ReframePlan::Kind kind_ = ReframePlan::Kind::fill;
  double clipTime_ = 0;
  DezuzaFramingDrag drag_;
  DezuzaBoxDrag boxDrag_;
  std::optional<Target> pressed_;
  QPointF pressPoint_;  // window coordinates
  bool dragging_ = false;
};

}  // namespace dedava::dezuza
