/*
 * Draws a faint full ring with a quarter arc over it, and a timer moves the arc on by one step and
 * asks for a repaint. The timer runs between the show and hide events, so a hidden spinner causes
 * no wake-ups; the angle is kept and the turn resumes from there.
 */
#include "look/qt/dezuza_spinner.h"

#include "look/qt/dezuza_theme.h"

#include <QPainter>

#include <algorithm>

namespace dedava::dezuza {

namespace {
constexpr int turnStepDegrees = 30;
constexpr int turnIntervalMilliseconds = 80;
constexpr int arcSpanDegrees = 90;
}  // namespace

DezuzaSpinner::DezuzaSpinner(Size size, const QString& accessibleName, QWidget* parent) : QWidget(parent), size_(size) {
  setAccessibleName(accessibleName);
  setFixedSize(sizeHint());
  timer_.setInterval(turnIntervalMilliseconds);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 80 ms make a turn in 960 ms; 330 + 30 wraps to 0.
    angle_ = (angle_ + turnStepDegrees) % 360;
    update();
  });
}

QSize DezuzaSpinner::sizeHint() const { return size_ == Size::small ? QSize(16, 16) : QSize(32, 32); }

void DezuzaSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  const double stroke = size_ == Size::small ? 2.0 : 3.0;
  // Inset by half the stroke: at side 16 and stroke 2 the ring is 14 wide from 1, and its ink just
  // fills 0 to 16.
  const QRectF ring(stroke / 2 + (width() - side) / 2, stroke / 2 + (height() - side) / 2, side - stroke,
                    side - stroke);
  QPen track(DezuzaTheme::color(ColorRef{ThemeColor::secondaryLabel, 0.2}), stroke);
  painter.setPen(track);
  painter.drawEllipse(ring);
  QPen arc(DezuzaTheme::color(ThemeColor::secondaryLabel), stroke, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(arc);
  // Qt counts arcs in sixteenths of a degree, anticlockwise, so the minus turns it clockwise: 30
  // degrees gives -480.
  painter.drawArc(ring, -angle_ * 16, arcSpanDegrees * 16);
}

void DezuzaSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void DezuzaSpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

}  // namespace dedava::dezuza
