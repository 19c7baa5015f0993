// Failures of a run and the failure log beside the session library.
#include "session/model.h"

#include "appmodel/error_description.h"
#include "foundation/core_log.h"
#include "look/dezuza_branding.h"
#include "project/project_package.h"

namespace dedava::dezuza {

namespace {

// The session's name for a message: the given name, else the package's name
// without its extension.
std::string sessionName(const DezuzaFlow& runFlow, std::filesystem::path location) {
  if (runFlow.resumedSessionName) return *runFlow.resumedSessionName;
  // A path ending in a separator has no filename: "/lib/Trip.ext/" is first cut to
  // "/lib/Trip.ext", whose stem is "Trip".
  if (!location.has_filename()) location = location.parent_path();
  return location.stem().string();
}

}  // namespace

// Puts the flow into the failed phase, stops its tasks and logs the failure. Calls for a flow that
// is no longer open, or from a caller already asked to stop, do nothing. An empty stop token, as
// surfaceFailedSessionSave passes, never reports a stop.
void DezuzaModel::fail(DezuzaFlow& runFlow, DezuzaFailure::Stage stage, std::string message, std::stop_token caller) {
  using Stage = DezuzaFailure::Stage;
  if (flow.get().get() != &runFlow || caller.stop_requested()) return;
  // A vanished folder is the final word: later failures, often its consequences, don't replace
  // that message.
  if (const auto& shown = runFlow.failure.get(); shown && shown->stage == Stage::sessionGone) return;

  const auto& packageURL = runFlow.packageURL.get();
  // Whatever stage was reported, a missing folder is taken as the real cause and replaces both
  // stage and message. The open package is checked first, then the one being resumed, which has
  // its own text because it never opened.
  if (stage != Stage::sessionGone) {
    const auto location = packageURL ? packageURL : runFlow.resumedPackageURL;
    if (location && !DedavaProjectPackage::folderIsPresent(*location)) {
      stage = Stage::sessionGone;
      message = packageURL
                    ? sessionFolderWentMessage
                    : sessionName(runFlow, *location) + " can't be opened: its folder was moved or deleted outside " +
                          std::string(DezuzaBranding::productName) + ". Click Back to Library.";
    }
  }
  // A finished session can recover if its folder returns. Its status text has to be kept before
  // statusDetail is overwritten below; settleIfSessionFolderCameBack puts it back and lifts only
  // failures that have it.
  if (stage == Stage::sessionGone && packageURL && runFlow.phase() == DezuzaFlow::Phase::complete) {
    runFlow.settledStatusBeforeFolderWent.set(runFlow.statusDetail.get());
    message = settledSessionFolderWentMessage;
  }

  runFlow.failure.set(DezuzaFailure(stage, message));
  runFlow.setPhase(DezuzaFlow::Phase::failed);
  runFlow.statusDetail.set(message);
  if (progressTask) progressTask->cancel();
  if (clippingWorkerTask) clippingWorkerTask->cancel();

  if (!configuration_.failureLog) return;
  const DezuzaFailureLog& log = *configuration_.failureLog;
  try {
    log.append(stage, packageURL, message, buildIdentity(), now());
  } catch (...) {
    // A log that can't be written becomes a note on the flow and doesn't hide the failure already
    // shown.
    runFlow.appendProblemNoteOnce("failure log not written (" + log.url.string() +
                                  "): " + errorDescription(std::current_exception()));
  }
}

// Picks where a failed save is shown. Unsaved edits come first and leave the phase alone; without
// a flow the library shows the message. A finished flow, or one whose work has stopped, is failed,
// while one still running keeps running and gets a navigation error and a note.
void DezuzaModel::surfaceFailedSessionSave(const std::string& message, bool workStopped) {
  if (hasUnsavedEdits()) {
    navigationError.set(message);
    return;
  }
  const std::shared_ptr<DezuzaFlow> current = flow.get();
  if (!current) {
    libraryProblem.set(message);
    return;
  }
  switch (current->phase()) {
    case DezuzaFlow::Phase::failed:
      // The first failure stays on show; this one is only added as a note.
      current->appendProblemNoteOnce(message);
      CoreLog::error("Dezuza quit flush failed (flow already failed): " + message);
      return;
    case DezuzaFlow::Phase::complete: fail(*current, DezuzaFailure::Stage::persistence, message, {}); return;
    default: break;
  }
  if (workStopped) {
    fail(*current, DezuzaFailure::Stage::persistence, message, {});
    return;
  }
  navigationError.set(message);
  current->appendProblemNoteOnce(message);
  CoreLog::error("Dezuza quit flush failed (flow still running): " + message);
}

// Goes to the core log first, so the message is kept even when no failure log is configured or
// writing it throws. With no open session the entry has no package path.
void DezuzaModel::recordUnsavedAtExit(const std::string& message) {
  CoreLog::error(message);
  if (!configuration_.failureLog) return;
  const DezuzaFailureLog& log = *configuration_.failureLog;
  std::optional<std::filesystem::path> package;
  if (const auto current = flow.get()) package = current->packageURL.get();
  try {
    log.append(DezuzaFailure::Stage::persistence, package, message, buildIdentity(), now());
  } catch (...) {
    CoreLog::error("The failure log could not be written (" + log.url.string() +
                   "): " + errorDescription(std::current_exception()));
  }
}

}  // namespace dedava::dezuza
