// Follows whether the session model's active clip editor is ready for editor
// commands. The model hears of a new active editor, but not of its saved edit
// loading afterwards (nor of a later change of its load state): this watch
// calls `changed` at every change of the active editor and of its load state,
// so that what depends on readiness (the Playback menu) is worked out again.
// Main thread only; it goes before the model.
#pragma once

#include "appmodel/observable.h"
#include "session/model.h"

#include <functional>

namespace dedava {

class DezuzaEditorReadinessWatch {
 public:
  DezuzaEditorReadinessWatch(DezuzaModel& model, std::function<void()> changed);
  DezuzaEditorReadinessWatch(const DezuzaEditorReadinessWatch&) = delete;
  DezuzaEditorReadinessWatch& operator=(const DezuzaEditorReadinessWatch&) = delete;

 private:
  void followActiveEditor();

  DezuzaModel& model_;
  std::function<void()> changed_;
  ObservationToken activeEditorWatch_;
  ObservationToken loadStateWatch_;
};

}  // namespace dedava
