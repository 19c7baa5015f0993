#include "look/qt/dezuza_window_room.h"

#include "look/window_room.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace dedava::dezuza {

namespace {

RoomSize roomSize(QSize size) { return {size.width(), size.height()}; }

const QScreen* screenOf(const QWidget* widget) {
  const QScreen* screen = widget->screen();
  return screen ? screen : QGuiApplication::primaryScreen();
}

// The window laid out now: the layouts between it and a content hear of a
// change only through their posted requests.
void layOut(QWidget* window) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (QLayout* layout = window->layout()) layout->activate();
}

}  // namespace

DezuzaWindowRoom::DezuzaWindowRoom(QWidget* widget, Kind kind, std::function<QSize()> wanted)
    : QObject(widget), widget_(widget), kind_(kind), wanted_(std::move(wanted)) {
  widget_->installEventFilter(this);
}

DezuzaWindowRoom* DezuzaWindowRoom::keepMinimum(QWidget* content, std::function<QSize()> wanted) {
  return new DezuzaWindowRoom(content, Kind::minimum, std::move(wanted));
}

DezuzaWindowRoom* DezuzaWindowRoom::keepFirstSize(QWidget* window) {
  return new DezuzaWindowRoom(window, Kind::firstSize, {});
}

QSize DezuzaWindowRoom::roomFor(const QWidget* widget) {
  const QScreen* screen = screenOf(widget);
  if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  QWidget* window = widget->window();
  // Around a content: its window's frame and bars, once the window is shown
  // and laid out as it stands (else the content keeps the size of a layout
  // before, as when the window has just been resized); before it shows,
  // nothing is known of them.
  if (window->isVisible() && window != widget) layOut(window);
  // What lies before the content counts whole; what lies after it, only as
  // far as the content does not reach past its window (its own least size
  // would keep it so).
  QSize around(0, 0);
  if (window->isVisible()) {
    const QPoint before = widget->mapTo(window, QPoint(0, 0));
    const QSize after(std::max(0, window->width() - before.x() - widget->width()),
                      std::max(0, window->height() - before.y() - widget->height()));
    around = window->frameGeometry().size() - window->size() + QSize(before.x(), before.y()) + after;
  }
  const RoomSize room = WindowRooms::within({QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}, roomSize(around),
                                            roomSize(screen->availableGeometry().size()));
  return {room.width, room.height};
}

void DezuzaWindowRoom::fit() {
  if (kind_ == Kind::minimum) {
    const QSize bounded = (wanted_ ? wanted_() : QSize()).boundedTo(roomFor(widget_));
    if (widget_->minimumSize() != bounded) widget_->setMinimumSize(bounded);
    return;
  }
  if (widget_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  // The least size its content now asks for, within the room, before the
  // window is cut to the room: else the window keeps the one asked before.
  layOut(widget_);
  const QScreen* screen = screenOf(widget_);
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QSize frame = widget_->frameGeometry().size() - widget_->size();
  const RoomSize fitted = WindowRooms::within(roomSize(widget_->size()), roomSize(frame), roomSize(available.size()));
  if (QSize(fitted.width, fitted.height) != widget_->size()) widget_->resize(fitted.width, fitted.height);
  // Its frame inside the screen's room when it reached past it.
  const QRect whole = widget_->frameGeometry();
  if (!available.contains(whole)) {
    const int x =
        std::clamp(whole.x(), available.left(), std::max(available.left(), available.right() + 1 - whole.width()));
    const int y =
        std::clamp(whole.y(), available.top(), std::max(available.top(), available.bottom() + 1 - whole.height()));
    if (QPoint(x, y) != whole.topLeft()) widget_->move(x, y);
  }
}

void DezuzaWindowRoom::watchWindow() {
  QWidget* window = widget_->window();
  if (window == window_) return;
  if (window_ && window_ != widget_) window_->removeEventFilter(this);
  window_ = window;
  if (window != widget_) window->installEventFilter(this);
  if (QWindow* handle = window->windowHandle()) {
    connect(handle, &QWindow::screenChanged, this, &DezuzaWindowRoom::fit, Qt::UniqueConnection);
  }
}

bool DezuzaWindowRoom::eventFilter(QObject* watched, QEvent* event) {
  if (kind_ == Kind::minimum) {
    if ((watched == widget_ && event->type() == QEvent::Show) ||
        (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::Move))) {
      watchWindow();
      fit();
    }
    return QObject::eventFilter(watched, event);
  }
  if (watched != widget_) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    watchWindow();
    fit();
  } else if (event->type() == QEvent::Move && shown_ && !framed_ &&
             widget_->frameGeometry().size() != widget_->size()) {
    // The window system's frame is known now: what it adds is counted once.
    framed_ = true;
    fit();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace dedava::dezuza
