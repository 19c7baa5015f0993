/*
 * Lets the style lay out the control and draw its label, then paints the box and mark itself
 * inside the indicator rectangle the style reports, so they sit where the style places them.
 */
#include "look/qt/dezuza_check_box.h"

#include "look/control_look.h"
#include "look/qt/dezuza_theme.h"

#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace dedava::dezuza {

DezuzaCheckBox::DezuzaCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  // Redrawn as the pointer comes and goes, and in the new appearance.
  setAttribute(Qt::WA_Hover);
}

void DezuzaCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  QStyleOptionButton label = option;
  label.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
  painter.drawControl(QStyle::CE_CheckBoxLabel, label);

  // Partially checked takes the checked colours too; only the shape of the mark tells the two
  // apart.
  const bool checked = checkState() != Qt::Unchecked;
  const CheckBoxLook look = checkBoxLook(checked, {isEnabled(), underMouse(), isDown()});
  // Half a pixel in on each side: a 16 pixel indicator at 0 gives a box from 0.5 to 15.5, where a
  // pen one pixel wide covers whole pixels.
  const QRectF box =
      QRectF(style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this)).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set after the label is drawn, so it fades only the box and the mark.
  painter.setOpacity(look.opacity);
  painter.setPen(QPen(DezuzaTheme::color(look.stroke), CheckBoxLook::strokeWidth));
  painter.setBrush(DezuzaTheme::color(look.fill));
  painter.drawRoundedRect(box, CheckBoxLook::cornerRadius, CheckBoxLook::cornerRadius);
  if (!checked) return;
  QPainterPath mark;
  if (checkState() == Qt::PartiallyChecked) {
    mark.moveTo(box.left() + box.width() * 0.25, box.center().y());
    mark.lineTo(box.right() - box.width() * 0.25, box.center().y());
  } else {
    mark.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
    mark.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.72);
    mark.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.30);
  }
  painter.setPen(
      QPen(DezuzaTheme::color(look.mark), CheckBoxLook::markWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The brush still holds the box's fill, which would otherwise fill the angle of the tick.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(mark);
}

}  // namespace dedava::dezuza
