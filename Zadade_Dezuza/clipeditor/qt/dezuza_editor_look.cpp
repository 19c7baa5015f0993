/*
 * Builds the editor's small widgets on the theme. divider() and label() take their font and ink
 * through style(), which binds the colour, while setInk() writes it into the palette once. The
 * filled box looks its colour up at every paint.
 */
#include "clipeditor/qt/dezuza_editor_look.h"

#include "look/qt/dezuza_theme.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace dedava::dezuza::editorText {

void style(QWidget* widget, FontSpec font, ColorRef ink) {
  widget->setFont(DezuzaTheme::font(font));
  DezuzaTheme::bindTextColor(widget, ink);
}

void setInk(QWidget* widget, ColorRef ink) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, DezuzaTheme::color(ink));
  widget->setPalette(palette);
}

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  // A plain frame draws its line in the palette's WindowText colour, so the separator goes in as a
  // text ink.
  style(line, caption, {ThemeColor::separator});
  return line;
}

QLabel* label(const QString& text, FontSpec font, ColorRef ink, QWidget* parent, bool wraps) {
  auto* label = new QLabel(text, parent);
  style(label, font, ink);
  label->setWordWrap(wraps);
  // Qt's default format would render a string that looks like markup as rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace dedava::dezuza::editorText

namespace dedava::dezuza {

void DezuzaFilledBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  painter.fillPath(path, DezuzaTheme::color(fill_));
}

}  // namespace dedava::dezuza
