/*
 * Works out the row heights in rowHeights, which collects the limits, priority and ideal height of
 * the shown rows and leaves the sharing to DezuzaEditorColumnAllocation; setGeometry then places
 * the rows from the result. sizeHint takes the same path without an offered height. Both sides go
 * through shownRows, which keeps heights and rows at matching indexes. A changed priority or
 * overlap invalidates the layout, so that Qt lays it out again.
 */
#include "clipdetail/qt/dezuza_editor_column_layout.h"

#include "clipdetail/dezuza_editor_column_allocation.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava::dezuza {

namespace {

// A widget's height for a width, when it has one, else its hint.
double idealHeight(const QLayoutItem& item, int width) {
  // Before the first setGeometry the width is 0, and the size hint stands in.
  if (item.hasHeightForWidth() && width > 0) return item.heightForWidth(width);
  return item.sizeHint().height();
}

double maximumHeight(const QLayoutItem& item) {
  const int maximum = item.maximumSize().height();
  // QWIDGETSIZE_MAX is Qt's mark for no maximum; as infinity it stays unlimited after an overlap
  // is subtracted.
  return maximum >= QWIDGETSIZE_MAX ? std::numeric_limits<double>::infinity() : maximum;
}

}  // namespace

DezuzaEditorColumnLayout::DezuzaEditorColumnLayout(double spacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

DezuzaEditorColumnLayout::~DezuzaEditorColumnLayout() {
  // The layout owns its items but not the widgets in them, which belong to their parent widget.
  for (Row& row : rows_) delete row.item;
}

void DezuzaEditorColumnLayout::addRow(QWidget* widget, double priority, int topOverlap) {
  addChildWidget(widget);
  rows_.push_back({new QWidgetItem(widget), priority, topOverlap});
  invalidate();
}

void DezuzaEditorColumnLayout::setRowPriority(QWidget* widget, double priority) {
  for (Row& row : rows_) {
    // Only a real change invalidates, so a caller may set the same value on every refresh.
    if (row.item->widget() == widget && row.priority != priority) {
      row.priority = priority;
      invalidate();
    }
  }
}

void DezuzaEditorColumnLayout::setRowTopOverlap(QWidget* widget, int topOverlap) {
  for (Row& row : rows_) {
    if (row.item->widget() == widget && row.topOverlap != topOverlap) {
      row.topOverlap = topOverlap;
      invalidate();
    }
  }
}

std::vector<double> DezuzaEditorColumnLayout::allocate(const std::vector<double>& minimums,
                                                       const std::vector<double>& maxima,
                                                       const std::vector<double>& priorities, double available) {
  return DezuzaEditorColumnAllocation::allocate(minimums, maxima, priorities, available);
}

std::vector<double> DezuzaEditorColumnLayout::rowHeights(std::optional<double> available) const {
  const int width = geometry().width();
  std::vector<DezuzaEditorColumnAllocation::RowProbe> probes;
  std::vector<double> ideals;
  for (const Row& row : shownRows()) {
    // An overlapping row reports its height less the overlap.
    const double overlap = row.topOverlap;
    // With a minimum of 50 and an overlap of 10 the row reports 40, and setGeometry adds the 10
    // back. An overlap larger than the height reports 0, not a negative height.
    probes.push_back({std::max(0.0, row.item->minimumSize().height() - overlap),
                      std::max(0.0, maximumHeight(*row.item) - overlap), row.priority});
    ideals.push_back(std::max(0.0, idealHeight(*row.item, width) - overlap));
  }
  return DezuzaEditorColumnAllocation::heights(probes, ideals, available, spacing_);
}

void DezuzaEditorColumnLayout::addItem(QLayoutItem* item) { rows_.push_back({item, 0, 0}); }

int DezuzaEditorColumnLayout::count() const { return static_cast<int>(rows_.size()); }

QLayoutItem* DezuzaEditorColumnLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? rows_[static_cast<std::size_t>(index)].item : nullptr;
}

QLayoutItem* DezuzaEditorColumnLayout::takeAt(int index) {
  // Null past the end stops the usual takeAt(0) loop. A taken item belongs to the caller, as the
  // destructor no longer sees it.
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = rows_[static_cast<std::size_t>(index)].item;
  rows_.erase(rows_.begin() + index);
  invalidate();
  return item;
}

std::vector<DezuzaEditorColumnLayout::Row> DezuzaEditorColumnLayout::shownRows() const {
  std::vector<Row> shown;
  for (const Row& row : rows_) {
    // A widget item counts as empty while its widget is hidden, unless the widget's size policy
    // retains its size.
    if (!row.item->isEmpty()) shown.push_back(row);
  }
  return shown;
}

QSize DezuzaEditorColumnLayout::sizeHint() const {
  int width = 0;
  for (const Row& row : shownRows()) width = std::max(width, row.item->sizeHint().width());
  // Rounded up below, so a fractional height is not cut: 300.4 asks for 301.
  const double height = DezuzaEditorColumnAllocation::columnHeight(rowHeights(std::nullopt), spacing_);
  const QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right(),
          static_cast<int>(std::ceil(height)) + margins.top() + margins.bottom()};
}

QSize DezuzaEditorColumnLayout::minimumSize() const {
  // The column never squeezes a row below its minimum; when the pane is
  // shorter it runs past its bottom instead of asking for more height.
  int width = 0;
  for (const Row& row : shownRows()) width = std::max(width, row.item->minimumSize().width());
  const QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right(), margins.top() + margins.bottom()};
}

void DezuzaEditorColumnLayout::setGeometry(const QRect& rect) {
  // Must come first: it stores the rectangle whose width rowHeights reads through geometry().
  QLayout::setGeometry(rect);
  const QRect area = rect.marginsRemoved(contentsMargins());
  // Hidden rows take neither height nor a gap.
  const std::vector<Row> shown = shownRows();
  const auto heights = rowHeights(static_cast<double>(area.height()));
  double top = area.top();
  for (std::size_t index = 0; index < shown.size(); ++index) {
    const Row& row = shown[index];
    // With top at 100, a share of 60 and an overlap of 10, the widget runs from 90 to 160. The
    // next row starts from 160 plus the spacing, so the overlap never moves the rows below.
    // Rounding happens only when a rectangle is set; top keeps its fraction, and errors do not add
    // up down the column.
    const double y = top - row.topOverlap;
    const double height = heights[index] + row.topOverlap;
    row.item->setGeometry(
        QRect(area.left(), static_cast<int>(std::lround(y)), area.width(), static_cast<int>(std::lround(height))));
    top += heights[index] + spacing_;
  }
}

}  // namespace dedava::dezuza
