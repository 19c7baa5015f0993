/*
 * Two labels share one line breaker, clampedLines(): the first paints its result directly, the
 * second joins it with newlines into a QLabel so that it can be selected. Both cut from the full
 * text and report a height for a given width, so the layout around them has to honour
 * height-for-width. In the selectable one the QLabel's own text is just the shown cut, while full_
 * is the source for clamping, accessibility and copying.
 */
#include "look/qt/dezuza_clamped_label.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QFontMetrics>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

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

// Lays out one line at a time until the text ends or the limit is reached. With a limit of 2, the
// first pass adds its line as it is, and the second finds lines.size() + 1 == 2 and takes
// everything from there on. Empty text or a width of 0 gives no lines; a limit below 1 never
// matches, so the text then wraps without a cut.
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
      // simplified() folds line breaks and repeated spaces into single spaces, as the rest must
      // stand on one line. elidedText() returns it whole when it fits.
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
  // Three lines at a spacing of 17 need 51, but a minimum of 60 wins; empty text takes just the
  // minimum.
  return std::max(minimumHeight_, lines * QFontMetrics(font()).lineSpacing());
}

QSize DezuzaClampedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_), std::max(minimumHeight_, metrics.lineSpacing())};
}

QSize DezuzaClampedLabel::minimumSizeHint() const {
  // Width 0 lets a layout squeeze the label, which then wraps onto more lines instead of holding
  // the window wide.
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
  // A new font moves the line breaks and so changes the height for the same width.
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

DezuzaSelectableClampedLabel::DezuzaSelectableClampedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(maximumLines) {
  setTextFormat(Qt::PlainText);
  // The breaks come from clamp() as newlines; wrapping here as well could break those lines a
  // second time.
  setWordWrap(false);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setCursor(Qt::IBeamCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void DezuzaSelectableClampedLabel::setFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  setAccessibleName(text);
  clamp();
  updateGeometry();
}

// The separators have to become newlines before the comparison: text() holds its lines joined by
// newlines, so a selection of several lines would otherwise never equal it. A partial selection is
// returned as shown.
QString DezuzaSelectableClampedLabel::copiedText() const {
  QString selected = selectedText();
  // Lines come back from a selection as paragraph separators.
  selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
  // The shown lines are the text cut to fit: all of them selected stands for all of it.
  if (!selected.isEmpty() && selected == text()) return full_;
  return selected;
}

int DezuzaSelectableClampedLabel::heightForWidth(int width) const {
  // As tall as the label lays the lines out: a selectable label lays its text
  // out as a document, whose lines stand further apart than the font's
  // rounded line spacing.
  QTextDocument document;
  document.setDefaultFont(font());
  // The document's default margin would otherwise add to the height.
  document.setDocumentMargin(0);
  document.setPlainText(DezuzaClampedLabel::clampedLines(full_, font(), width, maximumLines_).join(QLatin1Char('\n')));
  return std::max(QFontMetrics(font()).lineSpacing(), static_cast<int>(std::ceil(document.size().height())));
}

QSize DezuzaSelectableClampedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(full_), metrics.lineSpacing()};
}

QSize DezuzaSelectableClampedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

// Cuts full_ anew for the present width and font, so it has to run after a change to the text, the
// width or the font.
void DezuzaSelectableClampedLabel::clamp() {
  const QString shown = DezuzaClampedLabel::clampedLines(full_, font(), width(), maximumLines_).join(QLatin1Char('\n'));
  // Setting the same text again would drop a selection.
  if (shown != text()) setText(shown);
}

void DezuzaSelectableClampedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  clamp();
}

void DezuzaSelectableClampedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    clamp();
    updateGeometry();
  }
}

void DezuzaSelectableClampedLabel::keyPressEvent(QKeyEvent* event) {
  // Taken before QLabel sees it, whose own copy would put only the shown, cut text on the
  // clipboard.
  if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
    QApplication::clipboard()->setText(copiedText());
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

// Stands in for QLabel's menu for the same reason as the copy key: Copy goes through copiedText().
// Select All selects the shown lines, which copiedText() then answers with the full text.
void DezuzaSelectableClampedLabel::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("Copy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(!selectedText().isEmpty());
  connect(copy, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(copiedText()); });
  QAction* all = menu.addAction(tr("Select All"));
  all->setShortcut(QKeySequence::SelectAll);
  connect(all, &QAction::triggered, this, [this] { setSelection(0, static_cast<int>(text().size())); });
  menu.exec(event->globalPos());
}

}  // namespace dedava::dezuza
