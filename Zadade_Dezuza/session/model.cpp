/*
 * Controls the current session run: starting it, swapping its operation, tearing it down and
 * feeding it readings from the language-model services. A run's work is a task on the main
 * executor that holds the model weakly. Teardown doesn't wait; it cancels the work and moves the
 * task handles and the package write lock into a drain task. Drains form a chain, so waiting for
 * the newest one covers those before it. Service readings may arrive on other threads and reach
 * the run through a mutex-guarded hop that posts to the main executor.
 */
#include "session/model.h"

#include "foundation/core_log.h"
#include "look/dezuza_branding.h"
#include "runtime/settings_store.h"
#include "session/progress_copy.h"

#include <mutex>
#include <utility>

namespace dedava::dezuza {

// Shared by the model and the installed observers, so it can outlive the model. The mutex guards
// both pointers.
struct DezuzaModel::ObserverHop {
  std::mutex mutex;
  MainExecutor* main = nullptr;  // none once the model is gone
  std::weak_ptr<DezuzaModel> model;
};

namespace {

// A teardown's drain: the earlier drain, then every cancelled task in
// order, then the return save. The write lock goes with the frame, after all
// of them, which unlocks the package.
Task<void> drain(std::optional<Job<void>> earlier, std::vector<Job<void>> cancelled,
                 std::optional<Job<void>> returnFlush, std::shared_ptr<SharedPackageWriteLock> writeLock) {
  // Waiting for the predecessor first is what makes the newest drain stand for the whole chain.
  if (earlier) co_await DezuzaModel::endOf(*earlier);
  for (const Job<void>& task : cancelled) co_await DezuzaModel::endOf(task);
  if (returnFlush) co_await DezuzaModel::endOf(*returnFlush);
  // Gives up this reference right after the last wait, without depending on when the coroutine
  // frame is destroyed.
  writeLock.reset();
}

}  // namespace

DezuzaModel::DezuzaModel(std::shared_ptr<AppModel> appModel, DezuzaConfiguration configuration, Neighbours neighbours)
    : chooseExportFolder(neighbours.chooseExportFolder),
      appModel_(std::move(appModel)),
      observerHop_(std::make_shared<ObserverHop>()),
      configuration_(std::move(configuration)),
      neighbours_(std::move(neighbours)) {}

DezuzaModel::~DezuzaModel() {
  // Taking the mutex makes a hop in progress finish its post first; a later one finds no executor.
  // A job already posted finds the weak pointer expired.
  std::lock_guard lock(observerHop_->mutex);
  observerHop_->main = nullptr;
}

std::shared_ptr<DezuzaModel> DezuzaModel::make(std::shared_ptr<AppModel> appModel, DezuzaConfiguration configuration,
                                               Neighbours neighbours) {
  // The constructor is private, so std::make_shared can't call it.
  std::shared_ptr<DezuzaModel> model(
      new DezuzaModel(std::move(appModel), std::move(configuration), std::move(neighbours)));
  {
    std::lock_guard lock(model->observerHop_->mutex);
    model->observerHop_->main = &model->mainExecutor();
    model->observerHop_->model = model;
  }
  // Comes after the hop is filled, since a notice arriving while `main` is null is dropped.
  model->installServiceObservers();
  model->observePreviewAvailability();
  model->observeNavigationState();
  return model;
}

std::shared_ptr<DezuzaModel> DezuzaModel::makeResolvingAppModel(MainExecutor& main, Executor& background,
                                                                const std::vector<std::string>& arguments,
                                                                DezuzaConfiguration configuration,
                                                                Neighbours neighbours) {
  AppLaunchConfig launchConfig =
      AppLaunchConfig::fromEnvironment(AppLaunchConfig::processEnvironment(), arguments, SettingsStore::standard(),
                                       std::string(DezuzaBranding::applicationIdentifier));
  return make(AppModel::makeResolvingServices(main, background, std::move(launchConfig)), std::move(configuration),
              std::move(neighbours));
}

std::shared_ptr<DezuzaFlow> DezuzaModel::makeFlow(std::vector<std::filesystem::path> droppedURLs,
                                                  std::optional<std::filesystem::path> resumedPackageURL,
                                                  std::optional<std::string> resumedSessionName) const {
  // The clock captures the executor, not the model, so a flow doesn't keep the model alive; the
  // executor must outlive the flow's use of it.
  MainExecutor* main = &mainExecutor();
  return std::make_shared<DezuzaFlow>(std::move(droppedURLs), std::move(resumedPackageURL),
                                      std::move(resumedSessionName), [main] { return main->wallNow(); });
}

const Project* DezuzaModel::currentProject() const {
  const auto& current = flow.get();
  if (!current || !current->projectID.get()) return nullptr;
  return openProject(*current->projectID.get());
}

// Service observers.

void DezuzaModel::hopToCurrentFlow(const std::shared_ptr<ObserverHop>& hop,
                                   std::function<void(DezuzaModel&, DezuzaFlow&)> change) {
  // Held through the post, so the destructor can't clear `main` between the check and its use.
  std::lock_guard lock(hop->mutex);
  if (hop->main == nullptr) return;
  hop->main->post([weak = hop->model, change = std::move(change)] {
    auto model = weak.lock();
    if (!model) return;
    // The run is looked up when the job executes, so a reading reported during one run lands on
    // its successor if that has taken over. The copied pointer keeps the flow alive even if the
    // change replaces it.
    const std::shared_ptr<DezuzaFlow> current = model->flow.get();
    if (current) change(*model, *current);
  });
}

void DezuzaModel::installServiceObservers() {
  const std::shared_ptr<ObserverHop> hop = observerHop_;
  OpenRouterConnectionNotice::setObserver([hop](const std::optional<OpenRouterConnectionNotice>& notice) {
    hopToCurrentFlow(hop, [notice](DezuzaModel&, DezuzaFlow& current) {
      current.connectionNotice.set(notice ? std::optional(DezuzaProgressCopy::connectionNotice(*notice))
                                          : std::nullopt);
    });
  });
  OpenRouterBalance::setObserver([hop](const double& usd) {
    hopToCurrentFlow(hop, [usd](DezuzaModel& model, DezuzaFlow& current) {
      // The time is that of the main-executor job, not the moment the service reported.
      const auto at = model.now();
      current.changeSpend([&](DezuzaRunSpend& spend) { spend.balanceRead(usd, at); });
    });
  });
  OpenRouterSpend::setObserver([hop](const OpenRouterSpend& spent) {
    hopToCurrentFlow(hop, [spent](DezuzaModel& model, DezuzaFlow& current) {
      const auto at = model.now();
      current.changeSpend([&](DezuzaRunSpend& spend) { spend.add(spent, at); });
    });
  });
  LLMStreamProgress::setObserver([hop](const std::optional<LLMStreamProgress::Reading>& reading) {
    hopToCurrentFlow(hop, [reading](DezuzaModel&, DezuzaFlow& current) {
      current.streamed = reading;
      current.refreshSpendLine();
    });
  });
}

// Run control.

Task<void> DezuzaModel::endOf(Job<void> job) {
  // Swallows the job's failure because callers need just its end: if the first of three drained
  // tasks threw, the other two must still be awaited before the lock goes.
  try {
    co_await job.waitToEnd();
  } catch (...) {
  }
}

Task<void> DezuzaModel::runKeptAwake(std::weak_ptr<DezuzaModel> weak, bool replacing, std::optional<Job<void>> previous,
                                     std::function<Task<void>()> operation) {
  // Waits before locking the weak pointer, so the wait doesn't prolong the model's life.
  if (previous) co_await endOf(*previous);
  const TaskContext& context = co_await currentContext();
  DezuzaKeepAwake::Hold awake;
  {
    const auto model = weak.lock();
    // A replacement cancelled during its wait ends without running its operation. A first task
    // goes on even when cancelled, leaving the operation to notice it.
    if (!model || (replacing && context.isCancelled())) co_return;
    // Assigned to a variable outside this block: the strong model pointer is released before the
    // operation starts, while the hold lasts until the operation has ended.
    awake = DezuzaKeepAwake::Hold(model->configuration_.keepAwake, std::string(keepAwakeReason));
  }
  co_await operation();
}

void DezuzaModel::begin(std::shared_ptr<DezuzaFlow> newFlow, FlowOperation operation) {
  if (const auto& current = flow.get(); current && !current->isTerminal()) return;
  // Must precede the teardown, which detaches and drops the editor holding the edit.
  if (!savePendingEditsIfNeeded()) return;
  tearDownCurrentFlow();
  // The teardown has just stored the outgoing run's spend here; balance and recent charges are the
  // parts carried over.
  if (lastSpend) {
    newFlow->changeSpend([&](DezuzaRunSpend& spend) {
      spend.balanceUSD = lastSpend->balanceUSD;
      spend.recentCharges = lastSpend->recentCharges;
    });
  }
  flow.set(newFlow);
  std::weak_ptr<DezuzaModel> weak = weak_from_this();
  std::function<Task<void>()> body = [weak, newFlow, operation = std::move(operation)] {
    return operation(weak, newFlow);
  };
  // No predecessor is passed, so this doesn't wait for the torn-down work. An operation that needs
  // it gone awaits awaitPriorFlowDrain.
  runTask = spawn(mainExecutor(), runKeptAwake(weak, false, std::nullopt, std::move(body)));
}

void DezuzaModel::replaceRunTask(ModelOperation operation) {
  // The handle is cancelled and then passed on to be awaited. If A is replaced by B and B by C
  // while A is still stopping, C waits for B and B for A; B then ends without running its
  // operation.
  std::optional<Job<void>> previous = runTask;
  if (previous) previous->cancel();
  if (const std::shared_ptr<DezuzaFlow> current = flow.get()) {
    current->clippingFraction.set(0.0);
    startProgressMirror(current);
  }
  std::weak_ptr<DezuzaModel> weak = weak_from_this();
  std::function<Task<void>()> body = [weak, operation = std::move(operation)] { return operation(weak); };
  runTask = spawn(mainExecutor(), runKeptAwake(weak, true, std::move(previous), std::move(body)));
}

std::vector<Job<void>> DezuzaModel::cancelFlowWork() {
  // Export All's clips that the stop leaves unexported are named once, as it is stopped.
  if (const auto& record = batchExport.get();
      record && record->isRunning.get() && record->task && !record->task->isCancelled()) {
    if (const auto unfinished = record->unfinishedClipsText()) {
      CoreLog::info(std::string("Export All: ") + (isProgramEnding() ? "the quit" : "leaving the session") +
                    " stops it before it exported " + CoreLog::escaped(*unfinished) + " into " +
                    CoreLog::escaped(record->destination.get().string()));
    }
    record->task->cancel();  // among the tracked exports below as well
  }
  std::vector<Job<void>> cancelled;
  for (const auto* task : {&runTask, &progressTask, &clippingWorkerTask, &recordingRecheckTask}) {
    // Copies the handle and leaves the member set; tearDownCurrentFlow does the clearing.
    if (*task) cancelled.push_back(**task);
  }
  for (const auto& [id, tracked] : exportTasks.get()) cancelled.push_back(tracked.task);
  for (const auto& [id, task] : noticeRetryTasks) cancelled.push_back(task);
  // Cancels through the copies once both maps have been walked, so a cancel that changed a map
  // couldn't disturb the iteration.
  for (const Job<void>& task : cancelled) task.cancel();
  if (neighbours_.cancelPreviewMedia) neighbours_.cancelPreviewMedia();
  if (const auto& current = flow.get(); current && current->projectID.get()) {
    appModel_->cancelAnalysis(*current->projectID.get());
  }
  return cancelled;
}

void DezuzaModel::tearDownCurrentFlow() {
  if (neighbours_.cancelReframeAnalyses) neighbours_.cancelReframeAnalyses();
  // Kept for begin, which seeds the next run from it. The flow itself stays current here.
  if (const auto& current = flow.get()) lastSpend = current->spend();
  isLeavingSession.set(false);
  pendingNavigation.set(std::nullopt);
  navigationBehindSheet.reset();
  navigationError.set(std::nullopt);
  if (const auto editor = activeMomentEditor.get()) editor->detachFromWindow();
  activeMomentEditor.set(nullptr);

  // Has to run before the handles below are reset, as it collects the tasks from them.
  std::vector<Job<void>> cancelled = cancelFlowWork();
  std::shared_ptr<SharedPackageWriteLock> lock = std::move(writeLock);
  // Handed to the drain without being cancelled, so a save already under way can finish before the
  // write lock is released.
  std::optional<Job<void>> returnFlush = std::exchange(libraryReturnFlush, std::nullopt);
  std::optional<Job<void>> earlierDrain = flowDrainTask;

  noticeRetryTasks.clear();
  exportTasks.set({});
  batchExport.set(nullptr);
  runTask.reset();
  progressTask.reset();
  clippingWorkerTask.reset();
  recordingRecheckTask.reset();
  if (document) appModel_->detach(document);
  document.reset();

  // The drain owns its arguments and has no pointer to the model, so it can finish, and hold the
  // lock until then, after the model has gone.
  flowDrainTask = spawn(mainExecutor(),
                        drain(std::move(earlierDrain), std::move(cancelled), std::move(returnFlush), std::move(lock)));
  analysisSettled = false;
}

Task<void> DezuzaModel::awaitPriorFlowDrain(std::shared_ptr<DezuzaFlow> waitingFlow) {
  const TaskContext& context = co_await currentContext();
  // Throws before the status text is touched, so a caller already cancelled leaves no waiting text
  // behind.
  context.checkCancellation();
  // Nothing of the model is touched after the wait: it may be gone by then.
  const std::optional<Job<void>> drainTask = flowDrainTask;
  std::string remembered;
  if (waitingFlow) {
    remembered = waitingFlow->statusDetail.get();
    if (drainTask) waitingFlow->statusDetail.set(std::string(drainWaitingText));
  }
  if (drainTask) co_await endOf(*drainTask);
  // Puts the old text back just when the waiting text is still showing; a status written meanwhile
  // is newer and stays.
  if (waitingFlow && waitingFlow->statusDetail.get() == drainWaitingText) {
    waitingFlow->statusDetail.set(std::move(remembered));
  }
  // Checked after the text is restored, because endOf returns normally even for a cancelled
  // waiter.
  context.checkCancellation();
}

}  // namespace dedava::dezuza
