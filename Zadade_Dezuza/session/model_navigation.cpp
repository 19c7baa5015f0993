// Navigation between the library and the open session, and leaving the
// session: stopping its work, saving its package, tearing it down and then
// opening what was asked for.
#include "session/model.h"

#include "appmodel/error_description.h"
#include "runtime/package_folder.h"
#include "session/import_filter.h"

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// Strips full stops and spaces from both ends so the text can sit inside a longer sentence:
// leaveSaveFailedMessage adds its own ". It is still open." straight after it, so "Disk full. "
// goes in as "Disk full". Stops inside the text stay, and text made of nothing but stops and
// spaces comes back empty.
std::string trimmedDescription(std::string text) {
  const auto isTrimmed = [](char c) { return c == '.' || c == ' '; };
  while (!text.empty() && isTrimmed(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isTrimmed(text[start])) ++start;
  return text.substr(start);
}

// Looks at the chosen files off the main executor, then decides on it whether they replace the
// open session. The flow the check began with is passed in, so an answer that comes back to a
// different run is dropped.
Task<void> openCheck(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> checked, Executor& background,
                     std::vector<fs::path> urls) {
  const TaskContext& context = co_await currentContext();
  struct Inspected {
    std::optional<std::string> refusal;
    DezuzaImportFilter::Selection selection;
  };
  // The task gets its own copy of the paths, because the coroutine still needs the list afterwards
  // for the destination or the message.
  auto inspect = [urls](const TaskContext&) {
    Inspected inspected{DezuzaImportFilter::refusal(urls), {}};
    if (!inspected.refusal) inspected.selection = DezuzaImportFilter::select(urls);
    return inspected;
  };
  const Inspected inspected = co_await runInBackground(background, std::move(inspect));
  const auto model = weak.lock();
  // Anything may have happened during the wait: a newer request cancels this check, the run may
  // have been replaced, or a leave may have begun. In each case the answer no longer applies and
  // nothing is shown.
  if (!model || context.isCancelled() || model->flow.get() != checked || model->isLeavingSession.get()) co_return;
  // Read after the wait, so the suffix tells the state the session is in now and not the one it
  // had when the files were picked.
  const bool settled = checked->isTerminal();
  const std::string_view suffix = settled ? DezuzaModel::staysOpenSuffix : DezuzaModel::keepsGoingSuffix;
  if (inspected.refusal) {
    model->openRefusal.set(*inspected.refusal + std::string(suffix));
    co_return;
  }
  const DezuzaImportFilter::Selection& selection = inspected.selection;
  if (!selection.media.empty()) {
    auto destination = DezuzaModel::NavigationDestination::recordings(std::move(urls));
    // The same rule as isFreeToLeave. With a run still working or an export going, the destination
    // becomes pending instead, which brings up the dialog and starts the following in
    // observeNavigationState.
    if (settled && model->exportTasks.get().empty()) {
      model->navigate(std::move(destination));
    } else {
      model->pendingNavigation.set(std::move(destination));
    }
    co_return;
  }
  model->openRefusal.set(DezuzaImportFilter::nothingToImportMessage(urls) + std::string(suffix));
}

// Waits for the cancelled work, then writes the project record into the
// package, unless the run changed, may not take generated work, lost its
// folder or has no project.
Task<void> leaveSave(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> leaving,
                     std::vector<Job<void>> cancelled) {
  // The record is written after the cancelled jobs have ended, so none of them can still be
  // changing the project while it is being saved.
  for (const Job<void>& task : cancelled) co_await DezuzaModel::endOf(task);
  std::shared_ptr<AppModel> appModel;
  Uuid projectID;
  {
    // The model is held within this block alone. The save below keeps just the application model,
    // so a long write does not keep the session model alive.
    const auto model = weak.lock();
    if (!model || model->flow.get() != leaving || !leaving->generatedWorkIsAuthorized) co_return;
    if (const auto& failure = leaving->failure.get(); failure && failure->stage == DezuzaFailure::Stage::sessionGone) {
      co_return;
    }
    if (!leaving->projectID.get()) co_return;
    projectID = *leaving->projectID.get();
    appModel = model->sharedAppModel();
  }
  co_await appModel->persistAttachedProjectPackage(projectID, false, false);
}

// Second half of the leave: waits for leaveSave, then either tears the session down and starts the
// queued recordings, or keeps the session open and says why it could not be saved.
Task<void> leaveFinish(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> leaving, Job<void> save,
                       std::vector<SourceAsset> previewed) {
  const TaskContext& context = co_await currentContext();
  std::exception_ptr failure;
  try {
    co_await save.waitToEnd();
  } catch (...) {
    failure = std::current_exception();
  }
  const auto model = weak.lock();
  if (!model || model->flow.get() != leaving) co_return;
  // Cleared before every outcome below, since start, a failure message and later navigation
  // requests must no longer find a leave under way.
  model->isLeavingSession.set(false);
  if (context.isCancelled()) {
    // Whoever ends the model's work ended the leave: nothing starts after it.
    model->recordingsAfterLeaving.set({});
    co_return;
  }
  if (!failure) {
    // Edits are saved once more because some may have been made while the package was being
    // written. The flow is torn down and cleared when this succeeds; otherwise it stays, and the
    // check for an open flow below keeps a new run from starting over it.
    if (model->savePendingEditsIfNeeded()) {
      model->tearDownCurrentFlow();
      model->flow.set(nullptr);
    }
    // Copied and cleared before start, so the queue is already empty when the new run begins.
    std::vector<fs::path> next = model->recordingsAfterLeaving.get();
    model->recordingsAfterLeaving.set({});
    if (!next.empty() && !model->flow.get()) model->start(std::move(next));
    co_return;
  }
  // The session stays open after a failed save, so the previews noted in
  // stopFlowAndReturnToLibrary are asked for again.
  if (model->neighbours().preparePreview) {
    for (const SourceAsset& recording : previewed) model->neighbours().preparePreview(recording);
  }
  // Rethrown to sort the failure by type. A missing package means there is nothing left to retry
  // the save into, so the run fails as sessionGone; any other error falls through to the message
  // below.
  try {
    std::rethrow_exception(failure);
  } catch (const DedavaPackageMissingError&) {
    model->recordingsAfterLeaving.set({});
    model->fail(*leaving, DezuzaFailure::Stage::sessionGone, DezuzaModel::sessionFolderWentMessage, context.stopToken);
    co_return;
  } catch (...) {
  }
  std::string message = DezuzaModel::leaveSaveFailedMessage(errorDescription(failure));
  if (!model->recordingsAfterLeaving.get().empty()) {
    message += DezuzaModel::droppedRecordingsSentence;
    model->recordingsAfterLeaving.set({});
  }
  model->navigationError.set(message);
  model->surfaceFailedSessionSave(message, true);
}

}  // namespace

std::string DezuzaModel::leaveSaveFailedMessage(const std::string& description) {
  return "This recording could not be saved: " + trimmedDescription(description) +
         ". It is still open. Fix the storage problem and try again.";
}

// Following starts when pendingNavigation goes from empty to set. The earlier state is noted at
// willChange, because by didChange the old value is gone. Replacing one destination with another
// starts no second follow, as the running one reads the latest value when it acts.
void DezuzaModel::observeNavigationState() {
  navigationTokens_.push_back(pendingNavigation.observe([this](ObservedChange change) {
    if (change == ObservedChange::willChange) {
      pendingWasNone_ = !pendingNavigation.get();
    } else if (pendingWasNone_ && pendingNavigation.get()) {
      followPendingNavigation();
    }
  }));
  // Both sheets report here, and the parked request checks both, so closing one while the other is
  // still up sends nothing.
  for (Observable<bool>* sheet : {&editorSheetShown, &exportAllShown}) {
    navigationTokens_.push_back(sheet->observe([this](ObservedChange change) {
      if (change == ObservedChange::didChange) requestNavigationParkedBehindSheet();
    }));
  }
}

// No open flow counts as finished, but a running export blocks leaving in either case.
bool DezuzaModel::isFreeToLeave() const {
  const auto& current = flow.get();
  return (!current || current->isTerminal()) && exportTasks.get().empty();
}

bool DezuzaModel::leaveDialogShown() const {
  return pendingNavigation.get().has_value() && !editorSheetShown.get() && !exportAllShown.get();
}

// Entry point for every wish to go elsewhere. The order of the tests matters: recordings asked for
// during a leave join its queue, then an open sheet parks the request, and only then are edits
// saved and the session examined.
void DezuzaModel::requestNavigation(NavigationDestination destination) {
  using Kind = NavigationDestination::Kind;
  if (isLeavingSession.get() && destination.kind == Kind::recordings) {
    recordingsAfterLeaving.modify(
        [&](auto& queued) { queued.insert(queued.end(), destination.urls.begin(), destination.urls.end()); });
    return;
  }
  if (flow.get() && (editorSheetShown.get() || exportAllShown.get())) {
    // Two parked sets of recordings are joined, so picking a.mov and then b.mov behind a sheet
    // opens both. Any other pair keeps the newer request.
    if (navigationBehindSheet && navigationBehindSheet->kind == Kind::recordings &&
        destination.kind == Kind::recordings) {
      navigationBehindSheet->urls.insert(navigationBehindSheet->urls.end(), destination.urls.begin(),
                                         destination.urls.end());
    } else {
      navigationBehindSheet = std::move(destination);
    }
    return;
  }
  // A request for the library made during a leave needs nothing more, since the leave already goes
  // there.
  if (isLeavingSession.get()) return;
  if (!savePendingEditsBeforeLeaving()) return;
  if (!flow.get()) {
    navigate(std::move(destination));
    return;
  }
  if (destination.kind == Kind::recordings) {
    startOpenCheck(std::move(destination.urls));
    return;
  }
  if (isFreeToLeave()) {
    navigate(NavigationDestination::library());
  } else {
    pendingNavigation.set(NavigationDestination::library());
  }
}

void DezuzaModel::startOpenCheck(std::vector<fs::path> urls) {
  // The newest choice wins: the older check sees its cancellation after its background wait and
  // ends without touching the model.
  if (openCheckTask) openCheckTask->cancel();
  openCheckTask =
      spawn(mainExecutor(), openCheck(weak_from_this(), flow.get(), appModel_->backgroundExecutor(), std::move(urls)));
}

void DezuzaModel::openRecordingPicker() {
  if (isLeavingSession.get() || !savePendingEditsBeforeLeaving()) return;
  if (!neighbours_.chooseRecordings) return;
  std::vector<fs::path> chosen = neighbours_.chooseRecordings();
  if (!chosen.empty()) requestNavigation(NavigationDestination::recordings(std::move(chosen)));
}

void DezuzaModel::confirmNavigation() {
  if (!pendingNavigation.get()) return;
  // Copied out first, because clearing the observable destroys the value. Clearing also makes
  // followPendingNavigation find nothing at its next look, so the move is not made twice.
  NavigationDestination destination = *pendingNavigation.get();
  pendingNavigation.set(std::nullopt);
  navigate(std::move(destination));
}

void DezuzaModel::requestNavigationParkedBehindSheet() {
  if (editorSheetShown.get() || exportAllShown.get() || !navigationBehindSheet) return;
  NavigationDestination parked = std::move(*navigationBehindSheet);
  navigationBehindSheet.reset();
  // Goes through requestNavigation again and not straight to navigate, since edits made in the
  // sheet still have to be saved and the run may have changed state meanwhile.
  requestNavigation(std::move(parked));
}

// Waits for the session to become free and then makes the pending move without an answer to the
// dialog. Each look drops the old observations, sets up new ones for the current flow, its phase
// and the exports, and then tests isFreeToLeave.
void DezuzaModel::followPendingNavigation() {
  followTokens_.clear();
  if (!pendingNavigation.get()) return;
  // One look per change: the first change posts the next look and disarms the rest.
  auto armed = std::make_shared<bool>(true);
  auto onChange = [armed, weak = weak_from_this(), main = &mainExecutor()](ObservedChange change) {
    if (change != ObservedChange::didChange || !*armed) return;
    *armed = false;
    // Posted and not called directly: the look clears followTokens_, which holds the very
    // observation whose callback is running.
    main->post([weak] {
      if (const auto model = weak.lock()) model->followPendingNavigation();
    });
  };
  followTokens_.push_back(flow.observe(onChange));
  if (const auto& current = flow.get()) followTokens_.push_back(current->observePhase(onChange));
  followTokens_.push_back(exportTasks.observe(onChange));
  if (!isFreeToLeave()) return;
  NavigationDestination destination = *pendingNavigation.get();
  pendingNavigation.set(std::nullopt);
  navigate(std::move(destination));
}

// With a session open, the move becomes a leave in its own task, and recordings travel with it to
// be started afterwards. Without one, recordings start at once and the library needs no step.
void DezuzaModel::navigate(NavigationDestination destination) {
  if (const std::shared_ptr<DezuzaFlow> current = flow.get()) {
    std::vector<fs::path> urls = destination.kind == NavigationDestination::Kind::recordings
                                     ? std::move(destination.urls)
                                     : std::vector<fs::path>{};
    // Kept until the leave itself replaces it, so that the leave can be
    // cancelled before it has begun.
    leaveTask = spawnWeak(mainExecutor(), weak_from_this(),
                          [current, urls = std::move(urls)](std::weak_ptr<DezuzaModel> weak) -> Task<void> {
                            const TaskContext& context = co_await currentContext();
                            if (context.isCancelled()) co_return;
                            // The task runs later than the request, so it stops the session only
                            // if it is still the one the request was made for.
                            if (const auto model = weak.lock(); model && model->flow.get() == current) {
                              model->stopFlowAndReturnToLibrary(urls);
                            }
                          });
    return;
  }
  if (destination.kind == NavigationDestination::Kind::recordings) start(std::move(destination.urls));
}

// First half of the leave: marks it as begun, cancels the run's work and chains the save and the
// finish. Returns nothing when no session is open, a leave is already running or the pending edits
// cannot be saved; the session then stays as it was.
std::optional<Job<void>> DezuzaModel::stopFlowAndReturnToLibrary(std::vector<fs::path> urls) {
  const std::shared_ptr<DezuzaFlow> leaving = flow.get();
  if (!leaving || isLeavingSession.get() || !savePendingEditsIfNeeded()) return std::nullopt;
  isLeavingSession.set(true);
  recordingsAfterLeaving.set(std::move(urls));
  navigationError.set(std::nullopt);

  // Noted before the work is cancelled, so that leaveFinish can restore exactly these previews if
  // the save fails.
  std::vector<SourceAsset> previewed;
  if (const Project* project = currentProject(); project && neighbours_.previewState) {
    for (const SourceAsset& recording : project->sourceAssets) {
      if (neighbours_.previewState(recording.url)) previewed.push_back(recording);
    }
  }
  std::vector<Job<void>> cancelled = cancelFlowWork();
  Job<void> save = spawn(mainExecutor(), leaveSave(weak_from_this(), leaving, std::move(cancelled)));
  // The save is kept under its own name as well, separate from leaveTask, which also covers the
  // teardown and the start of the next run.
  libraryReturnFlush = save;
  leaveTask = spawn(mainExecutor(), leaveFinish(weak_from_this(), leaving, save, std::move(previewed)));
  return leaveTask;
}

}  // namespace dedava::dezuza
