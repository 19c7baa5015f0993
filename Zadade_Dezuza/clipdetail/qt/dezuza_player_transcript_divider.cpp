/*
 * Turns mouse and key input on the strip into calls on the view's player surface, which holds the
 * height and the drag state that the strip draws. A press only records where the pointer was;
 * moves then send the total distance from that point, and the release ends the drag only if one
 * began. The strip redraws after its own input and when the surface changes.
 */
#include "clipdetail/dezuza_editor_column_allocation.h"
// The models' headers first: Qt's keyword macros (slots) would change them.
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipdetail/qt/dezuza_player_transcript_divider.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace dedava::dezuza {

DezuzaPlayerTranscriptDivider::DezuzaPlayerTranscriptDivider(std::shared_ptr<DezuzaMomentDetailView> view,
                                                             QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
  dezuzaIdentify(this, "dezuza.detail.playerTranscriptDivider", "Video and transcript divider");
  setToolTip("Drag to resize the video and the transcript. Double-click to reset.");
  setCursor(Qt::SplitVCursor);
  setFocusPolicy(Qt::TabFocus);
  setFixedHeight(stripHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  token_ = view_->surface().observe([this] { refresh(); });
  refresh();
}

QSize DezuzaPlayerTranscriptDivider::sizeHint() const { return {40, stripHeight}; }

void DezuzaPlayerTranscriptDivider::refresh() {
  const double boxHeight = view_->surface().boxHeight();
  setAccessibleDescription(QString::fromStdString(DezuzaPlayerHeight::accessibilityValue(boxHeight)));
  update();
}

void DezuzaPlayerTranscriptDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The colour follows the model's drag state, not dragging_, which only sorts out mouse events.
  const bool dragging = view_->surface().dividerDragStartHeight().has_value();
  painter.setPen(Qt::NoPen);
  painter.setBrush(DezuzaTheme::color(dragging ? ThemeColor::secondaryLabel : ThemeColor::tertiaryLabel));
  const QRectF capsule((width() - 40) / 2.0, (height() - 4) / 2.0, 40, 4);
  painter.drawRoundedRect(capsule, 2, 2);
}

void DezuzaPlayerTranscriptDivider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Global coordinates are needed because the strip itself moves as the player's height changes,
  // which would shift local ones during the drag.
  pressY_ = event->globalPosition().y();
  dragging_ = false;
}

void DezuzaPlayerTranscriptDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!pressY_) return;
  const double translation = event->globalPosition().y() - *pressY_;
  // Movement under 1 is ignored only until the drag starts. Offsets of 0.5, 3 and 0.4 send 3 and
  // then 0.4, so the player can return to where it began.
  if (!dragging_ && std::abs(translation) < 1) return;
  dragging_ = true;
  view_->surface().dividerDragChanged(translation);
  refresh();
}

void DezuzaPlayerTranscriptDivider::mouseReleaseEvent(QMouseEvent*) {
  // A plain click never started a drag, so it leaves the height alone.
  if (dragging_) view_->surface().dividerDragEnded();
  pressY_.reset();
  dragging_ = false;
  refresh();
}

void DezuzaPlayerTranscriptDivider::mouseDoubleClickEvent(QMouseEvent*) {
  // The second press of a double-click arrives here and sets no pressY_, so moving before its
  // release drags nothing.
  view_->surface().dividerDoubleClicked();
  refresh();
}

void DezuzaPlayerTranscriptDivider::keyPressEvent(QKeyEvent* event) {
  // The adjust actions: Down makes the player taller, Up shorter.
  if (event->key() == Qt::Key_Down) {
    view_->surface().dividerIncrement();
  } else if (event->key() == Qt::Key_Up) {
    view_->surface().dividerDecrement();
  } else {
    // Other keys go to the base class, which lets them pass on to the parent widget.
    QWidget::keyPressEvent(event);
    return;
  }
  refresh();
}

}  // namespace dedava::dezuza
