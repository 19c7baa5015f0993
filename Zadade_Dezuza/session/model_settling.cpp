// How every way of running a session ends: the analysis settles after a
// checkpoint, a halted analysis fails the run, the clipping worker is waited
// for, and the package is saved a last time before the run completes with
// its clip list. Finishing clipping again after a change of the project.
#include "session/model.h"

#include "appmodel/error_description.h"
#include "foundation/format.h"
#include "project/processing_timeline.h"
#include "session/moment_join.h"

namespace dedava::dezuza {

// Runs body as a recorded interval, or simply awaits it in the caller's context when begin gives
// none. Either way an exception from body reaches the caller, who has to handle CancelledError as
// well.
Task<void> DezuzaModel::timedStage(std::optional<std::filesystem::path> packageURL, std::string stage,
                                   std::function<Task<void>()> body, std::optional<Uuid> sourceID) {
  const TaskContext& context = co_await currentContext();
  const std::shared_ptr<ProcessingTimeline::Interval> interval =
      ProcessingTimeline::begin(context, packageURL, std::move(stage), sourceID);
  if (!interval) {
    co_await body();
    co_return;
  }
  // The body runs as a job of its own so that the stages it awaits nest in
  // this one; a stop of this task stops it too.
  TaskContext inner = context;
  // Only the timing scope differs in this copy; the rest of the caller's context is passed on as
  // it is.
  inner.timingScope = interval->scope();
  MainExecutor& main = co_await currentMainExecutor();
  // The lambdas handed in are coroutines that read their captures from the closure, and that
  // closure lives in this coroutine's body parameter. Returning before the job has ended would
  // leave those captures dangling.
  const Job<void> job = spawn(main, body(), std::move(inner));
  co_await job.waitToEnd();
  using Termination = ProcessingTimeline::Termination;
  // Taking the result only here, inside the try, lets each outcome end the interval before the
  // exception travels on.
  try {
    job.result();
  } catch (const CancelledError&) {
    interval->end(Termination::cancelled);
    throw;
  } catch (...) {
    interval->end(context.isCancelled() ? Termination::cancelled : Termination::threw);
    throw;
  }
  // The bodies here often answer a stop with a plain co_return, so a normal return after
  // cancellation is still recorded as cancelled.
  interval->end(context.isCancelled() ? Termination::cancelled : Termination::returned);
}

// Until generated work is authorized the stage gets no package path, even when packageURL is
// already set.
std::optional<std::filesystem::path> DezuzaModel::timelinePackage(const DezuzaFlow& runFlow) {
  if (!runFlow.generatedWorkIsAuthorized) return std::nullopt;
  return runFlow.packageURL.get();
}

// Does nothing when no neighbour is installed, so clippingWorkerTask may be empty afterwards. The
// worker is handed the caller's timing scope but not its stop token.
void DezuzaModel::startClippingWorker(const std::shared_ptr<DezuzaFlow>& runFlow, const TaskContext& caller) {
  if (neighbours_.startClippingWorker) neighbours_.startClippingWorker(*this, runFlow, caller.timingScope);
}

// The shared tail of a first run and of a retry. analysisSettled goes up after the checkpoint is
// saved and before the wait for the clipping worker; a failed save or a cancellation leaves it as
// it was.
Task<void> DezuzaModel::settleAnalysisAndFinish(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                                bool announceClipping) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  const bool saved = co_await persistManifestCheckpoint(runFlow);
  // The model may have gone during the save, so this test has to come before any member is
  // touched.
  if (!saved || context.isCancelled() || weak.expired()) co_return;
  analysisSettled = true;
  // A failure recorded meanwhile keeps its own stage and message instead of being replaced by an
  // analysis failure.
  if (runFlow->phase() == DezuzaFlow::Phase::failed) co_return;
  if (failIfAnalysisHalted(*runFlow, projectID, context.stopToken)) co_return;
  co_await awaitClippingAndFinalize(runFlow, announceClipping);
}

// Starts the progress mirror and the clipping worker afresh before analysing again, then joins the
// ending of a first run. holdingOut matters only with forceFailedPhases; the plain analysis does
// not use it.
Task<void> DezuzaModel::resumeAnalysisAndFinish(std::shared_ptr<DezuzaFlow> runFlow, bool forceFailedPhases,
                                                std::set<Uuid> holdingOut) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  auto body = [weak, runFlow, forceFailedPhases, holdingOut]() -> Task<void> {
    const TaskContext& context = co_await currentContext();
    const auto projectID = runFlow->projectID.get();
    std::shared_ptr<AppModel> appModel;
    {
      // The strong reference ends with this block, so the analysis below does not keep the model
      // alive; the separate appModel pointer keeps what that wait needs.
      const std::shared_ptr<DezuzaModel> model = weak.lock();
      if (!model || !projectID) co_return;
      // Lowered before the worker starts, so that it does not begin with the settled flag of the
      // previous run.
      model->analysisSettled = false;
      model->startProgressMirror(runFlow);
      model->startClippingWorker(runFlow, context);
      appModel = model->appModel_;
    }
    if (forceFailedPhases) {
      co_await appModel->retryIncompleteAnalysis(*projectID, holdingOut);
    } else {
      co_await appModel->analyzeSources(*projectID, false, SourceProcessingRunScope::automatic(), false);
    }
    if (DezuzaModel* const model = weak.lock().get())
      co_await model->settleAnalysisAndFinish(runFlow, *projectID, false);
  };
  co_await timedStage(timelinePackage(*runFlow), "flow.retry-analysis", std::move(body));
}

// Returns true when the run was failed here, and the caller must then stop. The clips found so far
// are published first, so a halted analysis still shows them.
bool DezuzaModel::failIfAnalysisHalted(DezuzaFlow& runFlow, const Uuid& projectID, std::stop_token caller) {
  const auto message = analysisHaltMessage(projectID);
  if (!message) return false;
  if (const Project* project = currentProject()) {
    runFlow.moments.set(DezuzaMomentJoin::moments(*project));
    applyCuration(runFlow);
  }
  refreshSourceReports(runFlow);
  fail(runFlow, DezuzaFailure::Stage::analysis, *message, std::move(caller));
  return true;
}

// Gives the reason to stop, or none to go on. The last listed analysis problem of this project
// wins, even if some recordings were read.
std::optional<std::string> DezuzaModel::analysisHaltMessage(const Uuid& projectID) const {
  const auto& problems = appModel_->problems.get();
  for (auto problem = problems.rbegin(); problem != problems.rend(); ++problem) {
    if (problem->projectID == projectID && problem->category == ProjectProblem::Category::analysis) {
      return problem->message;
    }
  }
  const Project* project = openProject(projectID);
  if (!project) return "The project disappeared during analysis.";
  const auto& recordings = project->sourceAssets;
  if (recordings.empty()) return "No recordings were imported.";
  // One recording without a failed analysis is enough to continue: with two of three failed, the
  // run still goes on to clipping.
  if (std::any_of(recordings.begin(), recordings.end(), [](const SourceAsset& r) { return !r.hasFailedAnalysis(); })) {
    return std::nullopt;
  }
  std::optional<std::string> first;
  for (const SourceAsset& recording : recordings) {
    if (recording.failureMessage) {
      first = recording.failureMessage;
      break;
    }
  }
  if (recordings.size() == 1) return first.value_or("The recording could not be read.");
  // With three failed recordings of which only the second has a message, the text is "None of the
  // 3 recordings could be read." followed by that message.
  std::string message =
      "None of the " + formatInteger(static_cast<std::int64_t>(recordings.size())) + " recordings could be read.";
  if (first) message += " " + *first;
  return message;
}

Task<void> DezuzaModel::awaitClippingAndFinalize(std::shared_ptr<DezuzaFlow> runFlow, bool announce) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  runFlow->setPhase(DezuzaFlow::Phase::clipping);
  if (announce) runFlow->statusDetail.set("Finding clips…");
  if (clippingWorkerTask) co_await endOf(*clippingWorkerTask);
  // The phase is read again after the wait: finalizing a run that failed meanwhile would replace
  // its failure with a completed phase.
  if (weak.expired() || context.isCancelled() || runFlow->phase() == DezuzaFlow::Phase::failed) co_return;
  co_await finalize(runFlow);
}

// Saves the package and only then completes, so a failed save never shows the session as complete.
Task<void> DezuzaModel::finalize(std::shared_ptr<DezuzaFlow> runFlow) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  const auto projectID = runFlow->projectID.get();
  if (!projectID || !currentProject()) {
    fail(*runFlow, DezuzaFailure::Stage::persistence, std::string(projectDisappearedText), context.stopToken);
    co_return;
  }
  // Held locally so that the app model outlives the save even if this model goes away during it.
  const std::shared_ptr<AppModel> appModel = appModel_;
  std::exception_ptr failure;
  try {
    co_await appModel->persistAttachedProjectPackage(*projectID, true, true);
  } catch (...) {
    // Kept until after the handler, so that the model's existence is tested before fail uses it.
    failure = std::current_exception();
  }
  if (weak.expired()) co_return;
  if (failure) {
    fail(*runFlow, DezuzaFailure::Stage::persistence, "Saving the project package failed: " + errorDescription(failure),
         context.stopToken);
    co_return;
  }
  complete(*runFlow, std::string(noClipsStatus));
}

// Joins the clip list afresh from the project when there is one, then derives the status from its
// size after curation: 0 gives emptyStatus, 1 gives "1 clip ready", 3 gives "3 clips ready".
void DezuzaModel::complete(DezuzaFlow& runFlow, const std::string& emptyStatus) {
  if (progressTask) progressTask->cancel();
  if (const Project* project = currentProject()) {
    runFlow.moments.set(DezuzaMomentJoin::moments(*project));
    applyCuration(runFlow);
  }
  noteUnresolvedCuration(runFlow);
  refreshSourceReports(runFlow);
  rebuildProblemMessages(runFlow);
  const auto clips = static_cast<std::int64_t>(runFlow.moments.get().size());
  runFlow.statusDetail.set(clips == 0 ? emptyStatus
                                      : formatInteger(clips) + (clips == 1 ? " clip" : " clips") + " ready");
  // The phase changes last, so whoever reacts to it finds the final clips, reports and status in
  // place.
  runFlow.setPhase(DezuzaFlow::Phase::complete);
}

// No analysis runs here, so it counts as settled before the worker starts. The job is copied out
// of the model, which lets the wait go on without holding the model.
Task<void> DezuzaModel::finishClippingAndFinalize(std::shared_ptr<DezuzaFlow> runFlow) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  auto body = [weak, runFlow]() -> Task<void> {
    const TaskContext& context = co_await currentContext();
    std::optional<Job<void>> worker;
    {
      const std::shared_ptr<DezuzaModel> model = weak.lock();
      if (!model) co_return;
      model->analysisSettled = true;
      model->startClippingWorker(runFlow, context);
      worker = model->clippingWorkerTask;
    }
    if (worker) co_await endOf(*worker);
    if (context.isCancelled() || runFlow->phase() == DezuzaFlow::Phase::failed) co_return;
    if (DezuzaModel* const model = weak.lock().get()) co_await model->finalize(runFlow);
  };
  co_await timedStage(timelinePackage(*runFlow), "flow.retry-clipping", std::move(body));
}

// unlessFinishedSince is the value of clippingWorkerFinishes the caller saw. If it was 4 and is
// now 5, a worker has finished since and nothing is started.
Task<void> DezuzaModel::finishClippingAgain(std::shared_ptr<DezuzaFlow> runFlow, std::int64_t unlessFinishedSince) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  // Whatever runs the session now (a run, a retry, a reopening) ends first,
  // also a run task that replaced it meanwhile.
  while (!context.isCancelled() && flow.get() == runFlow && runTask) {
    // A copy, because runTask can be replaced during the wait and is compared with it afterwards.
    const Job<void> waited = *runTask;
    co_await endOf(waited);
    if (weak.expired()) co_return;
    // The same job still in place means no newer one came; without this break the loop would go on
    // waiting for a job that has ended.
    if (runTask == waited) break;
  }
  // Everything is tested after the waits, since the flow, its phase and the finish count can all
  // change during them.
  if (flow.get() != runFlow || context.isCancelled() || isLeavingSession.get() ||
      runFlow->phase() != DezuzaFlow::Phase::complete || !runFlow->generatedWorkIsAuthorized ||
      clippingWorkerFinishes != unlessFinishedSince) {
    co_return;
  }
  runFlow->setPhase(DezuzaFlow::Phase::clipping);
  replaceRunTask([runFlow](std::weak_ptr<DezuzaModel> weakModel) -> Task<void> {
    if (DezuzaModel* const model = weakModel.lock().get()) co_await model->finishClippingAndFinalize(runFlow);
  });
  // Copied at once, so that this waits for the run just started even if another replaces it later.
  const Job<void> replacement = *runTask;
  co_await endOf(replacement);
}

}  // namespace dedava::dezuza
