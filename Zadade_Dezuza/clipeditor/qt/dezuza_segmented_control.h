// A row of segments of which exactly one is chosen: checkable buttons in an
// exclusive group, the whole row named for assistive tools by its (hidden)
// title. Choosing a segment emits chosen(index); setChosen() shows a choice
// without emitting.
#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace dedava::dezuza {

class DezuzaSegmentedControl : public QWidget {
  Q_OBJECT
 public:
  DezuzaSegmentedControl(const QString& title, const QStringList& segments, QWidget* parent = nullptr);

  int chosenIndex() const;
  void setChosen(int index);
  QAbstractButton* segment(int index) const;

 signals:
  void chosen(int index);

 private:
  QButtonGroup* group_;
};

}  // namespace dedava::dezuza
