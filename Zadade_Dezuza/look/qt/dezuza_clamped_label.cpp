#include "look/qt/dezuza_clamped_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace dezuza {

DezuzaClampedLabel::DezuzaClampedLabel(int maximumLines, int minimumHeight, QWidget* parent)
    : QWidget(parent), maximumLines_(maximumLines), minimumHeight_(minimumHeight) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void DezuzaClampedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QStringList DezuzaClampedLabel::shownLines(int width) const {
  return clampedLines(text_, font(), width, maximumLines_);
}

QStringList DezuzaClampedLabel::clampedLines(const QString& text, const QFont& font, int width, int maximumLines) {
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  const QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (lines.size() + 1 == maximumLines) {
      // The last line allowed takes the rest of the text, cut to fit.
      const QString rest = text.mid(line.textStart());
      lines << metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

int DezuzaClampedLabel::heightForWidth(int width) const {
  const int lines = static_cast<int>(shownLines(width).size());
  return std::max(minimumHeight_, lines * QFontMetrics(font()).lineSpacing());
}

QSize DezuzaClampedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_), std::max(minimumHeight_, metrics.lineSpacing())};
}

QSize DezuzaClampedLabel::minimumSizeHint() const {
  return {0, std::max(minimumHeight_, QFontMetrics(font()).lineSpacing())};
}

void DezuzaClampedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  const QFontMetrics metrics(font());
  int y = 0;
  for (const QString& line : shownLines(width())) {
    painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     line);
    y += metrics.lineSpacing();
  }
}

void DezuzaClampedLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace dezuza
