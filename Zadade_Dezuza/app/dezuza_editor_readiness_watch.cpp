/*
 * Observes which editor is active and, on that editor, its load state and durability, passing each
 * completed change on to one callback.
 */
#include "app/dezuza_editor_readiness_watch.h"

#include "clipdetail/dezuza_moment_editor_session.h"

namespace dedava::dezuza {

DezuzaEditorReadinessWatch::DezuzaEditorReadinessWatch(DezuzaModel& model, std::function<void()> changed)
    : model_(model), changed_(std::move(changed)) {
  activeEditorWatch_ = model_.activeMomentEditor.observe([this](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    // The watches move to the new editor before the callback runs, so a change the callback causes
    // there is noticed too.
    followActiveEditor();
    if (changed_) changed_();
  });
  followActiveEditor();
}

void DezuzaEditorReadinessWatch::followActiveEditor() {
  // Resetting comes before the early return, so the old editor's watches go even when no editor
  // follows it.
  loadStateWatch_.reset();
  durabilityWatch_.reset();
  const auto editor = DezuzaMomentEditorSession::editorOf(model_.activeMomentEditor.get());
  if (!editor) return;
  const auto follow = [this](ObservedChange change) {
    if (change == ObservedChange::didChange && changed_) changed_();
  };
  loadStateWatch_ = editor->loadState.observe(follow);
  durabilityWatch_ = editor->durability.observe(follow);
}

}  // namespace dedava::dezuza
