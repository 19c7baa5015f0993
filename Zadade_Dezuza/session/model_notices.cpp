// The application's problems as the session shows them: notices for the
// banner (those of no session, and the current session's that can be
// retried), their retries tied to the run they were asked for, the run's
// problem lines, and the notes on settings that could not be saved.
#include "session/model.h"

#include "shell/dezuza_notice_rows.h"

#include <algorithm>

namespace dedava::dezuza {

// A problem tied to no project is listed in every state. One tied to a project is listed if it
// belongs to the open session and has a retry; with no session open, projectID is empty and
// matches none of these.
std::vector<ProjectProblem> DezuzaModel::appNotices() const {
  const std::shared_ptr<DezuzaFlow> current = flow.get();
  const std::optional<Uuid> projectID = current ? current->projectID.get() : std::nullopt;
  std::vector<ProjectProblem> notices;
  for (const ProjectProblem& problem : appModel_->problems.get()) {
    if (!problem.projectID || (problem.projectID == projectID && appModel_->retry(problem.id))) {
      notices.push_back(problem);
    }
  }
  return notices;
}

// Empty when no retry is registered for the problem, so a caller can tell a notice with a retry
// from one without.
std::optional<std::string> DezuzaModel::retryTitle(const ProjectProblem& problem) const {
  const auto retry = appModel_->retry(problem.id);
  if (!retry) return std::nullopt;
  return retry->title;
}

// Starts the retry for the run that is open now. A problem of a project is refused unless that
// project is the open one, and its task is filed under a random token, which lets noticeRetry
// remove its own entry even when the same problem is retried twice.
std::optional<Job<void>> DezuzaModel::retryNotice(const ProjectProblem& problem) {
  if (isLeavingSession.get() || !appModel_->retry(problem.id)) return std::nullopt;
  const std::shared_ptr<DezuzaFlow> noted = flow.get();
  if (problem.projectID && (!noted || noted->projectID.get() != problem.projectID)) return std::nullopt;
  const Uuid token = Uuid::random();
  Job<void> task = spawn(mainExecutor(), noticeRetry(weak_from_this(), problem, noted, token));
  if (problem.projectID) noticeRetryTasks[token] = task;
  return task;
}

Task<void> DezuzaModel::noticeRetry(std::weak_ptr<DezuzaModel> weak, ProjectProblem problem,
                                    std::shared_ptr<DezuzaFlow> noted, Uuid token) {
  const TaskContext& context = co_await currentContext();
  std::shared_ptr<AppModel> appModel;
  {
    const std::shared_ptr<DezuzaModel> model = weak.lock();
    if (!model) co_return;
    // Tested again because the task starts after the request. A problem of no project is not bound
    // to a run, so leaving the session does not stop its retry.
    const bool leftItsRun = problem.projectID && (model->flow.get() != noted || model->isLeavingSession.get());
    if (context.isCancelled() || leftItsRun) {
      model->noticeRetryTasks.erase(token);
      co_return;
    }
    // Held on its own, so the wait for the retry does not keep the session model alive.
    appModel = model->appModel_;
  }
  co_await appModel->retryProblem(problem.id);
  if (problem.projectID && noted) {
    // A plain pointer: nothing holds the model across the wait.
    if (DezuzaModel* const model = weak.lock().get()) {
      co_await model->finishClippingAgain(noted, model->clippingWorkerFinishes);
    }
  }
  // For a problem of no project the token was not filed, and erasing it then does nothing.
  if (const std::shared_ptr<DezuzaModel> model = weak.lock()) model->noticeRetryTasks.erase(token);
}

void DezuzaModel::dismissNotice(const ProjectProblem& problem) { appModel_->dismissProblem(problem.id); }

// Builds the whole list anew on each call. The notes appended to the run are kept apart and added
// after the application's problems, or the rebuild would lose them. Before the run has a project
// its id is empty, which matches the problems that have no project.
void DezuzaModel::rebuildProblemMessages(DezuzaFlow& runFlow) {
  const std::optional<Uuid> projectID = runFlow.projectID.get();
  std::vector<std::string> lines;
  for (const ProjectProblem& problem : appModel_->problems.get()) {
    if (problem.projectID != projectID) continue;
    lines.push_back(std::string(DezuzaNoticeRow::titleFor(problem.category)) + ": " + problem.message);
  }
  lines.insert(lines.end(), runFlow.appendedProblemNotes.begin(), runFlow.appendedProblemNotes.end());
  runFlow.problemMessages.set(std::move(lines));
}

// The note goes to the open run if there is one, otherwise to the library, and in both places it
// appears once however often saving fails.
void DezuzaModel::noteSettingsNotSaved(const std::string& note) {
  if (const std::shared_ptr<DezuzaFlow> current = flow.get()) {
    current->appendProblemNoteOnce(note);
    return;
  }
  const auto& notes = libraryNotes.get();
  if (std::find(notes.begin(), notes.end(), note) != notes.end()) return;
  libraryNotes.modify([&](std::vector<std::string>& shown) { shown.push_back(note); });
}

// Taken from both places, because a note made in the library may still be there after a session
// was opened. The list is modified only when it holds the note.
void DezuzaModel::takeBackSettingsNote(const std::string& note) {
  if (const std::shared_ptr<DezuzaFlow> current = flow.get()) current->takeBackProblemNote(note);
  const auto& notes = libraryNotes.get();
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) return;
  libraryNotes.modify([&](std::vector<std::string>& shown) { std::erase(shown, note); });
}

// Joins the library problem and the notes, one to a line, with the problem first. With neither,
// the result is empty and not an empty string.
std::optional<std::string> DezuzaModel::shownLibraryProblem() const {
  std::optional<std::string> shown = libraryProblem.get();
  for (const std::string& note : libraryNotes.get()) shown = shown ? *shown + "\n" + note : note;
  return shown;
}

}  // namespace dedava::dezuza
