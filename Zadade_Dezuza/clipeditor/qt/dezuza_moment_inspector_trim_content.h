// The content of the precise-timing popover: the header with "Done"
// ("dezuza.timing.done", focused when shown), the note, the step menu, one
// box per clip edge (cue button, time field, Earlier, Later, Use current
// position), the length row with "Restore original"
// ("dezuza.inspector.resetTrim"), the red export note, and the keyboard
// shortcuts, collapsed. Each opening (a show) starts again from a 0.1 s
// step with the shortcuts collapsed and the time fields showing the edges. It draws DezuzaMomentInspectorTrimModel
// and forwards every press; the caller applies the changes and calls
// setInputs() with the new trim.
#pragma once

#include "clipeditor/dezuza_moment_inspector_trim_model.h"

#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace dedava::dezuza {

class DezuzaPreciseTimeField;

class DezuzaMomentInspectorTrimContent : public QWidget {
  Q_OBJECT
 public:
  using Inputs = DezuzaMomentInspectorTrimModel::Inputs;
  using Actions = DezuzaMomentInspectorTrimModel::Actions;

  // `commitExecutor` (the UI executor) runs the time fields' deferred commits.
  DezuzaMomentInspectorTrimContent(Inputs inputs, Actions actions, Executor& commitExecutor, QWidget* parent = nullptr);
  ~DezuzaMomentInspectorTrimContent() override;

  void setInputs(Inputs inputs);
  const DezuzaMomentInspectorTrimModel& model() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct EdgeWidgets;
  using Edge = DezuzaMomentInspectorTrimModel::Edge;

  QWidget* makeEdgeBox(Edge edge, Executor& commitExecutor);
  void refresh();

  DezuzaMomentInspectorTrimModel model_;
  std::array<std::unique_ptr<EdgeWidgets>, 2> edges_;
  QWidget* done_;
  QComboBox* stepMenu_;
  QLabel* length_;
  QWidget* restore_;
  QLabel* exportNote_;
  QToolButton* shortcutsToggle_;
  QWidget* shortcuts_;
  QVBoxLayout* shortcutRows_;
  std::vector<DezuzaMomentInspectorTrimModel::ShortcutRow> shownShortcuts_;
};

}  // namespace dedava::dezuza
