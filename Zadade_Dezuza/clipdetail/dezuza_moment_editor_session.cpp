/*
 * Answers the session's questions about its active editor from the wrapped clip editor's current
 * states, and finds that editor again behind the general interface.
 */
#include "clipdetail/dezuza_moment_editor_session.h"

namespace dedava::dezuza {

std::shared_ptr<DezuzaMomentEditor> DezuzaMomentEditorSession::editorOf(
    const std::shared_ptr<DezuzaMomentEditing>& editing) {
  // The cast gives null both for a null pointer and for another kind of editing, so either one
  // ends in nullptr.
  const auto session = std::dynamic_pointer_cast<DezuzaMomentEditorSession>(editing);
  return session ? session->editor() : nullptr;
}

bool DezuzaMomentEditorSession::saveFailed() const {
  return editor_->durability.get().kind == DezuzaMomentEditor::Durability::Kind::saveFailed;
}

bool DezuzaMomentEditorSession::isReady() const {
  return editor_->loadState.get().kind == DezuzaMomentEditor::LoadState::Kind::ready;
}

}  // namespace dedava::dezuza
