#include "clipeditor/qt/dezuza_segmented_control.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

namespace dedava {

DezuzaSegmentedControl::DezuzaSegmentedControl(const QString& title, const QStringList& segments, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  setAccessibleName(title);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_->setExclusive(true);
  for (int index = 0; index < segments.size(); ++index) {
    auto* button = new QToolButton(this);
    button->setText(segments[index]);
    button->setAccessibleName(segments[index]);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    group_->addButton(button, index);
    row->addWidget(button);
  }
  connect(group_, &QButtonGroup::idClicked, this, &DezuzaSegmentedControl::chosen);
}

int DezuzaSegmentedControl::chosenIndex() const { return group_->checkedId(); }

void DezuzaSegmentedControl::setChosen(int index) {
  const QSignalBlocker blocker(group_);
  if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

QAbstractButton* DezuzaSegmentedControl::segment(int index) const { return group_->button(index); }

}  // namespace dedava
