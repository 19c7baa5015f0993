// Follows whether the session model's active clip editor is ready for editor
// commands and whether its latest edit is saved. The model hears of a new
// active editor, but not of its saved edit loading afterwards, nor of a later
// change of its load state or of a save failing or succeeding again: this
// watch calls `changed` at every change of the active editor, of its load
// state and of its durability, so that what depends on them (the Playback
// menu, the clip list and the toolbar's exports) is worked out again at once.
// Main thread only; it goes before the model.
#pragma once

#include "appmodel/observable.h"
#include "session/model.h"

#include <functional>

namespace dedava::dezuza {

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
  ObservationToken durabilityWatch_;
};

}  // namespace dedava::dezuza
