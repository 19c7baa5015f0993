/*
 * Works its look out on demand: state() gathers enabled, hovered and pressed, look() turns that
 * and the style into metrics, and sizing, painting and hit testing all read them, so only the font
 * is kept between calls. Setters that can change the width call updateGeometry() as well as
 * update(); the pointer handlers only repaint.
 */
#include "look/qt/dezuza_button.h"

#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace dedava::dezuza {
namespace {

QPainterPath roundedPath(const QRectF& rectangle, double radius) {
  QPainterPath path;
  path.addRoundedRect(rectangle, radius, radius);
  return path;
}

}  // namespace

DezuzaButton::DezuzaButton(const QString& title, DezuzaButtonStyle style, QWidget* parent)
    : QPushButton(title, parent), style_(style) {
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  setFont(DezuzaTheme::font(look().font));
}

void DezuzaButton::setButtonStyle(DezuzaButtonStyle style) {
  style_ = style;
  setFont(DezuzaTheme::font(look().font));
  updateGeometry();
  update();
}

void DezuzaButton::setSymbol(std::optional<SymbolName> symbol) {
  symbol_ = symbol;
  if (symbol_) {
    DezuzaSymbols::tag(this, *symbol_);
  } else {
    // An invalid QVariant removes the dynamic property, so it does not outlive the symbol.
    setProperty(DezuzaSymbols::symbolProperty, QVariant());
  }
  updateGeometry();
  update();
}

ButtonState DezuzaButton::state() const { return {isEnabled(), hovered_, isDown()}; }

ButtonLook DezuzaButton::look() const { return buttonLook(style_, state()); }

QSize DezuzaButton::sizeHint() const {
  const ButtonLook metrics = look();
  const QFontMetricsF fontMetrics(font());
  double width = 2 * metrics.horizontalPadding + fontMetrics.horizontalAdvance(text());
  if (symbol_) width += DezuzaSymbols::sideFor(metrics.font) + (text().isEmpty() ? 0 : metrics.symbolSpacing);
  // Rounded up so that a fraction of a pixel does not cut the title: padding 12 on each side and a
  // title 40.3 wide make 64.3, hence 65.
  return {static_cast<int>(std::ceil(width)), static_cast<int>(metrics.height)};
}

QSize DezuzaButton::minimumSizeHint() const { return sizeHint(); }

void DezuzaButton::paintEvent(QPaintEvent*) {
  const ButtonLook metrics = look();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(metrics.opacity);
  const QRectF bounds = QRectF(rect());
  painter.fillPath(roundedPath(bounds, metrics.cornerRadius), DezuzaTheme::color(metrics.fill));

  if (hasFocus()) {
    // The keyboard's place: a ring inside the edge, in the title's colour
    // over an accent fill and in the accent elsewhere.
    const bool onAccent = style_.kind != DezuzaButtonStyle::Kind::quiet;
    // A pen 2 wide running 1.5 inside the edge covers 0.5 to 2.5, so the widget's bounds do not
    // clip it. The radius shrinks by the same 1.5 to keep the ring parallel to the corner.
    QPen ring(onAccent ? DezuzaTheme::color(ColorRef{metrics.text.color, 0.7}) : DezuzaTheme::accent(), 2);
    painter.setPen(ring);
    painter.drawPath(roundedPath(bounds.adjusted(1.5, 1.5, -1.5, -1.5), metrics.cornerRadius - 1.5));
  }

  const QColor ink = DezuzaTheme::color(metrics.text);
  const QFontMetricsF fontMetrics(font());
  const double symbolSide = symbol_ ? DezuzaSymbols::sideFor(metrics.font) : 0;
  const double gap = symbol_ && !text().isEmpty() ? metrics.symbolSpacing : 0;
  // A button forced narrower than its hint loses title, not padding or symbol; the floor of 0
  // keeps the width valid when even those do not fit.
  const double available = std::max(0.0, bounds.width() - 2 * metrics.horizontalPadding - symbolSide - gap);
  const QString title = fontMetrics.elidedText(text(), Qt::ElideRight, available);
  // Measured after eliding, so that symbol and title are centred as one group: 16 + 6 + 40 in a
  // button 100 wide starts at 19.
  const double contentWidth = symbolSide + gap + fontMetrics.horizontalAdvance(title);
  double x = bounds.center().x() - contentWidth / 2;
  if (symbol_) {
    DezuzaSymbols::paint(painter, QRectF(x, bounds.center().y() - symbolSide / 2, symbolSide, symbolSide), *symbol_,
                         ink);
    x += symbolSide + gap;
  }
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
}

void DezuzaButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QPushButton::enterEvent(event);
}

void DezuzaButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QPushButton::leaveEvent(event);
}

// Limits clicks to the rounded shape: a press in a cut-off corner, though inside the widget's
// rectangle, does not count.
bool DezuzaButton::hitButton(const QPoint& position) const {
  return roundedPath(QRectF(rect()), look().cornerRadius).contains(QPointF(position));
}

}  // namespace dedava::dezuza
