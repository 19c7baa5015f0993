/*
 * Draws the veil shown during a drag and turns a host widget's drag events into deliveries of
 * files. The drop target filters the host's events: an accepted enter shows the veil, and a leave
 * or a drop hides it again. Whether the veil is visible is also the record of whether a drag is
 * hovering, which the resize handling relies on.
 */
#include "intake/qt/dezuza_drop_target_overlay.h"

#include "intake/dezuza_drop_zone_look.h"
#include "intake/qt/intake_labels.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "intake/qt/dezuza_drop_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace dedava::dezuza {

DezuzaDropTargetOverlay::DezuzaDropTargetOverlay(QWidget* parent) : QWidget(parent) {
  using Look = DezuzaDropZoneLook::Overlay;
  setObjectName(QStringLiteral("dezuza.dropTargetOverlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleRole(this, AccessibleRole::hidden);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(static_cast<int>(Look::spacing));
  layout->addStretch();
  layout->addWidget(
      new DezuzaSymbolView(Look::symbol, FontSpec{40, FontWeight::regular}, ColorRef{ThemeColor::accent}, this), 0,
      Qt::AlignHCenter);
  layout->addWidget(intake::themedLabel(Look::title, textStyle(TextStyle::title2, FontWeight::semibold),
                                        ColorRef{ThemeColor::primaryLabel}, this));
  layout->addWidget(
      intake::themedLabel(Look::subtitle, textStyle(TextStyle::callout), ColorRef{ThemeColor::secondaryLabel}, this));
  layout->addStretch();
  // Has to come after the labels are added, since findChildren sees only the children that exist
  // by now.
  for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DezuzaDropTargetOverlay::paintEvent(QPaintEvent*) {
  using Look = DezuzaDropZoneLook::Overlay;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), DezuzaTheme::color(Look::veil));
  // A pen is centred on its path, so half the width is added to the inset: 12 + 2 / 2 = 13 puts
  // the 2 wide stroke between 12 and 14 from the edge.
  const double edge = Look::inset + Look::borderWidth / 2;
  QPen border(DezuzaTheme::color(Look::border), Look::borderWidth);
  // Qt measures dashes in pen widths: 8 / 2 = 4 and 6 / 2 = 3 give dashes of 8 and gaps of 6.
  border.setDashPattern({Look::dashOn / Look::borderWidth, Look::dashOff / Look::borderWidth});
  painter.setPen(border);
  painter.drawRoundedRect(QRectF(rect()).adjusted(edge, edge, -edge, -edge), Look::cornerRadius, Look::cornerRadius);
}

DezuzaWindowDropTarget::DezuzaWindowDropTarget(QWidget* host, DezuzaDropIntake::Deliver deliver,
                                               std::function<bool()> accepting)
    : QObject(host), host_(host), deliver_(std::move(deliver)), accepting_(std::move(accepting)) {
  host_->setAcceptDrops(true);
  host_->installEventFilter(this);
}

void DezuzaWindowDropTarget::showOverlay(bool shown) {
  // Made at the first drag and reused afterwards; hiding before that does nothing.
  if (shown && !overlay_) overlay_ = new DezuzaDropTargetOverlay(host_);
  if (!overlay_) return;
  if (shown) {
    // Sized and raised at each showing, because the host may have been resized or given new
    // children while the veil was hidden.
    overlay_->setGeometry(host_->rect());
    overlay_->raise();
    overlay_->show();
  } else {
    overlay_->hide();
  }
}

bool DezuzaWindowDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != host_) return false;
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* enter = static_cast<QDragEnterEvent*>(event);
      // Asked at the enter only: a drag turned away here shows no veil, and an empty `accepting`
      // lets every drag with URLs in.
      if (!enter->mimeData()->hasUrls() || (accepting_ && !accepting_())) {
        enter->ignore();
        return true;
      }
      enter->acceptProposedAction();
      showOverlay(true);
      return true;
    }
    // Qt sends moves only after an accepted enter, so the URLs are not checked again.
    case QEvent::DragMove: static_cast<QDragMoveEvent*>(event)->acceptProposedAction(); return true;
    case QEvent::DragLeave: showOverlay(false); return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // Hidden before the files are handed over, so the veil is gone whatever `deliver` goes on to
      // do.
      showOverlay(false);
      if (DezuzaDropZone::collect(drop->mimeData(), deliver_)) {
        drop->acceptProposedAction();
      } else {
        drop->ignore();
      }
      return true;
    }
    case QEvent::Resize:
      if (isTargeted()) overlay_->setGeometry(host_->rect());
      // False lets the host handle its own resize as well; the drag events above are consumed
      // instead.
      return false;
    default: return false;
  }
}

}  // namespace dedava::dezuza
