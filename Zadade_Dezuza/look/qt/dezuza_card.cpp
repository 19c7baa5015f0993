/*
 * Paints the rounded fill first and the border over it, both coloured from the current tint at
 * paint time, while the layout made in the constructor holds the content off the edge.
 */
#include "look/qt/dezuza_card.h"

#include "look/control_look.h"
#include "look/qt/dezuza_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace dedava::dezuza {

DezuzaCard::DezuzaCard(double padding, std::optional<ColorRef> tint, QWidget* parent)
    : QFrame(parent), padding_(padding), tint_(tint), layout_(new QVBoxLayout(this)) {
  // Layout margins are whole pixels, so a padding of 12.5 becomes 13 here while padding() still
  // answers 12.5.
  const int margin = static_cast<int>(std::lround(padding));
  layout_->setContentsMargins(margin, margin, margin, margin);
}

void DezuzaCard::setTint(std::optional<ColorRef> tint) {
  tint_ = tint;
  update();
}

void DezuzaCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  QPainterPath shape;
  shape.addRoundedRect(bounds, CardLook::cornerRadius, CardLook::cornerRadius);
  painter.fillPath(shape, DezuzaTheme::color(CardLook::fill(tint_)));
  // Stroked inside the edge: the line runs half its width in.
  const double inset = CardLook::strokeWidth / 2;
  // The radius shrinks with the inset so the line stays parallel to the fill's corner. The painter
  // has no brush set, so drawPath() only strokes.
  QPainterPath border;
  border.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), CardLook::cornerRadius - inset,
                        CardLook::cornerRadius - inset);
  painter.setPen(QPen(DezuzaTheme::color(CardLook::stroke(tint_)), CardLook::strokeWidth));
  painter.drawPath(border);
}

}  // namespace dedava::dezuza
