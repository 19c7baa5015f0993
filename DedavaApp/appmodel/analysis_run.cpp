/*
 * Carries one project's analysis from its planned entries to the end of its stages. The execute
 * method spawns the stages as a job of their own and waits for it; that job transcribes one
 * recording after another, hands identification and source-selection jobs to the scheduler as they
 * become ready, and at last drains it. Two sets of unreleased recordings see to it that a chained
 * job is released at most once, whichever point of the run gets there first. The run holds the
 * model weakly and locks it for each use.
 */
#include "appmodel/analysis_run.h"

#include <stop_token>

namespace dedava {

namespace {

// The lengths come from the run's own assets. A planned recording that is not among them gets no
// duration and so no weight, which leaves the run's fraction unknown.
AnalysisWorkPlan workPlan(const std::map<Uuid, SourceAsset>& assetByID,
                          const std::vector<SourceProcessingQueueEntry>& entries) {
  std::map<Uuid, double> durations;
  for (const auto& [id, asset] : assetByID) durations[id] = asset.duration;
  return AnalysisWorkPlan(entries, durations);
}

// A run works with the pipeline of the language setting as it is now.
std::shared_ptr<DedavaMiningPipeline> currentPipeline(AppModel& model) {
  model.adoptSourceLanguageSetting();
  return model.pipeline.get();
}

std::shared_ptr<AnalysisChainScheduler> makeScheduler(const std::shared_ptr<AppModel>& model, const Uuid& projectID) {
  // The callbacks hold the model weakly. Once it is gone, the limit is 1 and the run counts as
  // cancelled, so the next poll of drain stops the pool.
  std::weak_ptr<AppModel> weakModel = model;
  auto limit = [weakModel] {
    auto model = weakModel.lock();
    if (!model) return 1;
    // A change of level leaves the jobs already running alone and shows at the next start.
    return model->analysisConcurrencyLevel() == AdaptiveConcurrencyGovernor::Level::nominal ? 2 : 1;
  };
  auto runIsCancelled = [weakModel, projectID] {
    auto model = weakModel.lock();
    return !model || model->cancelledAnalysisProjectIDs.get().contains(projectID);
  };
  return std::make_shared<AnalysisChainScheduler>(model->mainExecutor(), std::move(limit), std::move(runIsCancelled));
}

}  // namespace

std::shared_ptr<AnalysisRun> AnalysisRun::make(const std::shared_ptr<AppModel>& model, Uuid projectID, bool force,
                                               SourceProcessingRunScope scope, std::map<Uuid, SourceAsset> assetByID,
                                               const std::vector<SourceProcessingQueueEntry>& entries) {
  // The run's diarizations use the threads the governor allows as it starts.
  model->applyDiarizerThreadBudget();
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<AnalysisRun>(
      new AnalysisRun(model, projectID, force, std::move(scope), std::move(assetByID), entries));
}

// Later members are built from earlier ones, so their order in the header matters. The work plan
// reads this->assetByID because the parameter of the same name has been moved from by then, and
// both unreleased sets are filled from overlap.
AnalysisRun::AnalysisRun(const std::shared_ptr<AppModel>& model, Uuid projectID, bool force,
                         SourceProcessingRunScope scope, std::map<Uuid, SourceAsset> assetByID,
                         const std::vector<SourceProcessingQueueEntry>& entries)
    : projectID(projectID),
      force(force),
      scope(std::move(scope)),
      pipeline(currentPipeline(*model)),
      assetByID(std::move(assetByID)),
      overlap(entries),
      progress(AnalysisRunProgress::make(model, projectID, workPlan(this->assetByID, entries))),
      scheduler(makeScheduler(model, projectID)),
      saveThrottle{std::chrono::duration_cast<MainExecutor::SteadyClock::duration>(
                       std::chrono::duration<double>(model->analysisSaveThrottleInterval.get())),
                   model->mainExecutor().now()},
      model_(model),
      main_(model->mainExecutor()),
      unreleasedIdentifyAssetIDs_(overlap.identifyAssetIDs.begin(), overlap.identifyAssetIDs.end()),
      unreleasedChainAssetIDs_(overlap.chainAssetIDs.begin(), overlap.chainAssetIDs.end()) {}

// The flag also covers a cancel that comes before execute has made the job. The job is absent
// then, and again once execute has finished, hence the test.
void AnalysisRun::cancel() {
  cancelled = true;
  if (executionTask) executionTask->cancel();
  scheduler->stop();
}

Task<void> AnalysisRun::execute() {
  // Keeps the run alive until the wait below is over, even if the caller drops its own pointer.
  auto self = shared_from_this();
  const TaskContext& context = co_await currentContext();
  // The stages and the chained jobs carry what the caller's work carries
  // (the timing scope of its stage among it), all but its stop token: a
  // cancelled caller cancels the run as below.
  TaskContext carried = context;
  carried.stopToken = {};
  scheduler->carryContext(carried);
  executionTask = spawn(main_, executeStages(), std::move(carried));
  // A cancelled caller cancels the stages at once (from whichever thread
  // cancels) and the rest of the run on the main thread; the wait still lasts
  // until the stages have unwound.
  std::weak_ptr<AnalysisRun> weakSelf = self;
  // The job is captured by copy, because executionTask belongs to the main thread and the callback
  // may run on another. The rest of the cancellation touches the scheduler and is therefore
  // posted.
  auto onCallerCancelled = [weakSelf, execution = *executionTask, &main = main_] {
    execution.cancel();
    main.post([weakSelf] {
      if (auto run = weakSelf.lock()) run->cancel();
    });
  };
  // If the caller was cancelled before this point, the constructor of std::stop_callback calls the
  // callback right here, so a cancellation between spawning and registering is not lost.
  std::stop_callback<decltype(onCallerCancelled)> cancellation(context.stopToken, onCallerCancelled);
  co_await executionTask->waitToEnd();
  executionTask.reset();
}

bool AnalysisRun::projectIsCancelled() const {
  auto model = model_.lock();
  return !model || model->cancelledAnalysisProjectIDs.get().contains(projectID);
}

Task<void> AnalysisRun::executeStages() {
  auto self = shared_from_this();
  const TaskContext& context = co_await currentContext();
  // A cancel from before the job existed did not reach its stop token; the flag tells of it.
  if (context.stopToken.stop_requested() || cancelled) co_return;
  // Queued before the wave, so that these jobs can run beside the transcriptions.
  for (const auto& id : overlap.immediateIdentifyAssetIDs) enqueueIdentify(id);
  co_await runTranscribeWave();
  // Picks up the recordings the wave did not get to. Those it queued itself have left the
  // unreleased set and are passed over.
  for (const auto& id : overlap.identifyAssetIDs) enqueueIdentify(id);
  // Without this test a cancelled run could note selection steps as completed for recordings whose
  // source is not usable.
  if (!cancelled && !context.stopToken.stop_requested() && !projectIsCancelled()) {
    for (const auto& id : overlap.waveEndChainAssetIDs) releaseChainIfSourceUsable(id);
  }
  // Reached after a cancelled wave too, so that jobs already started get their time to unwind.
  co_await drainMediaConsumers();
}

Task<void> AnalysisRun::runTranscribeWave() {
  const TaskContext& context = co_await currentContext();
  for (const auto& assetID : overlap.transcribeAssetIDs) {
    // Locked anew for each recording, as the pointer is given up below before the long wait.
    auto model = model_.lock();
    if (!model || model->cancelledAnalysisProjectIDs.get().contains(projectID) ||
        context.stopToken.stop_requested()) {
      co_return;
    }
    auto preparation = model->beginAnalysisStage(SourceProcessingPhase::transcribe, assetID, *this);
    if (preparation.shouldRun) {
      auto stages = model->analysisStages;
      model.reset();  // jobs hold the model only while they use it
      if (stages) {
        const auto playbackURL = preparation.lease->url();
        // The preparation stays in this coroutine's frame during the wait, and with it the lease
        // on the file.
        co_await stages->runMinePhase(SourceProcessingPhase::transcribe, preparation.asset, preparation.trackingURL,
                                      preparation.packageURL, playbackURL, shared_from_this());
      } else {
        noStageBody(SourceProcessingPhase::transcribe, assetID, preparation);
      }
      co_await saveProgressDurablyIfDue();
    }
    // Also reached when the transcription was skipped, so a skip does not hold back the
    // identification.
    enqueueIdentify(assetID);
  }
}

void AnalysisRun::enqueueIdentify(const Uuid& assetID) {
  // The erase is test and claim in one: it returns 0 for a recording that was not planned for
  // identification or was claimed earlier.
  if (unreleasedIdentifyAssetIDs_.erase(assetID) == 0) return;
  if (scheduler->isStopped()) return;
  // A queued job holds the run, and the run holds the scheduler with its queue. That circle opens
  // when the job has run or when stop clears the queue.
  scheduler->enqueue([self = shared_from_this(), assetID]() {
    return self->chainedStage(SourceProcessingPhase::identifySpeakers, assetID);
  });
}

void AnalysisRun::releaseChainIfSourceUsable(const Uuid& assetID) {
  // Claimed before the source is looked at, so the answer of the first attempt stands for the rest
  // of the run.
  if (unreleasedChainAssetIDs_.erase(assetID) == 0) return;
  auto model = model_.lock();
  if (model && model->sourceReleasesChainWork(assetID, projectID)) {
    if (scheduler->isStopped()) return;
    scheduler->enqueue([self = shared_from_this(), assetID]() {
      return self->chainedStage(SourceProcessingPhase::selectAudioSource, assetID);
    });
    return;
  }
  // Nothing to select for this recording; its step still counts.
  progress->noteStepCompleted(assetID, SourceProcessingPhase::selectAudioSource);
}

// Without stage bodies the step is noted at once, so the fraction can still reach its end; with
// the model gone nothing is noted. The model pointer is dropped before the wait, so that this
// frame does not keep the model alive through a long stage.
Task<void> AnalysisRun::chainedStage(SourceProcessingPhase phase, Uuid assetID) {
  auto self = shared_from_this();
  if (auto model = model_.lock()) {
    auto stages = model->analysisStages;
    model.reset();
    if (stages) {
      co_await stages->runPostTranscribeStage(phase, assetID, self);
    } else {
      progress->noteStepCompleted(assetID, phase);
    }
  }
  co_await saveProgressDurablyIfDue();
}

void AnalysisRun::noStageBody(SourceProcessingPhase phase, const Uuid& assetID,
                              const AnalysisStagePreparation& preparation) {
  // A model without stage bodies: the stage ends as soon as it began.
  if (auto model = model_.lock()) model->clearInFlight(preparation.trackingURL, preparation.asset);
  progress->noteStepCompleted(assetID, phase);
}

// Works in two rounds. The first waits for the identifications and for the selections released at
// the end of the wave; then the remaining selections are released and waited for. A first round
// that timed out or found the pool stopped ends the method, since a stopped pool takes no more
// jobs.
Task<void> AnalysisRun::drainMediaConsumers() {
  auto outcome = co_await scheduler->drain();
  if (auto model = model_.lock()) model->noteChainDrainOutcome(outcome, projectID);
  if (outcome.kind != AnalysisChainScheduler::DrainOutcome::Kind::drained || outcome.wasStopped) co_return;
  for (const auto& id : overlap.chainAssetIDs) releaseChainIfSourceUsable(id);
  if (model_.expired()) co_return;
  outcome = co_await scheduler->drain();
  if (auto model = model_.lock()) model->noteChainDrainOutcome(outcome, projectID);
}

Task<void> AnalysisRun::saveProgressDurablyIfDue() {
  const auto now = main_.now();
  // The time of construction counts as the last save, so the first one comes no earlier than one
  // interval into the run.
  if (now - saveThrottle.lastFiredAt < saveThrottle.interval) co_return;
  // Stamped before the save is awaited, so that a stage ending meanwhile, within the interval,
  // does not start a second one.
  saveThrottle.lastFiredAt = now;
  if (auto model = model_.lock()) {
    // The save reports its own failure.
    co_await model->saveDocumentDuringAnalysis(projectID);
  }
}

}  // namespace dedava
