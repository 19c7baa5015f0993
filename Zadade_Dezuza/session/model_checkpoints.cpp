// Saving the project record while a run works, and the last save at quit.
#include "session/model.h"

#include "appmodel/error_description.h"
#include "project/project_package.h"

namespace dedava::dezuza {

namespace {

// A quit flush that cannot go ahead: fails with the reason as its description.
class UnsavedEditAtQuit : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Task<void> failWith(std::string message) {
  throw UnsavedEditAtQuit(message);
  co_return;
}

}  // namespace

Task<bool> DezuzaModel::persistManifestCheckpoint(std::shared_ptr<DezuzaFlow> runFlow) {
  const TaskContext& context = co_await currentContext();
  const auto& projectID = runFlow->projectID.get();
  if (!projectID) {
    fail(*runFlow, DezuzaFailure::Stage::persistence, std::string(projectDisappearedText), context.stopToken);
    co_return false;
  }
  // The model may go while the write runs: it is held weakly across the wait.
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const std::shared_ptr<AppModel> appModel = appModel_;
  std::exception_ptr failure;
  try {
    co_await appModel->persistAttachedProjectPackage(*projectID, false, false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  if (const auto model = weak.lock()) {
    model->fail(*runFlow, DezuzaFailure::Stage::persistence,
                "Saving the session file failed: " + errorDescription(failure) +
                    " Results so far are still on screen — Retry saves again and continues.",
                context.stopToken);
  }
  co_return false;
}

std::optional<Job<void>> DezuzaModel::prepareQuitFlush() {
  const std::shared_ptr<DezuzaFlow> current = flow.get();
  if (current && packageFolderWent(*current)) return std::nullopt;
  if (savePendingEditsIfNeeded()) {
    if (!current || !current->generatedWorkIsAuthorized || !current->projectID.get()) return std::nullopt;
    return appModel_->prepareQuitManifestFlush(*current->projectID.get());
  }
  const auto& editor = activeMomentEditor.get();
  const auto reason = editor ? editor->exportBlockedReason() : std::nullopt;
  return spawn(mainExecutor(), failWith(reason.value_or(std::string(unsavedEditAtQuitText))));
}

}  // namespace dedava::dezuza
