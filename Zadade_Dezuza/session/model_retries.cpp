// Retrying a failed run, reading failed or outdated recordings again, and
// dropping the open session.
#include "session/model.h"

#include "appmodel/error_description.h"

namespace dedava::dezuza {

namespace {

using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

constexpr std::string_view findingClipsText = "Finding clips\u2026";

// The model while it exists and `runFlow` is still its current run. A plain
// pointer: nothing holds the model across the caller's next wait.
DezuzaModel* currentFor(const std::weak_ptr<DezuzaModel>& weak, const std::shared_ptr<DezuzaFlow>& runFlow) {
  const auto model = weak.lock();
  return model && model->flow.get() == runFlow ? model.get() : nullptr;
}

// Does nothing if another run has become current before this task gets its turn.
Task<void> finishClipping(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow) {
  if (DezuzaModel* model = currentFor(weak, runFlow)) co_await model->finishClippingAndFinalize(runFlow);
}

Task<void> reanalyse(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow) {
  if (DezuzaModel* model = currentFor(weak, runFlow)) co_await model->resumeAnalysisAndFinish(runFlow, true, {});
}

// The failed recordings' availability first: those not available now stay
// out of the analysis; the previews of the others are prepared again.
Task<void> reanalyseFailed(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow,
                           std::vector<Uuid> analysisFailures) {
  // The model is looked up anew after the wait, as it may have gone or moved on to another run in
  // between.
  std::set<Uuid> heldOut;
  if (DezuzaModel* model = currentFor(weak, runFlow)) {
    heldOut = co_await model->recheckFailedRecordings(analysisFailures, runFlow);
  } else {
    co_return;
  }
  if (DezuzaModel* model = currentFor(weak, runFlow)) {
    co_await model->resumeAnalysisAndFinish(runFlow, true, heldOut);
  } else {
    co_return;
  }
  // Held-out recordings were not analysed, so they are not reported as such: failures A, B and C
  // with B held out give A and C.
  std::vector<Uuid> reanalysed;
  for (const Uuid& id : analysisFailures) {
    if (!heldOut.contains(id)) reanalysed.push_back(id);
  }
  if (const auto model = weak.lock()) model->notePlayerReanalysed(reanalysed, *runFlow);
}

// Works through the shared app model, so the model itself is not kept alive while the files are
// removed. Success calls the relaunch hook if there is one; a failure is put on the run as a new
// damaged-model failure.
Task<void> repairDamagedModel(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow) {
  const TaskContext& context = co_await currentContext();
  std::shared_ptr<AppModel> appModel;
  if (const auto model = weak.lock()) appModel = model->sharedAppModel();
  if (!appModel) co_return;
  std::exception_ptr failure;
  try {
    co_await appModel->removeDamagedReaderPackFiles();
  } catch (...) {
    failure = std::current_exception();
  }
  const auto model = weak.lock();
  if (!model) co_return;
  if (!failure) {
    if (model->configuration().relaunch) model->configuration().relaunch();
    co_return;
  }
  model->fail(*runFlow, Stage::damagedModel,
              std::string(DezuzaModel::damagedModelNotDeletedPrefix) + errorDescription(failure), context.stopToken);
}

}  // namespace

// The manifest must be saved before any work goes on. Then the owed work is worked out afresh from
// the project: open analysis resumes first, otherwise the run goes straight to clipping.
Task<void> DezuzaModel::saveAndContinueOwedWork(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow) {
  const TaskContext& context = co_await currentContext();
  if (DezuzaModel* model = currentFor(weak, runFlow)) {
    if (!co_await model->persistManifestCheckpoint(runFlow)) co_return;
  } else {
    co_return;
  }
  DezuzaModel* model = currentFor(weak, runFlow);
  if (!model) co_return;
  const Project* project = model->currentProject();
  // Without a project there is nothing to continue from, so the run fails at the persistence stage
  // again and can be retried.
  if (!runFlow->projectID.get() || !project) {
    model->fail(*runFlow, Stage::persistence, std::string(projectDisappearedText), context.stopToken);
    co_return;
  }
  if (!model->owedAnalysis(*project).empty()) {
    runFlow->setPhase(Phase::analyzing);
    co_await model->resumeAnalysisAndFinish(runFlow, false, {});
    co_return;
  }
  model->analysisSettled = true;
  if (model->failIfAnalysisHalted(*runFlow, *runFlow->projectID.get(), context.stopToken)) co_return;
  co_await model->finishClippingAndFinalize(runFlow);
}

// Acts only on a run that has failed and says why. Each stage picks its own way back; a stage with
// no case of its own starts the run over.
void DezuzaModel::retry() {
  const std::shared_ptr<DezuzaFlow> current = flow.get();
  if (!current || current->phase() != Phase::failed || !current->failure.get()) return;
  // Copied out, because the branches below clear the failure that holds it.
  const Stage stage = current->failure.get()->stage;
  if (stage == Stage::nothingToImport || stage == Stage::sessionGone) return;
  current->failureRetryAt.set(now());

  switch (stage) {
    case Stage::clipping:
      // The failed summaries must be gone and their recordings marked before the new task starts.
      clearFailedSources(*current);
      current->failure.set(std::nullopt);
      current->setPhase(Phase::clipping);
      current->statusDetail.set(std::string(findingClipsText));
      replaceRunTask([current](std::weak_ptr<DezuzaModel> weak) { return finishClipping(std::move(weak), current); });
      return;
    case Stage::analysis:
      if (!current->projectID.get()) {
        fail(*current, Stage::analysis, std::string(noProjectToRetryText), {});
        return;
      }
      current->failure.set(std::nullopt);
      current->setPhase(Phase::analyzing);
      // One recording gives "Reading the recording…", three give "Reading the recordings…".
      current->statusDetail.set(std::string("Reading the recording") + (current->recordingCount() > 1 ? "s" : "") +
                                "\u2026");
      replaceRunTask([current](std::weak_ptr<DezuzaModel> weak) { return reanalyse(std::move(weak), current); });
      return;
    case Stage::persistence: {
      current->failure.set(std::nullopt);
      const Project* project = currentProject();
      // The phase shown follows the same test that saveAndContinueOwedWork makes after saving.
      current->setPhase(project && !owedAnalysis(*project).empty() ? Phase::analyzing : Phase::clipping);
      replaceRunTask(
          [current](std::weak_ptr<DezuzaModel> weak) { return saveAndContinueOwedWork(std::move(weak), current); });
      return;
    }
    // The failure is left in place during the repair, and the work goes into its own task instead
    // of replacing the run's.
    case Stage::damagedModel:
    case Stage::uncheckedModel:
      repairTask = spawn(mainExecutor(), repairDamagedModel(weak_from_this(), current));
      return;
    default: break;
  }
  // Start over: the same dropped recordings, or the same library session.
  flow.set(nullptr);
  // The old run is no longer the model's, but `current` still owns it, so its paths can be read
  // for the new start.
  if (current->resumedPackageURL) {
    openLibrarySession(*current->resumedPackageURL, current->resumedSessionName);
  } else {
    start(current->droppedURLs);
  }
  // The time noted earlier went to the discarded run, so the new one is stamped too, if the start
  // produced one.
  if (const auto& fresh = flow.get()) fresh->failureRetryAt.set(now());
}

// Marks each failed recording for another reading and drops its summary, then asks for a new
// ordering, since new clips can change the ranking. With no failures it changes nothing and
// returns 0.
std::int64_t DezuzaModel::clearFailedSources(DezuzaFlow& runFlow) {
  const std::vector<Uuid> failed = runFlow.failedSourceIDs();
  for (const Uuid& id : failed) {
    runFlow.retryRequestedSources.modify([&](auto& marked) { marked.insert(id); });
    runFlow.enrichment.modify([&](auto& summaries) { summaries.erase(id); });
  }
  if (!failed.empty()) runFlow.reorderRequested.set(true);
  return static_cast<std::int64_t>(failed.size());
}

std::int64_t DezuzaModel::retryFailedSources() {
  const std::shared_ptr<DezuzaFlow> current = flow.get();
  // A session reopened under another AI setup takes no new readings.
  if (!current || !current->permitsFailedSourceRetry() || !current->generatedWorkIsAuthorized) return 0;
  // Copied before the reports are refreshed, as that rebuilds the list.
  const std::vector<Uuid> analysisFailures = current->analysisFailedSourceIDs.get();
  const std::int64_t marked = clearFailedSources(*current);
  if (marked == 0) return 0;
  current->failedSourceRetryAt.set(now());
  current->failure.set(std::nullopt);
  refreshSourceReports(*current);
  // One failed analysis is enough to send the run through analysis; with clipping failures alone
  // it goes straight to clipping.
  if (!analysisFailures.empty()) {
    current->setPhase(Phase::analyzing);
    replaceRunTask([current, analysisFailures](std::weak_ptr<DezuzaModel> weak) {
      return reanalyseFailed(std::move(weak), current, analysisFailures);
    });
    return marked;
  }
  current->setPhase(Phase::clipping);
  current->statusDetail.set(std::string(findingClipsText));
  analysisSettled = true;
  replaceRunTask([current](std::weak_ptr<DezuzaModel> weak) { return finishClipping(std::move(weak), current); });
  return marked;
}

// Returns the number of recordings to be read again. When only the ordering is outdated it still
// starts a task but returns 0, so zero does not prove that nothing was started.
std::int64_t DezuzaModel::rereadOutdated() {
  const std::shared_ptr<DezuzaFlow> current = flow.get();
  if (!current || !current->permitsFailedSourceRetry() || !current->generatedWorkIsAuthorized) return 0;
  const std::vector<Uuid> outdated = current->outdatedSourceIDs();
  for (const Uuid& id : outdated) {
    current->retryRequestedSources.modify([&](auto& marked) { marked.insert(id); });
    current->enrichment.modify([&](auto& summaries) { summaries.erase(id); });
  }
  if (outdated.empty() && !current->orderingIsOutdated.get()) return 0;
  current->reorderRequested.set(true);
  current->failure.set(std::nullopt);
  refreshSourceReports(*current);
  current->setPhase(Phase::clipping);
  current->statusDetail.set(outdated.empty() ? std::string("Putting the strongest clips first")
                                             : std::string(findingClipsText));
  replaceRunTask([current](std::weak_ptr<DezuzaModel> weak) { return finishClipping(std::move(weak), current); });
  return static_cast<std::int64_t>(outdated.size());
}

// Unsaved edits come first: if they can't be saved, the session stays open. The run is torn down
// while it is still current, and only then let go.
void DezuzaModel::reset() {
  if (!savePendingEditsIfNeeded()) return;
  tearDownCurrentFlow();
  flow.set(nullptr);
}

}  // namespace dedava::dezuza
