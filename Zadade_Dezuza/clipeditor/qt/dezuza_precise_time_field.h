// The time field of one clip edge: a line edit titled after the edge
// ("Clip starts at time"), and under it the red refusal while there is one
// for the current range. Typing, Return and focus loss go to
// DezuzaPreciseTimeFieldModel, which commits accepted times.
#pragma once

#include "clipeditor/dezuza_precise_time_field_model.h"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;

namespace dedava::dezuza {

class DezuzaPreciseTimeField : public QWidget {
  Q_OBJECT
 public:
  // `commitExecutor` (the UI executor) runs the commit Return defers.
  DezuzaPreciseTimeField(std::string label, double value, DezuzaTimeRange validRange,
                         std::function<void(double)> onCommit, Executor& commitExecutor, QWidget* parent = nullptr);

  // The edge moved or its range changed.
  void setInputs(double value, DezuzaTimeRange validRange);
  // The field appears again (its popover opens): it shows its value, with no refusal.
  void appear();

  QLineEdit* lineEdit() const { return edit_; }
  const DezuzaPreciseTimeFieldModel& model() const { return model_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  DezuzaPreciseTimeFieldModel model_;
  QLineEdit* edit_;
  QLabel* refusal_;
};

}  // namespace dedava::dezuza
