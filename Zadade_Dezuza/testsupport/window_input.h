// Input as a person gives it: mouse buttons, the wheel and keys go to the
// top-level window at the point where a widget shows, as the window system
// delivers them, so whatever covers that point receives them (a control
// hidden under another cannot be clicked by a test either).
#pragma once

#include <QPoint>
#include <QPointF>

#include <optional>

class QAbstractScrollArea;
class QWidget;

namespace dezuza::testing {

// The widget's point (its centre when none) in its top-level window.
QPoint windowPoint(const QWidget* widget, std::optional<QPointF> at = std::nullopt);

// The widget the window would give a click at that point of `widget`.
QWidget* widgetUnder(const QWidget* widget, std::optional<QPointF> at = std::nullopt);

void pressOn(QWidget* widget, std::optional<QPointF> at = std::nullopt);
void releaseOn(QWidget* widget, std::optional<QPointF> at = std::nullopt);
// A move to the point, a press and a release.
void clickOn(QWidget* widget, std::optional<QPointF> at = std::nullopt);

// Turns the wheel over the widget by `notches` (positive: towards the person,
// down the page), one notch per event.
void wheelOn(QWidget* widget, int notches, std::optional<QPointF> at = std::nullopt);

}  // namespace dezuza::testing
