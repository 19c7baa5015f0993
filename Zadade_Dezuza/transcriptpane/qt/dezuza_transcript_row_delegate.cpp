/*
 * Measures and paints the rows of the transcript list directly, without a widget per row.
 * sizeHint() and paint() both branch on the entry's kind, and for line pieces and evidence they go
 * through the same layout functions, so the height reserved for a row matches what is drawn in it.
 * Layouts are made anew for each call and not kept. Colours and most wording come from
 * DezuzaTranscriptRowTexts, while selection and highlights are read from the pane's state at paint
 * time.
 */
#include "transcriptpane/qt/dezuza_transcript_row_delegate.h"

#include "look/control_look.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "transcriptpane/qt/dezuza_transcript_list_model.h"

#include <QFontMetricsF>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

namespace {

using Entry = DezuzaTranscriptListEntry;
using Texts = DezuzaTranscriptRowTexts;
using Delegate = DezuzaTranscriptRowDelegate;

QFont rowFont(TextStyle style, std::optional<FontWeight> weight = std::nullopt, bool italic = false) {
  QFont font = DezuzaTheme::font(textStyle(style, weight));
  font.setItalic(italic);
  return font;
}

QFont lineFont() { return DezuzaTheme::font({Delegate::textPixelSize, FontWeight::regular}); }

QColor color(ThemeColor themeColor, double opacity = 1.0) { return DezuzaTheme::color(ColorRef{themeColor, opacity}); }

QString rowText(const std::string& text) { return QString::fromStdString(text); }

// Lays the text out in lines of the width with `spacing` between them; the
// height of all lines.
double layOut(QTextLayout& layout, double width, double spacing) {
  // QTextLayout accepts new lines between beginLayout() and endLayout() only. The spacing goes
  // before all lines but the first, so none is left over at the end: three lines of 16 with a
  // spacing of 3 give 16 + 3 + 16 + 3 + 16 = 54.
  layout.beginLayout();
  double y = 0;
  bool first = true;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (!first) y += spacing;
    first = false;
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// A rectangle with its top corners rounded when `roundTop`, its bottom ones when `roundBottom`.
QPainterPath railShape(const QRectF& bounds, bool roundTop, bool roundBottom, double radius) {
  // Goes clockwise from the left edge, just below the top left corner. A rounded corner is a curve
  // with the corner itself as control point; a square one has radius 0, so the straight edges meet
  // there. For a 10 by 20 rectangle at the origin with its top rounded by 2, the path starts at
  // (0, 2), curves to (2, 0), runs to (8, 0), curves to (10, 2) and goes down to (10, 20) and
  // across to (0, 20).
  QPainterPath path;
  const double top = roundTop ? radius : 0;
  const double bottom = roundBottom ? radius : 0;
  path.moveTo(bounds.left(), bounds.top() + top);
  if (top > 0) path.quadTo(bounds.topLeft(), QPointF(bounds.left() + top, bounds.top()));
  path.lineTo(bounds.right() - top, bounds.top());
  if (top > 0) path.quadTo(bounds.topRight(), QPointF(bounds.right(), bounds.top() + top));
  path.lineTo(bounds.right(), bounds.bottom() - bottom);
  if (bottom > 0) path.quadTo(bounds.bottomRight(), QPointF(bounds.right() - bottom, bounds.bottom()));
  path.lineTo(bounds.left() + bottom, bounds.bottom());
  if (bottom > 0) path.quadTo(bounds.bottomLeft(), QPointF(bounds.left(), bounds.bottom() - bottom));
  path.closeSubpath();
  return path;
}

// The bar fills the row's full height, so the bars of neighbouring rows join into one rail. At the
// rail's start and end it is drawn in by 2 and rounded, which closes the rail there.
void paintRail(QPainter& painter, const QRectF& row, const std::optional<DezuzaTranscriptRowRail>& rail) {
  if (!rail) return;
  QRectF bar(row.left() + Delegate::railInset, row.top(), Delegate::railWidth, row.height());
  if (rail->isStart) bar.setTop(bar.top() + 2);
  if (rail->isEnd) bar.setBottom(bar.bottom() - 2);
  painter.fillPath(railShape(bar, rail->isStart, rail->isEnd, 2), DezuzaTheme::color(Texts::railColor(rail->tone)));
}

// The pieces of a line row, laid out for a width.
struct LineLayout {
  // QTextLayout can't be copied, so the struct is created by the caller and filled in place.
  QTextLayout text;
  // Set when the entry carries a speaker label; without it the text begins at the top and the
  // label's font and colour are not used.
  std::optional<QString> label;
  QFont labelFont;
  ColorRef labelColor;
  double labelHeight = 0;
  // Counted from below the row's top padding, whereas height includes the padding at both ends.
  double textTop = 0;
  double height = 0;
};

// Serves sizeHint() and paintLine() alike. Both must pass the same width, or the text would wrap
// into a different number of lines than the height was reserved for.
void layOutLine(LineLayout& layout, const Entry& entry, const DezuzaTranscriptInclusion& inclusion,
                const DezuzaTranscriptRowDecoration& decoration, double rowWidth) {
  const TranscriptLine& line = entry.part->sentence;
  if (entry.speakerLabel) {
    const bool named = entry.speakerLabel->kind == DezuzaTranscriptSpeakerLabel::Kind::named;
    layout.label = rowText(entry.speakerLabel->text());
    layout.labelFont =
        named ? rowFont(TextStyle::caption2, FontWeight::semibold) : rowFont(TextStyle::caption2, std::nullopt, true);
    layout.labelColor = {named ? ThemeColor::secondaryLabel : ThemeColor::tertiaryLabel};
    layout.labelHeight = QFontMetricsF(layout.labelFont).height();
    // The text starts 1 below the label: a label 12 high puts it at 13.
    layout.textTop = layout.labelHeight + 1;
  }
  const DezuzaTranscriptHighlightedText highlighted = Texts::highlightedText(line, inclusion, decoration);
  layout.text.setText(rowText(highlighted.text));
  layout.text.setFont(lineFont());
  QTextOption wrapping;
  // Breaks between words where possible and inside a word that is wider than the line, so nothing
  // runs past the right edge.
  wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.text.setTextOption(wrapping);
  QList<QTextLayout::FormatRange> formats;
  for (const auto& span : highlighted.spans) {
    QTextLayout::FormatRange range;
    // QTextLayout counts positions in the QString's UTF-16 units, so the spans must be counted
    // that way and not in bytes of the UTF-8 text.
    range.start = span.start;
    range.length = span.length;
    const QColor markColor = DezuzaTheme::color(Texts::markColor(span.mark));
    // The marks change colours and underlining but no font size or weight, so they have no
    // influence on wrapping or height. sizeHint() relies on this when it measures without a
    // decoration.
    switch (span.mark) {
      case DezuzaTranscriptHighlightedText::Mark::outsideClip: range.format.setForeground(markColor); break;
      case DezuzaTranscriptHighlightedText::Mark::searchMatch:
      case DezuzaTranscriptHighlightedText::Mark::playingWord: range.format.setBackground(markColor); break;
      case DezuzaTranscriptHighlightedText::Mark::pausedWord:
        range.format.setForeground(markColor);
        range.format.setFontUnderline(true);
        break;
    }
    formats.append(range);
  }
  layout.text.setFormats(formats);
  // What remains of the row after the rail margin, the time column and the space at the right. In
  // a very narrow row this could reach zero or less, so at least 40 is used for wrapping.
  const double textWidth = rowWidth - Delegate::marginWidth - Delegate::timeColumnWidth - Delegate::columnSpacing -
                           Delegate::trailingSpace - Delegate::trailingPadding;
  const double textHeight = layOut(layout.text, std::max(textWidth, 40.0), Delegate::textLineSpacing);
  // Padding of 5 above and below the stack. With a label 12 high and 32 of text, textTop is 13 and
  // the height is 5 + 45 + 5 = 55. The caption height is a lower bound, so the time always has
  // room.
  layout.height = 5 + std::max(layout.textTop + textHeight, QFontMetricsF(rowFont(TextStyle::caption2)).height()) + 5;
}

// Paints from back to front: background, rail, label, text, time and, last, the selection outline,
// so that no fill covers it.
void paintLine(QPainter& painter, const QRectF& row, const Entry& entry, DezuzaTranscriptPaneState& state) {
  const TranscriptLine& piece = entry.part->sentence;
  const DezuzaTranscriptInclusion& inclusion = state.inputs().inclusion;
  const DezuzaTranscriptRowDecoration decoration = state.decoration(*entry.part);
  LineLayout layout;
  layOutLine(layout, entry, inclusion, decoration, row.width());

  // The body leaves out the margin at the left, so the rail there stays clear of the row's
  // background and of the outline.
  const QRectF body(row.left() + Delegate::marginWidth, row.top(), row.width() - Delegate::marginWidth, row.height());
  if (const auto background = Texts::background(piece, inclusion, decoration)) {
    painter.fillRect(body, DezuzaTheme::color(*background));
  }
  paintRail(painter, row, entry.rail);

  const double stackLeft = body.left() + Delegate::timeColumnWidth + Delegate::columnSpacing;
  // The same 5 that layOutLine() counts as top padding; the two have to change together.
  const double top = row.top() + 5;
  double firstBaseline = 0;
  if (layout.label) {
    painter.setFont(layout.labelFont);
    painter.setPen(DezuzaTheme::color(layout.labelColor));
    firstBaseline = top + QFontMetricsF(layout.labelFont).ascent();
    painter.drawText(QPointF(stackLeft, firstBaseline), *layout.label);
  }
  // This pen colours the text outside the marked spans; a span with its own foreground overrides
  // it.
  painter.setPen(color(ThemeColor::primaryLabel));
  layout.text.draw(&painter, QPointF(stackLeft, top + layout.textTop));
  // With a label its baseline has been taken already; otherwise the first line of text sets it.
  // Either way the time lines up with the topmost words of the row.
  if (!layout.label && layout.text.lineCount() > 0) firstBaseline = top + layout.text.lineAt(0).ascent();

  // The time column sits on the first baseline of the stack.
  const QFont timeFont = rowFont(TextStyle::caption2);
  const QFontMetricsF timeMetrics(timeFont);
  const QString time = rowText(Texts::timeColumn(piece.start));
  painter.setFont(timeFont);
  painter.setPen(color(ThemeColor::tertiaryLabel));
  painter.drawText(
      QPointF(body.left() + Delegate::timeColumnWidth - timeMetrics.horizontalAdvance(time), firstBaseline), time);

  if (decoration.isSelected) {
    // A stroke of width 1 is centred on its path, so moving the rectangle in by half a unit keeps
    // the whole stroke inside the body, where neighbouring rows do not paint over it.
    painter.setPen(QPen(color(ThemeColor::primaryLabel, 0.55), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
}

// The evidence row's summary: at most two lines, the second cut with an ellipsis.
struct EvidenceLayout {
  QTextLayout text;
  // Stays empty when the summary fits on one line; paintEvidence() uses that to choose how to
  // draw.
  QString lastLine;
  double lastLineY = 0;
  double height = 0;
};

// Lays out the first line normally and stops at the second, which takes all the remaining text cut
// to the width. If the rest fits, elidedText() returns it unchanged.
void layOutEvidence(EvidenceLayout& layout, const Entry& entry, double width) {
  const QFont font = rowFont(TextStyle::caption, std::nullopt, true);
  const QString summary = rowText(entry.evidenceSummary);
  layout.text.setText(summary);
  layout.text.setFont(font);
  QTextOption wrapping;
  wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.text.setTextOption(wrapping);
  layout.text.beginLayout();
  double y = 0;
  int lines = 0;
  for (QTextLine line = layout.text.createLine(); line.isValid(); line = layout.text.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    // Leaving the loop here keeps a long summary from making the row higher than two lines.
    if (++lines == 2) {
      // The rest of the text goes on the second line, elided.
      layout.lastLine = QFontMetricsF(font).elidedText(summary.mid(line.textStart()), Qt::ElideRight, width);
      layout.lastLineY = y;
      y += line.height();
      break;
    }
    y += line.height();
  }
  layout.text.endLayout();
  // Two lines of 14 give 2 + 28 + 2 = 32.
  layout.height = 2 + std::max(y, QFontMetricsF(font).height()) + 2;
}

// The offset from the row's left edge to the summary: margin, time column, gap, symbol and 4 more.
// sizeHint() and paintEvidence() both use it, so they wrap the summary at the same width.
double evidenceTextLeft() {
  return Delegate::marginWidth + Delegate::timeColumnWidth + Delegate::columnSpacing +
         DezuzaSymbols::sideFor(textStyle(TextStyle::caption)) + 4;
}

// Time, symbol and first line of the summary all hang on one baseline, taken from the summary's
// font, although the time has a different one.
void paintEvidence(QPainter& painter, const QRectF& row, const Entry& entry) {
  EvidenceLayout layout;
  const double left = row.left() + evidenceTextLeft();
  layOutEvidence(layout, entry, row.right() - Delegate::trailingPadding - Delegate::trailingSpace - left);
  const QFont font = rowFont(TextStyle::caption, std::nullopt, true);
  const double top = row.top() + 2;
  const double baseline = top + QFontMetricsF(font).ascent();

  const QFont timeFont = rowFont(TextStyle::caption2);
  const QString time = rowText(Texts::timeColumn(entry.evidenceStart));
  painter.setFont(timeFont);
  painter.setPen(color(ThemeColor::tertiaryLabel));
  painter.drawText(QPointF(row.left() + Delegate::marginWidth + Delegate::timeColumnWidth -
                               QFontMetricsF(timeFont).horizontalAdvance(time),
                           baseline),
                   time);

  const double side = DezuzaSymbols::sideFor(textStyle(TextStyle::caption));
  const double iconLeft = row.left() + Delegate::marginWidth + Delegate::timeColumnWidth + Delegate::columnSpacing;
  // The symbol's bottom edge lies 1 below the baseline, whatever its size.
  DezuzaSymbols::paint(painter, QRectF(iconLeft, baseline - side + 1, side, side),
                       SymbolName("exclamationmark.triangle"), DezuzaTheme::warning());

  painter.setPen(color(ThemeColor::secondaryLabel));
  painter.setFont(font);
  // Drawing the layout as a whole would show the second line as it was wrapped, without the
  // ellipsis. With two lines the first is therefore drawn from the layout and the second from the
  // elided string, at the baseline the layout would have given it.
  if (layout.lastLine.isEmpty()) {
    layout.text.draw(&painter, QPointF(left, top));
  } else {
    layout.text.lineAt(0).draw(&painter, QPointF(left, top));
    painter.drawText(QPointF(left, top + layout.lastLineY + QFontMetricsF(font).ascent()), layout.lastLine);
  }
}

// Region headers: 6 above, then the label row padded 8 above and 5 below.
constexpr double headerSpaceAbove = 6;

// The badge has 2 above and below its text, hence the 4. With a badge font 13 high and a label
// font 15 high the larger is 17, and the header is 6 + 8 + 17 + 5 = 36.
double headerHeight() {
  const double badge = QFontMetricsF(rowFont(TextStyle::caption2, FontWeight::bold)).height() + 4;
  const double label = QFontMetricsF(rowFont(TextStyle::caption, FontWeight::semibold)).height();
  return headerSpaceAbove + 8 + std::max(badge, label) + 5;
}

// The badge is placed from the left, the trailing word from the right, and the title with its
// times goes between them. Fonts of different sizes are centred on one middle line, each by its
// own ascent and height.
void paintRegionHeader(QPainter& painter, const QRectF& row, const DezuzaTranscriptRegionMark& mark) {
  const QRectF label(row.left(), row.top() + headerSpaceAbove, row.width(), row.height() - headerSpaceAbove);
  painter.fillRect(QRectF(label.left(), label.top(), label.width(), 1), color(ThemeColor::secondaryLabel, 0.18));
  // The 13 is the padding of 8 above and 5 below, so this is the middle of the band between them.
  // In a header 36 high the label part is 30, and the middle lies 8 + 8.5 = 16.5 below its top.
  const double middle = label.top() + 8 + (label.height() - 13) / 2;
  const QColor regionColor = DezuzaTheme::color(Texts::regionColor(mark));

  // The badge.
  const QFont badgeFont = rowFont(TextStyle::caption2, FontWeight::bold);
  const QFontMetricsF badgeMetrics(badgeFont);
  const QString badge = rowText(Texts::regionBadge(mark));
  // 2 more than the text above and below, 6 at each side; half the height as corner radius gives
  // round ends.
  const QRectF capsule(label.left() + Delegate::marginWidth, middle - badgeMetrics.height() / 2 - 2,
                       badgeMetrics.horizontalAdvance(badge) + 12, badgeMetrics.height() + 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(regionColor);
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  painter.setFont(badgeFont);
  painter.setPen(mark.isSelected ? color(ThemeColor::white) : color(ThemeColor::primaryLabel));
  painter.drawText(capsule, Qt::AlignCenter, badge);

  // The trailing word, then the times, then the title in what is left.
  const double right = label.right() - Delegate::trailingPadding;
  const QFont trailingFont =
      mark.isSelected ? rowFont(TextStyle::caption2, FontWeight::medium) : rowFont(TextStyle::caption2);
  const QFontMetricsF trailingMetrics(trailingFont);
  const QString trailing = rowText(Texts::regionTrailing(mark));
  double trailingLeft = right - trailingMetrics.horizontalAdvance(trailing);
  const QColor tertiary = color(ThemeColor::tertiaryLabel);
  // A region that is not selected has an arrow at the right edge, and the word moves left to make
  // room. With the edge at 400, a word 40 wide and an arrow of 8, the word starts at 400 - 40 - 10
  // = 350 and ends 2 before the arrow.
  if (!mark.isSelected) {
    const double side = DezuzaSymbols::sideFor(textStyle(TextStyle::caption2)) * 0.8;
    DezuzaSymbols::paint(painter, QRectF(right - side, middle - side / 2, side, side), SymbolName("chevron.right"),
                         tertiary);
    trailingLeft -= side + 2;
  }
  painter.setFont(trailingFont);
  painter.setPen(mark.isSelected ? color(ThemeColor::accent) : tertiary);
  painter.drawText(QPointF(trailingLeft, middle + trailingMetrics.ascent() - trailingMetrics.height() / 2), trailing);

  const QFont timesFont = rowFont(TextStyle::caption2);
  const QFontMetricsF timesMetrics(timesFont);
  const QString times = rowText(Texts::regionTimes(mark));
  const double titleLeft = capsule.right() + 8;
  const QFont titleFont = rowFont(TextStyle::caption, FontWeight::semibold, mark.labelIsPlaceholder);
  const QFontMetricsF titleMetrics(titleFont);
  // The times keep their full width and the title is cut instead. With the title starting at 60,
  // the trailing word at 350 and times 70 wide, the title gets 350 - 4 - 70 - 8 - 60 = 208. A
  // narrow row would make this negative, so it stops at 0.
  const double titleRoom = std::max(0.0, trailingLeft - 4 - timesMetrics.horizontalAdvance(times) - 8 - titleLeft);
  const QString title = titleMetrics.elidedText(rowText(mark.label), Qt::ElideRight, titleRoom);
  painter.setFont(titleFont);
  painter.setPen(mark.labelIsPlaceholder ? color(ThemeColor::secondaryLabel) : color(ThemeColor::primaryLabel));
  painter.drawText(QPointF(titleLeft, middle + titleMetrics.ascent() - titleMetrics.height() / 2), title);
  painter.setFont(timesFont);
  painter.setPen(tertiary);
  // Placed after the title as drawn, not after the room it could have had, so the times follow a
  // short title closely.
  painter.drawText(QPointF(titleLeft + titleMetrics.horizontalAdvance(title) + 8,
                           middle + timesMetrics.ascent() - timesMetrics.height() / 2),
                   times);
}

// The 6 and the 2 are the gaps above and below the text. Both markers need the same sum, since
// paintOpenClipEdge() swaps the two for the end marker.
double edgeMarkerHeight() { return 6 + QFontMetricsF(rowFont(TextStyle::caption2, FontWeight::medium)).height() + 2; }

// Draws the edge's label, its time and a thin line that fills the rest of the row. The larger gap
// of 6 is above a start marker and below an end marker.
void paintOpenClipEdge(QPainter& painter, const QRectF& row, bool isStart, DezuzaTranscriptPaneState& state) {
  const QFont labelFont = rowFont(TextStyle::caption2, FontWeight::medium);
  const QFont timeFont = rowFont(TextStyle::caption2);
  const QFontMetricsF metrics(labelFont);
  const double top = row.top() + (isStart ? 6 : 2);
  const double baseline = top + metrics.ascent();
  const QString label = rowText(Texts::openClipEdgeLabel(state.openClipName(), isStart));
  const QString time = rowText(Texts::openClipEdgeTime(state.inputs().inclusion, isStart));
  double x = row.left() + Delegate::marginWidth;
  painter.setPen(color(ThemeColor::accent));
  painter.setFont(labelFont);
  painter.drawText(QPointF(x, baseline), label);
  x += metrics.horizontalAdvance(label) + 6;
  painter.setFont(timeFont);
  painter.drawText(QPointF(x, baseline), time);
  x += QFontMetricsF(timeFont).horizontalAdvance(time) + 6;
  const double right = row.right() - Delegate::trailingPadding;
  // The line is left out when label and time already reach the right padding, as its width would
  // be zero or negative.
  if (x < right) painter.fillRect(QRectF(x, top + metrics.height() / 2, right - x, 1), color(ThemeColor::accent, 0.5));
}

}  // namespace

// The view becomes the parent and deletes the delegate. State and model are held by reference and
// must live as long as it is used.
DezuzaTranscriptRowDelegate::DezuzaTranscriptRowDelegate(DezuzaTranscriptPaneState& state,
                                                         DezuzaTranscriptListModel& model, QListView& view)
    : QStyledItemDelegate(&view), state_(state), model_(model), view_(view) {}

// A viewport narrower than 200, for example before it has been laid out, is measured as 200, which
// avoids very tall rows of broken words.
int DezuzaTranscriptRowDelegate::rowWidth() const { return std::max(view_.viewport()->width(), 200); }

// Ignores the style option and measures for the viewport's present width, so the result holds
// until that width changes.
QSize DezuzaTranscriptRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  const Entry& entry = model_.entry(index.row());
  const int width = rowWidth();
  double height = 0;
  switch (entry.kind) {
    case Entry::Kind::linePiece: {
      LineLayout layout;
      // The empty decoration is deliberate in effect: highlights and selection do not alter the
      // height, so a row need not be measured again when the playing word or the search moves on.
      layOutLine(layout, entry, state_.inputs().inclusion, {}, width);
      height = layout.height;
      break;
    }
    case Entry::Kind::evidence: {
      EvidenceLayout layout;
      layOutEvidence(layout, entry, width - evidenceTextLeft() - trailingPadding - trailingSpace);
      height = layout.height;
      break;
    }
    case Entry::Kind::regionHeader: height = headerHeight(); break;
    case Entry::Kind::openClipStart:
    case Entry::Kind::openClipEnd: height = edgeMarkerHeight(); break;
  }
  // Rounded up, since rounding 25.2 down to 25 would cut off part of the last line.
  return {width, static_cast<int>(std::ceil(height))};
}

// The base class is not called, so the view's own selection and focus drawing does not appear; the
// outline of a selected line comes from the state's decoration.
void DezuzaTranscriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  const Entry& entry = model_.entry(index.row());
  // The view uses one painter for many rows, so fonts, pens and brushes set here must not carry
  // over to the next.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF row(option.rect);
  switch (entry.kind) {
    case Entry::Kind::linePiece: paintLine(*painter, row, entry, state_); break;
    case Entry::Kind::evidence: paintEvidence(*painter, row, entry); break;
    // The mark is dereferenced unchecked: an entry of this kind must have one, as a line piece
    // must have its part.
    case Entry::Kind::regionHeader: paintRegionHeader(*painter, row, *entry.mark); break;
    case Entry::Kind::openClipStart:
    case Entry::Kind::openClipEnd:
      paintOpenClipEdge(*painter, row, entry.kind == Entry::Kind::openClipStart, state_);
      break;
  }
  painter->restore();
}

}  // namespace dedava::dezuza
