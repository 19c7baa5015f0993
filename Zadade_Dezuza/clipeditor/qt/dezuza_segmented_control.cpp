/*
 * Puts custom-painted checkable buttons side by side in an exclusive QButtonGroup, which holds the
 * choice. Button ids equal segment indexes, so the group's answers and signals need no
 * translation. A click passes from the group to chosen(), while setChosen() changes the checked
 * button quietly.
 */
#include "clipeditor/qt/dezuza_segmented_control.h"

#include "look/qt/dezuza_focus_ring.h"
#include "look/qt/dezuza_theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QToolButton>

namespace dedava::dezuza {

namespace {

constexpr double cornerRadius = 6;

// One segment, drawn in the theme's colours of the moment: the chosen one
// filled with the accent and lettered white, the others on the control fill
// in the primary ink; the outer ends rounded.
class Segment : public QToolButton {
 public:
  Segment(bool first, bool last, QWidget* parent) : QToolButton(parent), first_(first), last_(last) {
    // Gives the focus ring the same corner radius as the painted shape.
    setProperty(DezuzaFocusRing::radiusProperty, cornerRadius);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // Rounded on the outer ends only: a rounded shape widened past the inner edges.
    QPainterPath shape;
    // For a first segment 100 wide the shape runs from 0 to 112, and the clip below cuts it at
    // 100: the left corners stay round and the right edge is straight. A lone segment is both
    // first and last and keeps all four corners.
    const QRectF rounded = bounds.adjusted(first_ ? 0 : -2 * cornerRadius, 0, last_ ? 0 : 2 * cornerRadius, 0);
    shape.addRoundedRect(rounded, cornerRadius, cornerRadius);
    painter.setClipRect(bounds);
    const bool chosen = isChecked();
    QColor fill =
        DezuzaTheme::color(chosen ? ColorRef{ThemeColor::accent}
                                  : ColorRef{underMouse() ? ThemeColor::controlFillHover : ThemeColor::controlFill});
    painter.fillPath(shape, fill);
    // The chosen segment draws no line on its right edge, and the last one has no neighbour to be
    // divided from.
    if (!last_ && !chosen) {
      painter.setPen(QPen(DezuzaTheme::color(ColorRef{ThemeColor::separator}), 1));
      painter.drawLine(QPointF(bounds.right() - 0.5, bounds.top() + 5),
                       QPointF(bounds.right() - 0.5, bounds.bottom() - 5));
    }
    painter.setPen(DezuzaTheme::color(!isEnabled() ? ColorRef{ThemeColor::tertiaryLabel}
                                      : chosen     ? ColorRef{ThemeColor::white}
                                                   : ColorRef{ThemeColor::primaryLabel}));
    painter.setFont(font());
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
  }

 private:
  bool first_;
  bool last_;
};

}  // namespace

DezuzaSegmentedControl::DezuzaSegmentedControl(const QString& title, const QStringList& segments, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  setAccessibleName(title);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_->setExclusive(true);
  for (int index = 0; index < segments.size(); ++index) {
    auto* button = new Segment(index == 0, index + 1 == segments.size(), this);
    button->setText(segments[index]);
    // Repaints the button when the pointer enters or leaves, which the underMouse() colour depends
    // on.
    button->setAttribute(Qt::WA_Hover);
    button->setAccessibleName(segments[index]);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    group_->addButton(button, index);
    row->addWidget(button);
  }
  // idClicked comes from user clicks, also from a click on the segment already chosen, so
  // receivers may be told the same index twice.
  connect(group_, &QButtonGroup::idClicked, this, &DezuzaSegmentedControl::chosen);
}

// Gives -1 while nothing is checked, as is the case until the first click or setChosen().
int DezuzaSegmentedControl::chosenIndex() const { return group_->checkedId(); }

void DezuzaSegmentedControl::setChosen(int index) {
  const QSignalBlocker blocker(group_);
  // An index without a segment gives a null button, and the present choice stays.
  if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

QAbstractButton* DezuzaSegmentedControl::segment(int index) const { return group_->button(index); }

}  // namespace dedava::dezuza
