/*
 * Shows one keyboard focus ring for the whole application. An event filter on qApp sees the focus
 * events, ring() or clear() records or forgets the control, and place() puts a single overlay
 * widget around it. Moves, resizes and the like of the widgets in watched_ lead back to place()
 * through placeLater(). install() takes effect only once the application object exists, and
 * further calls change nothing.
 */
#include "look/qt/dezuza_focus_ring.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace dedava::dezuza {
namespace {

DezuzaFocusRing* instance = nullptr;

constexpr double ringWidth = 2.5;
constexpr double defaultRadius = 6;

bool byKeyboard(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// The control as the user sees it: a widget whose focus proxy took the focus.
QWidget* visibleControl(QWidget* focused) {
  // Climbs as long as the parent names this widget as its focus proxy, so a composite control is
  // ringed as a whole rather than around its inner field.
  QWidget* control = focused;
  while (control->parentWidget() && !control->isWindow() && control->parentWidget()->focusProxy() == control) {
    control = control->parentWidget();
  }
  return control;
}

// Drawn over the control's parent, never taking a click.
class Ring : public QWidget {
 public:
  explicit Ring(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(DezuzaFocusRing::ringName));
    // The overlay covers the control, so it must let clicks through and leave its own background
    // unpainted.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleRole(this, AccessibleRole::hidden);
  }
  void setShape(const QRectF& control, double radius) {
    control_ = control;
    radius_ = radius;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF path = control_.adjusted(-DezuzaFocusRing::outset, -DezuzaFocusRing::outset, DezuzaFocusRing::outset,
                                          DezuzaFocusRing::outset);
    // Grows with the outset to stay parallel to the control's corner, up to half the height: a
    // radius of 20 on a control 20 high, with an outset of 3, gives 13 rather than 23.
    const double radius = std::min(radius_ + DezuzaFocusRing::outset, path.height() / 2);
    painter.setPen(QPen(DezuzaTheme::accent(), ringWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(path, radius, radius);
  }

 private:
  QRectF control_;
  double radius_ = defaultRadius;
};

}  // namespace

void DezuzaFocusRing::install() {
  if (instance || !qApp) return;
  instance = new DezuzaFocusRing;
  instance->setParent(qApp);
  qApp->installEventFilter(instance);
}

QWidget* DezuzaFocusRing::ringed() {
  if (!instance || !instance->ring_ || !instance->ring_->isVisible()) return nullptr;
  return instance->control_;
}

bool DezuzaFocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!widget || widget == ring_) break;
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      if (byKeyboard(reason) && !qobject_cast<QMenu*>(widget) && !widget->isWindow()) {
        ring(visibleControl(widget));
      } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        // A click or focus set by code takes the ring away. Focus returning with its window or
        // from a popup does neither, so a ring shown before stays.
        clear();
      }
      break;
    }
    case QEvent::FocusOut: {
      auto* widget = qobject_cast<QWidget*>(watched);
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      // A window or menu coming to the front keeps the ring for the return.
      if (control_ && widget && visibleControl(widget) == control_ && reason != Qt::ActiveWindowFocusReason &&
          reason != Qt::PopupFocusReason) {
        clear();
      }
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
      // The ring itself is not in watched_, so placing it does not set off another placement.
      if (control_ && std::any_of(watched_.begin(), watched_.end(),
                                  [watched](const QPointer<QWidget>& w) { return w == watched; })) {
        placeLater();
      }
      break;
    default: break;
  }
  return false;
}

void DezuzaFocusRing::ring(QWidget* control) {
  control_ = control;
  place();
}

void DezuzaFocusRing::placeLater() {
  // One layout pass can send many such events: the first queues a placement and the rest fold into
  // it. Being queued, it runs after the current event is done and sees later geometry.
  if (placePending_) return;
  placePending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        placePending_ = false;
        place();
      },
      Qt::QueuedConnection);
}

// The ring goes into the nearest parent that has room for it around the
// control (a card's grid rather than the card), and is drawn there above
// the control.
void DezuzaFocusRing::place() {
  watched_.clear();
  if (!control_ || !control_->isVisible() || !control_->parentWidget()) {
    if (ring_) ring_->hide();
    return;
  }
  // The room wanted, in the control's own coordinates: with an outset of 3, a control of 100 by 30
  // needs 110 by 40 from (-5, -5).
  const QRect needed(-outset - 2, -outset - 2, control_->width() + 2 * (outset + 2),
                     control_->height() + 2 * (outset + 2));
  QWidget* host = control_->parentWidget();
  watched_.push_back(control_);
  // The climb ends at a window or at a direct child of a scroll area, such as its viewport, so the
  // ring is clipped along with the scrolled content. Each parent passed is watched, since its
  // moves shift the control within the host.
  while (!host->isWindow() && host->parentWidget() && !qobject_cast<QAbstractScrollArea*>(host->parentWidget()) &&
         !host->rect().contains(QRect(control_->mapTo(host, needed.topLeft()), needed.size()))) {
    watched_.push_back(host);
    host = host->parentWidget();
  }
  if (!ring_) ring_ = new Ring(host);
  // setParent() hides a widget, hence the show() at the end.
  if (ring_->parentWidget() != host) ring_->setParent(host);
  const QRect area = QRect(control_->mapTo(host, needed.topLeft()), needed.size()).intersected(host->rect());
  // Relative to the ring's own area: with an outset of 3, a control at (10, 10) lies at (5, 5) in
  // it; at (2, 2) the area is cut to start at the host's corner, and the control lies at (2, 2).
  const QRectF shape(QRectF(control_->mapTo(host, QPoint(0, 0)) - area.topLeft(), QSizeF(control_->size())));
  const QVariant named = control_->property(radiusProperty);
  static_cast<Ring*>(ring_.data())->setShape(shape, named.isValid() ? named.toDouble() : defaultRadius);
  ring_->setGeometry(area);
  ring_->raise();
  ring_->show();
}

void DezuzaFocusRing::clear() {
  control_ = nullptr;
  watched_.clear();
  if (ring_) ring_->hide();
}

}  // namespace dedava::dezuza
