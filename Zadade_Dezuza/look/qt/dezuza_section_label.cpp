/*
 * Paints one line of upper-cased text in the font set at construction, while the accessible name
 * keeps the text as written. sizeHint and paintEvent both use font() and shownText(), so the
 * measured width is that of the drawn letters.
 */
#include "look/qt/dezuza_section_label.h"

#include "look/control_look.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace dedava::dezuza {

DezuzaSectionLabel::DezuzaSectionLabel(const QString& text, QWidget* parent) : QWidget(parent) {
  QFont font = DezuzaTheme::font(SectionLabelLook::font);
  font.setLetterSpacing(QFont::AbsoluteSpacing, SectionLabelLook::letterSpacing);
  setFont(font);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleRole(this, AccessibleRole::heading);
  setText(text);
}

// Upper-casing can lengthen a text ("ß" becomes "SS"), so measure this and not text_.
QString DezuzaSectionLabel::shownText() const { return text_.toUpper(); }

void DezuzaSectionLabel::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  // The layout must ask for the new width; update() alone would repaint at the old one.
  updateGeometry();
  update();
}

QSize DezuzaSectionLabel::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Rounded up, 41.2 to 42, so the last letter is not cut.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(shownText()))),
          static_cast<int>(std::ceil(metrics.height()))};
}

void DezuzaSectionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(DezuzaTheme::color(SectionLabelLook::text));
  painter.setFont(font());
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

}  // namespace dedava::dezuza
