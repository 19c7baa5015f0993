/*
 * One static paint() draws the mark for both the widget and the application icon, scaling the
 * corner radius and the glyph with the side. The widget passes the accent in force at each
 * repaint; the icon is drawn once per size with the light accent and does not follow the theme.
 */
#include "look/qt/dezuza_studio_mark.h"

#include "look/control_look.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace dedava::dezuza {

DezuzaStudioMark::DezuzaStudioMark(double side, QWidget* parent) : QWidget(parent), side_(side) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  DezuzaSymbols::tag(this, SymbolName("scissors"));
  setAccessibleRole(this, AccessibleRole::hidden);
}

QSize DezuzaStudioMark::sizeHint() const {
  // A fractional side is rounded up, 20.5 to 21, so the mark has room.
  const int pixels = static_cast<int>(std::ceil(side_));
  return {pixels, pixels};
}

void DezuzaStudioMark::paint(QPainter& painter, double side, const QColor& accent) {
  // The painter is the caller's: its render hints are put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The accent's gradient: a touch lighter at the top, the accent itself at the bottom.
  QLinearGradient gradient(0, 0, 0, side);
  gradient.setColorAt(0, accent.lighter(118));
  gradient.setColorAt(1, accent);
  QPainterPath square;
  const double radius = StudioMarkLook::cornerRatio * side;
  square.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
  painter.fillPath(square, gradient);
  const double glyph = StudioMarkLook::glyphRatio * side;
  DezuzaSymbols::paint(painter, QRectF((side - glyph) / 2, (side - glyph) / 2, glyph, glyph), SymbolName("scissors"),
                       Qt::white);
  painter.restore();
}

QIcon DezuzaStudioMark::applicationIcon() {
  QIcon icon;
  const QColor accent = DezuzaTheme::color(ColorRef{ThemeColor::accent}, Appearance::light);
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    QPixmap pixmap(side, side);
    // A new pixmap's content is undefined; the area outside the rounded corners must be clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, side, accent);
    // The painter must let go of the pixmap before the icon takes its copy.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void DezuzaStudioMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double side = std::min(width(), height());
  // paint() draws at the origin, so the square is centred first: in 40 by 30 the side is 30 and
  // the shift is 5, 0.
  painter.translate((width() - side) / 2, (height() - side) / 2);
  paint(painter, side, DezuzaTheme::accent());
}

}  // namespace dedava::dezuza
