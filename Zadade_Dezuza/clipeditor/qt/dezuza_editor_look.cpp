#include "clipeditor/qt/dezuza_editor_look.h"

#include "look/qt/dezuza_theme.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace dezuza::editorText {

void style(QWidget* widget, dezuza::FontSpec font, dezuza::ColorRef ink) {
  widget->setFont(dezuza::DezuzaTheme::font(font));
  dezuza::DezuzaTheme::bindTextColor(widget, ink);
}

void setInk(QWidget* widget, dezuza::ColorRef ink) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, dezuza::DezuzaTheme::color(ink));
  widget->setPalette(palette);
}

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  style(line, caption, {dezuza::ThemeColor::separator});
  return line;
}

QLabel* label(const QString& text, dezuza::FontSpec font, dezuza::ColorRef ink, QWidget* parent, bool wraps) {
  auto* label = new QLabel(text, parent);
  style(label, font, ink);
  label->setWordWrap(wraps);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace dezuza::editorText

namespace dezuza {

void DezuzaFilledBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  painter.fillPath(path, dezuza::DezuzaTheme::color(fill_));
}

}  // namespace dezuza
