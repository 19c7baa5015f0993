/*
 * Measures and draws through two static functions that take everything as arguments, so the widget
 * and a view painting its own rows get the same chip. The widget only keeps text, symbol and tint
 * and passes them on. Both functions take the font from ChipLook, not from the widget or the
 * painter.
 */
#include "look/qt/dezuza_chip.h"

#include "look/control_look.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace dedava::dezuza {

DezuzaChip::DezuzaChip(const QString& text, std::optional<SymbolName> symbol, std::optional<ColorRef> tint,
                       QWidget* parent)
    : QWidget(parent), symbol_(symbol), tint_(tint) {
  setFont(DezuzaTheme::font(ChipLook::font));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (symbol_) DezuzaSymbols::tag(this, *symbol_);
  // Goes through setText() so the accessible name is set from the start.
  setText(text);
}

void DezuzaChip::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void DezuzaChip::setTint(std::optional<ColorRef> tint) {
  tint_ = tint;
  // The tint has no part in sizeFor(), so a repaint is enough.
  update();
}

QSize DezuzaChip::sizeHint() const { return sizeFor(text_, symbol_); }

QSize DezuzaChip::sizeFor(const QString& text, const std::optional<SymbolName>& symbol) {
  const QFontMetricsF metrics(DezuzaTheme::font(ChipLook::font));
  double width = 2 * ChipLook::horizontalPadding + metrics.horizontalAdvance(text);
  if (symbol) width += DezuzaSymbols::sideFor(ChipLook::symbolFont) + ChipLook::spacing;
  const double height = 2 * ChipLook::verticalPadding + metrics.height();
  // Rounded up to hold the whole text: padding 8 twice, a text 30.2 wide, a symbol of 12 and
  // spacing 4 make 62.2, hence 63.
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void DezuzaChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), text_, symbol_, tint_);
}

void DezuzaChip::paint(QPainter& painter, const QRectF& bounds, const QString& text,
                       const std::optional<SymbolName>& symbol, const std::optional<ColorRef>& tint) {
  // The painter may be a view's own and go on to draw other things, so the hint, pen and font
  // changed here are put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
  painter.fillPath(capsule, DezuzaTheme::color(ChipLook::fill(tint)));

  const QColor ink = DezuzaTheme::color(ChipLook::text(tint));
  double x = bounds.left() + ChipLook::horizontalPadding;
  if (symbol) {
    const double side = DezuzaSymbols::sideFor(ChipLook::symbolFont);
    DezuzaSymbols::paint(painter, QRectF(x, bounds.center().y() - side / 2, side, side), *symbol, ink);
    x += side + ChipLook::spacing;
  }
  // The text is not elided, so a caller should pass bounds at least as wide as sizeFor() says.
  painter.setPen(ink);
  painter.setFont(DezuzaTheme::font(ChipLook::font));
  painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  painter.restore();
}

}  // namespace dedava::dezuza
