#include "testsupport/window_input.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

// The entry QTest's own mouse functions go through to reach a window as the
// window system's input does; Qt's test library has no wheel function, and
// a wheel event sent to the window is not taken for input (it does not pass
// on to the parents of the widget under the point).
class Q_GUI_EXPORT QWindowSystemInterface {
 public:
  static bool handleWheelEvent(QWindow* window, const QPointF& local, const QPointF& global, QPoint pixelDelta,
                               QPoint angleDelta, Qt::KeyboardModifiers mods = Qt::NoModifier,
                               Qt::ScrollPhase phase = Qt::NoScrollPhase,
                               Qt::MouseEventSource source = Qt::MouseEventNotSynthesized);
};

namespace dezuza::testing {

namespace {

QWindow* windowOf(const QWidget* widget) {
  QWindow* window = widget->window()->windowHandle();
  EXPECT_NE(window, nullptr) << widget->objectName().toStdString() << " is in no shown window";
  return window;
}

QPointF pointIn(const QWidget* widget, std::optional<QPointF> at) { return at.value_or(QRectF(widget->rect()).center()); }

}  // namespace

QPoint windowPoint(const QWidget* widget, std::optional<QPointF> at) {
  return widget->mapTo(widget->window(), pointIn(widget, at)).toPoint();
}

QWidget* widgetUnder(const QWidget* widget, std::optional<QPointF> at) {
  QWidget* top = widget->window();
  QWidget* under = top->childAt(windowPoint(widget, at));
  return under ? under : top;
}

void pressOn(QWidget* widget, std::optional<QPointF> at) {
  if (QWindow* window = windowOf(widget)) QTest::mousePress(window, Qt::LeftButton, {}, windowPoint(widget, at));
}

void releaseOn(QWidget* widget, std::optional<QPointF> at) {
  if (QWindow* window = windowOf(widget)) QTest::mouseRelease(window, Qt::LeftButton, {}, windowPoint(widget, at));
}

void clickOn(QWidget* widget, std::optional<QPointF> at) {
  QWindow* window = windowOf(widget);
  if (!window) return;
  QTest::mouseMove(window, windowPoint(widget, at));
  QTest::mousePress(window, Qt::LeftButton, {}, windowPoint(widget, at));
  QTest::mouseRelease(window, Qt::LeftButton, {}, windowPoint(widget, at));
}

void wheelOn(QWidget* widget, int notches, std::optional<QPointF> at) {
  QWindow* window = windowOf(widget);
  if (!window) return;
  const QPointF local = windowPoint(widget, at);
  const QPointF global = window->mapToGlobal(local.toPoint());
  QTest::mouseMove(window, local.toPoint());
  for (int notch = 0; notch < std::abs(notches); ++notch) {
    // One notch of a mouse wheel is 120 eighths of a degree; turning it
    // towards the person scrolls down.
    QWindowSystemInterface::handleWheelEvent(window, local, global, QPoint(), QPoint(0, notches > 0 ? -120 : 120));
    QCoreApplication::processEvents();
  }
}

}  // namespace dezuza::testing
