/*
 * Paints and assembles the small widgets that export sheets are built from. The panel and the
 * badge look their theme colours up on each paint, while labels have theirs bound through
 * DezuzaTheme. The symbol line builds its text with the plain label function, and what is created
 * here belongs to its Qt parent.
 */
#include "exportscreens/qt/dezuza_sheet_parts.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>

namespace dedava::dezuza {

DezuzaRoundedPanel::DezuzaRoundedPanel(ColorRef fill, double cornerRadius, QWidget* parent)
    : QWidget(parent), fill_(fill), cornerRadius_(cornerRadius) {}

void DezuzaRoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(DezuzaTheme::color(fill_));
  painter.drawRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
}

DezuzaSheetBadge::DezuzaSheetBadge(SymbolName symbol, double symbolSide, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), symbolSide_(symbolSide) {
  setFixedSize(38, 38);
  setAccessibleRole(this, AccessibleRole::hidden);
}

void DezuzaSheetBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = DezuzaTheme::accent();
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, accent.lighter(115));
  gradient.setColorAt(1, accent);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawRoundedRect(QRectF(rect()), 10, 10);
  // Centres the symbol: with a side of 20 in the 38-point tile it starts at (38 - 20) / 2 = 9 on
  // both axes.
  const QRectF symbol((width() - symbolSide_) / 2, (height() - symbolSide_) / 2, symbolSide_, symbolSide_);
  DezuzaSymbols::paint(painter, symbol, symbol_, Qt::white);
}

QLabel* dezuzaSheetLabel(const QString& text, FontSpec font, ColorRef color, QWidget* parent, bool wraps) {
  auto* label = new QLabel(text, parent);
  // QLabel would otherwise guess the format, and a title that looks like HTML would be drawn as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(DezuzaTheme::font(font));
  label->setWordWrap(wraps);
  DezuzaTheme::bindTextColor(label, color);
  return label;
}

QLabel* dezuzaSymbolLine(QWidget* parent, QLayout* into, SymbolName symbol, const QString& text, FontSpec font,
                         ColorRef color, const QString& identifier) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  auto* icon = new DezuzaSymbolView(symbol, font, color, row);
  // Top alignment keeps the symbol beside the first line when the text wraps.
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* label = dezuzaSheetLabel(text, font, color, row);
  layout->addWidget(label, 1);
  if (!identifier.isEmpty()) dezuzaIdentify(label, identifier, text);
  into->addWidget(row);
  return label;
}

}  // namespace dedava::dezuza
