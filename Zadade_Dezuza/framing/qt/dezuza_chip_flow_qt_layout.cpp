/*
 * Sizes the layout's items and passes the sizes to the chip flow, which decides where each one
 * goes. The size queries and the placing go through the same measuring and arranging, so the
 * height given for a width belongs to the arrangement that setGeometry then makes at that width.
 * Nothing is cached: each query measures the items again.
 */
#include "framing/qt/dezuza_chip_flow_qt_layout.h"

#include "framing/dezuza_chip_flow_layout.h"

#include <cmath>

namespace dedava::dezuza {

namespace {

// Each item's size hint; one wider than the width is asked again at the width.
std::vector<FrameSize> measure(const QList<QLayoutItem*>& items, double maxWidth) {
  std::vector<FrameSize> sizes;
  for (QLayoutItem* item : items) {
    QSize hint = item->sizeHint();
    // An item that fits keeps its hint. In a width of 100, a chip hinting 140 by 20 is measured as
    // 100 by 20, or as high as it asks to be at 100 if its height depends on its width.
    if (hint.width() > maxWidth) {
      const int width = static_cast<int>(maxWidth);
      hint = QSize(width, item->hasHeightForWidth() ? item->heightForWidth(width) : hint.height());
    }
    sizes.push_back({static_cast<double>(hint.width()), static_cast<double>(hint.height())});
  }
  return sizes;
}

}  // namespace

DezuzaChipFlowQtLayout::DezuzaChipFlowQtLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  // Neither the measuring nor the placing subtracts margins, so they are kept at zero.
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt(0) gives null once the list is empty, which ends the loop.
DezuzaChipFlowQtLayout::~DezuzaChipFlowQtLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void DezuzaChipFlowQtLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* DezuzaChipFlowQtLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// The caller owns the item it gets. An index out of range gives null and leaves the list as it
// was.
QLayoutItem* DezuzaChipFlowQtLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize DezuzaChipFlowQtLayout::arrangedSize(double maxWidth) const {
  const auto arranged = DezuzaChipFlowLayout::arrange(measure(items_, maxWidth), maxWidth, spacing_);
  // Rounded up so that a fraction never cuts the last row or chip: 40.2 becomes 41.
  return QSize(static_cast<int>(std::ceil(arranged.size.width)), static_cast<int>(std::ceil(arranged.size.height)));
}

int DezuzaChipFlowQtLayout::heightForWidth(int width) const { return arrangedSize(width).height(); }

QSize DezuzaChipFlowQtLayout::sizeHint() const { return arrangedSize(DezuzaChipFlowLayout::maxWidth(std::nullopt)); }

// The width is left at 0 so that a parent may narrow the layout freely; minimum heights of 18 and
// 22 give 0 by 22.
QSize DezuzaChipFlowQtLayout::minimumSize() const {
  QSize least;
  for (QLayoutItem* item : items_) least = least.expandedTo(QSize(0, item->minimumSize().height()));
  return least;
}

void DezuzaChipFlowQtLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const double maxWidth = rect.width();
  const auto arranged = DezuzaChipFlowLayout::arrange(measure(items_, maxWidth), maxWidth, spacing_);
  for (int i = 0; i < items_.size(); ++i) {
    const FrameRect& frame = arranged.frames[static_cast<std::size_t>(i)];
    // The frames count from the layout's own corner, so the rectangle's corner is added: with left
    // at 10, a frame at 45.5 lands at 55.
    items_[i]->setGeometry(QRect(rect.left() + static_cast<int>(frame.minX()),
                                 rect.top() + static_cast<int>(frame.minY()), static_cast<int>(frame.width()),
                                 static_cast<int>(frame.height())));
  }
}

}  // namespace dedava::dezuza
