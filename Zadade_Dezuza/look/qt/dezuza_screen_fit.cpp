/*
 * Listens to one window's events and gives it the frame that PopoverPlacements::place works out
 * from its anchor, its wanted size and the free part of the screen. Showing the window fits it at
 * once; layout requests and resizes go through scheduleFit, which joins a burst of them into one
 * fit on a later turn of the loop. Two flags, fitting_ and fitPending_, stop the resize a fit
 * causes from asking for the next one.
 */
#include "look/qt/dezuza_screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace dedava::dezuza {

namespace {

ScreenFrame frameOf(const QRect& rectangle) {
  return {rectangle.x(), rectangle.y(), rectangle.width(), rectangle.height()};
}

}  // namespace

DezuzaScreenFit::DezuzaScreenFit(QWidget* window, Anchoring anchoring)
    : QObject(window), window_(window), anchoring_(std::move(anchoring)) {
  window_->installEventFilter(this);
}

DezuzaScreenFit* DezuzaScreenFit::keep(QWidget* window, Anchoring anchoring) {
  return new DezuzaScreenFit(window, std::move(anchoring));
}

DezuzaScreenFit* DezuzaScreenFit::keepSheet(QWidget* sheet, Sizing sizing) {
  Anchoring anchoring;
  // Read again at each fit, so the sheet follows its parent's window if that has moved; a sheet
  // without a parent is anchored to its own frame.
  anchoring.anchor = [sheet] {
    const QWidget* parent = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    return parent ? parent->frameGeometry() : sheet->frameGeometry();
  };
  anchoring.side = PopoverSide::over;
  anchoring.alignment = PopoverAlignment::centred;
  anchoring.sizing = sizing;
  return keep(sheet, std::move(anchoring));
}

QRect DezuzaScreenFit::onScreen(const QWidget* widget) {
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QSize DezuzaScreenFit::wantedSize() const {
  // The frame's size counts the title bar and borders, matching the move() in fit(), which places
  // the frame's corner.
  if (anchoring_.sizing == Sizing::itself) return window_->frameGeometry().size();
  QLayout* layout = window_->layout();
  if (layout) layout->activate();
  const QSize hint = window_->sizeHint().expandedTo(window_->minimumSize());
  const int width = std::min(hint.width(), window_->maximumWidth());
  // A top-level window grows only to its layout's minimum, and its size hint
  // counts wrapping lines at a width of their own: the layout's height at
  // the window's width is what it needs.
  int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : hint.height();
  height = std::clamp(height, window_->minimumHeight(), window_->maximumHeight());
  return {width, height};
}

void DezuzaScreenFit::fit() {
  // A direct fit also answers a waiting request: the queued timer finds the flag down and does
  // nothing.
  fitPending_ = false;
  if (fitting_) return;
  const QRect anchor = anchoring_.anchor ? anchoring_.anchor() : window_->frameGeometry();
  // The anchor's centre picks the screen, so a window opens where its anchor is. With no screen at
  // all the window and the last placement stay as they were.
  const QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = window_->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QSize wanted = wantedSize();
  PopoverRequest request;
  request.anchor = frameOf(anchor);
  request.width = wanted.width();
  request.height = wanted.height();
  request.screen = frameOf(screen->availableGeometry());
  request.side = anchoring_.side;
  request.alignment = anchoring_.alignment;
  request.gap = anchoring_.gap;
  placement_ = PopoverPlacements::place(request);
  const ScreenFrame& frame = placement_.frame;
  fitting_ = true;
  if (anchoring_.sizing == Sizing::itself) {
    if (window_->frameGeometry().topLeft() != QPoint(frame.x, frame.y)) window_->move(frame.x, frame.y);
  } else {
    const QRect wantedGeometry(frame.x, frame.y, frame.width, frame.height);
    // setGeometry counts without the frame, hence the comparison with geometry().
    if (window_->geometry() != wantedGeometry) window_->setGeometry(wantedGeometry);
  }
  fitting_ = false;
}

void DezuzaScreenFit::scheduleFit() {
  if (fitPending_ || fitting_) return;
  fitPending_ = true;
  // After the layout has taken the request itself.
  QTimer::singleShot(0, this, [this] {
    if (fitPending_ && window_->isVisible()) fit();
    // Lowered for a hidden window too, or no later request could be scheduled.
    fitPending_ = false;
  });
}

bool DezuzaScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Show: fit(); break;
      case QEvent::LayoutRequest:
      case QEvent::Resize:
        if (window_->isVisible()) scheduleFit();
        break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace dedava::dezuza
