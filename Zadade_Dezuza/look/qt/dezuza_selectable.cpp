/*
 * Makes a label's text copyable; the plain format is set before the text, so markup in it shows as
 * typed.
 */
#include "look/qt/dezuza_selectable.h"

#include <QLabel>

namespace dedava::dezuza {

void dezuzaSelectable(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setCursor(Qt::IBeamCursor);
  label->setAccessibleName(text);
}

}  // namespace dedava::dezuza
