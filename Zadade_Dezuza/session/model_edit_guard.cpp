// The unsaved-edit guard: an edit whose save failed is tried once more before
// anything would discard it, and the detail pane is not handed to another
// clip's editor meanwhile.
#include "session/model.h"

#include "project/project_package.h"

namespace dedava::dezuza {

bool DezuzaModel::packageFolderWent(const DezuzaFlow& runFlow) {
  const auto& packageURL = runFlow.packageURL.get();
  return packageURL && !DedavaProjectPackage::folderIsPresent(*packageURL);
}

bool DezuzaModel::hasUnsavedEdits() const {
  const auto& editor = activeMomentEditor.get();
  return editor && editor->saveFailed();
}

bool DezuzaModel::savePendingEditsIfNeeded() {
  if (!hasUnsavedEdits()) return true;
  const std::shared_ptr<DezuzaFlow> current = flow.get();
  // The folder went and the run already says so: nothing can be saved, the edit is given up.
  if (current && current->failure.get() && current->failure.get()->stage == DezuzaFailure::Stage::sessionGone &&
      packageFolderWent(*current)) {
    return true;
  }
  if (const auto editor = activeMomentEditor.get(); editor->isReady()) editor->persistCurrentRevision();
  if (hasUnsavedEdits() && current && packageFolderWent(*current)) {
    fail(*current, DezuzaFailure::Stage::sessionGone, sessionFolderWentMessage, {});
  }
  return !hasUnsavedEdits();
}

bool DezuzaModel::savePendingEditsBeforeLeaving() {
  if (savePendingEditsIfNeeded()) return true;
  if (const auto& current = flow.get(); current && packageFolderWent(*current)) return false;
  const auto reason = activeMomentEditor.get() ? activeMomentEditor.get()->exportBlockedReason() : std::nullopt;
  navigationError.set(reason.value_or("The latest clip edit is not saved yet.") +
                      " This recording stays open so the edit isn't lost. Fix the storage problem, choose Retry "
                      "Save, then try again.");
  return false;
}

bool DezuzaModel::adoptMomentEditor(std::shared_ptr<DezuzaMomentEditing> editor) {
  if (hasUnsavedEdits() && activeMomentEditor.get()->momentID() != editor->momentID()) return false;
  std::weak_ptr<DezuzaModel> weak = weak_from_this();
  editor->setPersistedCallback([before = editor->persistedCallback(), weak](const DezuzaMomentEdit& saved) {
    if (before) before(saved);
    if (const auto model = weak.lock()) model->settleIfSessionFolderCameBack();
  });
  activeMomentEditor.set(std::move(editor));
  return true;
}

}  // namespace dedava::dezuza
