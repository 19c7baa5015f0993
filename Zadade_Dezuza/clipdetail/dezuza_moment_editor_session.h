// The clip editor as the session model sees it: the edit session of the clip
// on screen, handed to DezuzaModel::adoptMomentEditor. The session keeps it
// as its active editor after the view has gone, so that a later view of the
// same clip can take the unsaved edit over (editorOf). Main thread only.
#pragma once

#include "clipeditor/dezuza_moment_editor.h"
#include "session/moment_editing.h"

#include <memory>

namespace dedava::dezuza {

class DezuzaMomentEditorSession final : public DezuzaMomentEditing {
 public:
  explicit DezuzaMomentEditorSession(std::shared_ptr<DezuzaMomentEditor> editor) : editor_(std::move(editor)) {}

  const std::shared_ptr<DezuzaMomentEditor>& editor() const { return editor_; }
  // The clip editor behind the session's active editor, if it is one of these.
  static std::shared_ptr<DezuzaMomentEditor> editorOf(const std::shared_ptr<DezuzaMomentEditing>& editing);

  Uuid momentID() const override { return editor_->momentID(); }
  bool saveFailed() const override;
  bool isReady() const override;
  std::optional<std::string> exportBlockedReason() const override { return editor_->exportBlockedReason(); }
  void persistCurrentRevision() override { editor_->persistCurrentRevision(); }
  PersistedCallback persistedCallback() const override { return editor_->onPersisted; }
  void setPersistedCallback(PersistedCallback callback) override { editor_->onPersisted = std::move(callback); }
  void detachFromWindow() override { editor_->detachFromWindow(); }

 private:
  std::shared_ptr<DezuzaMomentEditor> editor_;
};

}  // namespace dedava::dezuza
