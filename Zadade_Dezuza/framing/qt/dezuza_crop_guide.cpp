/*
 * Draws two overlays over the picture and turns mouse drags on the second into changes of the
 * framing. Each overlay keeps what its last show() call passed and paints from that alone. In the
 * boxes, a press picks the target, moves past a threshold report through the box drag, and a
 * release or hiding ends it. Painting and hit testing both place a box with boxRect, so what is
 * seen is what can be grabbed.
 */
#include "framing/qt/dezuza_crop_guide.h"

#include "framing/qt/picture_blur.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace dedava::dezuza {

namespace {

QRectF qRect(const FrameRect& rect) { return QRectF(rect.minX(), rect.minY(), rect.width(), rect.height()); }

}  // namespace

DezuzaCropGuide::DezuzaCropGuide(QWidget* parent) : QWidget(parent) {
  setObjectName("dezuza.detail.framingOverlay");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

// Takes the new state and asks for a repaint. It does not make the widget visible; the owner does
// that with setVisible.
void DezuzaCropGuide::show(const FrameRect& picture, std::vector<FrameRect> crops, std::vector<std::string> labels,
                           const std::string& accessibleLabel) {
  picture_ = picture;
  crops_ = std::move(crops);
  labels_ = std::move(labels);
  setAccessibleName(QString::fromStdString(accessibleLabel));
  update();
}

void DezuzaCropGuide::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  // The dim layer is made whole first, the crops erased from it, and then laid
  // over the picture.
  QImage dim(size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before anything is drawn on it.
  dim.fill(Qt::transparent);
  {
    QPainter layer(&dim);
    layer.fillRect(qRect(picture_), QColor(0, 0, 0, 153));
    // This mode keeps the layer's pixels only as far as the source is transparent, so opaque black
    // clears them fully, also where crops overlap. Done straight on the widget, it would erase
    // what lies below instead of just the dimming.
    layer.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    for (const FrameRect& crop : crops_) layer.fillRect(qRect(crop), Qt::black);
  }
  QPainter painter(this);
  painter.drawImage(0, 0, dim);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen outline(QColor::fromRgbF(1, 1, 1, 0.95f), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  outline.setMiterLimit(10);
  QFont labelFont = font();
  labelFont.setPixelSize(10);
  labelFont.setWeight(QFont::DemiBold);
  const QFontMetricsF metrics(labelFont);
  for (std::size_t i = 0; i < crops_.size(); ++i) {
    // Stroked along the inside of the crop's edge.
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    // Half the pen's width of 1.5 is 0.75: for a crop starting at 100 the line is centred on
    // 100.75 and its outer edge falls on 100.
    painter.drawRect(qRect(crops_[i]).adjusted(0.75, 0.75, -0.75, -0.75));
    // Crops beyond the last label get an outline and no name.
    if (i >= labels_.size()) continue;
    const QString text = QString::fromStdString(labels_[i]);
    const QSizeF capsule(metrics.horizontalAdvance(text) + 10, metrics.height() + 4);
    // The capsule is centred on a fixed point, so it grows to both sides: a text 40 wide makes it
    // 50 wide, from 9 to 59 right of the crop's edge.
    const QPointF centre(crops_[i].minX() + 34, crops_[i].minY() + 12);
    const QRectF box(centre.x() - capsule.width() / 2, centre.y() - capsule.height() / 2, capsule.width(),
                     capsule.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawRoundedRect(box, capsule.height() / 2, capsule.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(labelFont);
    painter.drawText(box, Qt::AlignCenter, text);
  }
}

DezuzaFramingBoxes::DezuzaFramingBoxes(QWidget* parent) : QWidget(parent) {
  setObjectName("dezuza.detail.framingBoxes");
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setToolTip("Drag a box to move what the export shows; drag a corner to resize it.");
}

void DezuzaFramingBoxes::show(const FrameRect& picture, std::vector<FrameRect> regions, ReframePlan::Kind kind,
                              double clipTime, DezuzaFramingDrag drag) {
  picture_ = picture;
  regions_ = std::move(regions);
  kind_ = kind;
  clipTime_ = clipTime;
  drag_ = std::move(drag);
  update();
}

// Turns a region from source unit space into the widget's coordinates. The index must be within
// the regions.
FrameRect DezuzaFramingBoxes::boxRect(std::size_t index) const {
  return DezuzaFramedScene::shown(regions_[index], picture_);
}

std::optional<DezuzaFramingBoxes::Target> DezuzaFramingBoxes::targetAt(QPointF point) const {
  const FramePoint at{point.x(), point.y()};
  // Tested before it is lowered, the unsigned index runs 1, 0 for two regions and not at all for
  // none. Both loops run against the paint order, so the handle drawn last is found first. A box
  // also covers the handles of the boxes below it.
  for (std::size_t i = regions_.size(); i-- > 0;) {
    const FrameRect box = boxRect(i);
    for (auto corner = DezuzaLiveFraming::allBoxCorners.rbegin(); corner != DezuzaLiveFraming::allBoxCorners.rend();
         ++corner) {
      if (DezuzaBoxHandles::handleHitRect(box, *corner).contains(at)) return Target{i, *corner};
    }
    if (box.contains(at)) return Target{i, std::nullopt};
  }
  return std::nullopt;
}

void DezuzaFramingBoxes::showHoverCursor(QPointF point) {
  auto target = targetAt(point);
  if (target && !target->corner) {
    // The open hand stands for moving only; over a handle, as outside the boxes, the inherited
    // cursor shows.
    setCursor(Qt::OpenHandCursor);
  } else {
    unsetCursor();
  }
}

void DezuzaFramingBoxes::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  // The white handles, then their shadow (black at 0.5, one point) under them.
  QImage handles(size(), QImage::Format_ARGB32_Premultiplied);
  handles.fill(Qt::transparent);
  {
    QPainter layer(&handles);
    layer.setRenderHint(QPainter::Antialiasing);
    layer.setPen(Qt::NoPen);
    layer.setBrush(Qt::white);
    for (std::size_t i = 0; i < regions_.size(); ++i) {
      for (auto corner : DezuzaLiveFraming::allBoxCorners) {
        layer.drawRoundedRect(qRect(DezuzaBoxHandles::handleRect(boxRect(i), corner)), 2, 2);
      }
    }
  }
  QPainter painter(this);
  drawShadow(painter, handles, QColor::fromRgbF(0, 0, 0, 0.5f), 1, 0);
  painter.drawImage(0, 0, handles);
}

void DezuzaFramingBoxes::mousePressEvent(QMouseEvent* event) {
  // A press of another button, or one that hits no box, is ignored so that it goes on to the
  // parent.
  pressed_ = event->button() == Qt::LeftButton ? targetAt(event->position()) : std::nullopt;
  if (!pressed_) {
    event->ignore();
    return;
  }
  // Kept in window coordinates, so the distance dragged stays right even if this widget moves
  // within its window.
  pressPoint_ = event->scenePosition();
  dragging_ = false;
}

void DezuzaFramingBoxes::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) {
    showHoverCursor(event->position());
    return;
  }
  // The whole way since the press, not the step since the last move.
  const QPointF translation = event->scenePosition() - pressPoint_;
  // The threshold counts only until the drag starts: 3 across and 4 down is a way of 5. After
  // that, moves are reported even when the pointer comes back near the press point.
  if (!dragging_ && std::hypot(translation.x(), translation.y()) < DezuzaBoxHandles::dragThreshold) return;
  dragging_ = true;
  boxDrag_.change(pressed_->index, pressed_->corner, regions_, kind_, clipTime_,
                  FrameSize{translation.x(), translation.y()}, picture_, drag_);
}

void DezuzaFramingBoxes::mouseReleaseEvent(QMouseEvent* event) {
  const bool dragged = pressed_ && dragging_;
  // Cleared before the drag is ended, so a handler that asks isDragging() during the end already
  // gets false.
  pressed_.reset();
  dragging_ = false;
  showHoverCursor(event->position());
  if (!dragged) {
    // A click that moved no box is the picture's: it goes on to the host.
    event->ignore();
    return;
  }
  boxDrag_.end(drag_);
}

bool DezuzaFramingBoxes::event(QEvent* event) {
  // The help is the boxes'; elsewhere the host's own help shows.
  if (event->type() == QEvent::ToolTip && !targetAt(QPointF(static_cast<QHelpEvent*>(event)->pos()))) {
    // Qt offers an ignored tooltip event to the parent widget next; returning true keeps the base
    // class from showing this widget's own text.
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

void DezuzaFramingBoxes::leaveEvent(QEvent*) {
  // During a drag the pointer may leave the widget while the button is held, and the cursor then
  // stays.
  if (!pressed_) unsetCursor();
}

void DezuzaFramingBoxes::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  const bool dragged = pressed_ && dragging_;
  pressed_.reset();
  dragging_ = false;
  unsetCursor();
  // A release clears the press first, so hiding the boxes afterwards does not end the same drag
  // twice.
  if (dragged) boxDrag_.end(drag_);
}

}  // namespace dedava::dezuza
