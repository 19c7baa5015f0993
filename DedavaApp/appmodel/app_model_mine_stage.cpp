// The mining stage of an analysis run: one prepared recording goes through
// the run's pipeline (transcription, or speaker identification of a
// transcribed recording), and what the pipeline publishes on the way and
// returns at the end is merged into the open project. The transcript lives
// in the package's sidecar whenever the project has a package. Also the
// entry of chained jobs and the resume mark every stage moves on.
#include "appmodel/analysis_run.h"

#include "appmodel/error_description.h"
#include "foundation/core_log.h"
#include "project/processing_timeline.h"
#include "project/project_package.h"
#include "speakers/speaker_curation.h"

#include <algorithm>

namespace dedava {

namespace {

using Phase = SourceProcessingPhase;
using AnalysisState = SourceAsset::AnalysisState;
using IdentificationState = SourceAsset::SpeakerIdentificationState;

// The pointer leads into the project's own sourceAssets, so it holds until that vector changes;
// callers look the recording up again after merging speakers. Null means the project no longer has
// a recording with this id.
SourceAsset* findAsset(Project& project, const Uuid& id) {
  auto found = std::find_if(project.sourceAssets.begin(), project.sourceAssets.end(),
                            [&](const SourceAsset& asset) { return asset.id == id; });
  return found == project.sourceAssets.end() ? nullptr : &*found;
}

// Counts a transcription stage as running for as long as it lives.
class RunningTranscription {
 public:
  // With `counts` false the guard holds no model, and neither the constructor nor the destructor
  // touches the counter, so runMinePhase can create one for every pass.
  RunningTranscription(std::shared_ptr<AppModel> model, bool counts)
      : model_(counts ? std::move(model) : nullptr) {
    if (model_) model_->incrementRunningTranscriptionStages();
  }
  // The guard owns the model until here, so the decrement has a live model to go to, also when the
  // stage ends by an exception.
  ~RunningTranscription() {
    if (model_) model_->decrementRunningTranscriptionStages();
  }
  // A copy would decrement a second time for a single increment.
  RunningTranscription(const RunningTranscription&) = delete;
  RunningTranscription& operator=(const RunningTranscription&) = delete;

 private:
  std::shared_ptr<AppModel> model_;
};

// The run's way to the model's stage bodies; holds the model weakly.
class ModelStages : public AnalysisStages {
 public:
  explicit ModelStages(std::weak_ptr<AppModel> model) : model_(std::move(model)) {}

  Task<void> runMinePhase(SourceProcessingPhase pass, SourceAsset asset, std::filesystem::path trackingURL,
                          std::optional<std::filesystem::path> packageURL, std::filesystem::path playbackURL,
                          std::shared_ptr<AnalysisRun> run) override {
    // The locked pointer lives across the co_await, so the model stays alive for the whole stage.
    // When the model is already gone, the stage ends at once without doing anything.
    if (auto model = model_.lock()) {
      co_await model->runMinePhase(pass, std::move(asset), std::move(trackingURL), std::move(packageURL),
                                   std::move(playbackURL), std::move(run));
    }
  }
  Task<void> runPostTranscribeStage(SourceProcessingPhase phase, Uuid assetID,
                                    std::shared_ptr<AnalysisRun> run) override {
    if (auto model = model_.lock()) co_await model->runPostTranscribeStage(phase, assetID, std::move(run));
  }

 private:
  std::weak_ptr<AppModel> model_;
};

}  // namespace

std::shared_ptr<AnalysisStages> AppModel::makeAnalysisStages() {
  // weak_from_this gives a usable pointer only for a model owned by a shared_ptr; without such an
  // owner each stage would find no model and do nothing.
  return std::make_shared<ModelStages>(weak_from_this());
}

Task<void> AppModel::runPostTranscribeStage(SourceProcessingPhase phase, Uuid assetID,
                                            std::shared_ptr<AnalysisRun> run) {
  // Held in the coroutine's frame so that the model outlives every suspension below.
  auto self = shared_from_this();
  const TaskContext& context = co_await currentContext();
  // Checked before beginAnalysisStage, so a cancelled project or job prepares no stage and takes
  // no lease on the file.
  if (cancelledAnalysisProjectIDs.get().contains(run->projectID) || context.isCancelled()) co_return;
  AnalysisStagePreparation preparation = beginAnalysisStage(phase, assetID, *run);
  if (!preparation.shouldRun) co_return;
  const std::filesystem::path playbackURL = preparation.lease->url();
  // Selecting the audio source has its own body; the other phases that arrive here share
  // runMinePhase, which tells them apart by `pass`.
  if (phase == Phase::selectAudioSource) {
    co_await runSelectAudioSourceStage(preparation.asset, preparation.trackingURL, preparation.packageURL,
                                       playbackURL, run);
  } else {
    co_await runMinePhase(phase, preparation.asset, preparation.trackingURL, preparation.packageURL, playbackURL,
                          run);
  }
  // Access to the file ends with the stage.
  preparation.lease.reset();
}

// Runs one pass on the background executor and merges what comes back. `asset` is a copy from
// before the stage: the pipeline works on it, while changes go to the live recording in the open
// project. A result that is missing, cancelled or abandoned is dropped, yet the step still counts
// as completed in the run's progress.
Task<void> AppModel::runMinePhase(SourceProcessingPhase pass, SourceAsset asset, std::filesystem::path trackingURL,
                                  std::optional<std::filesystem::path> packageURL, std::filesystem::path playbackURL,
                                  std::shared_ptr<AnalysisRun> run) {
  auto self = shared_from_this();
  const TaskContext& outer = co_await currentContext();
  RunningTranscription counted(self, pass == Phase::transcribe);
  // A copy, so the interval's scope applies to the work of this pass and leaves the caller's
  // context as it was.
  TaskContext context = outer;
  auto interval = ProcessingTimeline::begin(outer, packageURL, "analysis." + std::string(enumName(pass)), asset.id);
  if (interval) context.timingScope = interval->scope();

  std::weak_ptr<AppModel> weakModel = self;
  MainExecutor& main = main_;
  // The callback posts to the main executor instead of touching the model where the pipeline calls
  // it. It captures copies and a weak model, because a posted call may run after this stage has
  // ended; the run's progress is noted even when the model is gone by then.
  DedavaMiningPipeline::Progress progress = [weakModel, &main, run, trackingURL, asset,
                                             pass](const DedavaMiningPipeline::Phase& phase) {
    main.post([weakModel, run, trackingURL, asset, pass, phase] {
      if (auto model = weakModel.lock()) model->setInFlightPhase(phase, trackingURL, asset);
      run->progress->noteMeasured(phase, asset.id, pass);
    });
  };
  DedavaMiningPipeline::ProjectUpdate update = [weakModel, &main, run, asset](const Project& staged) {
    main.post([weakModel, run, asset, staged] {
      auto model = weakModel.lock();
      // Tested when the posted call runs, not when it was queued, so staged results still waiting
      // at the moment of a cancel are dropped.
      if (!model || run->cancelled) return;
      model->applyStagedMinedProject(staged, run->projectID, asset, run->force);
    });
  };

  // Marked before the pipeline starts; put back when the result is dropped.
  std::optional<IdentificationState> identificationBefore;
  if (pass == Phase::identifySpeakers) {
    mutateSourceAsset(asset.id, run->projectID, [&](SourceAsset& live) {
      // A recording already marked as identifying is left alone and identificationBefore stays
      // empty, so the restoring step further down does not undo a mark that this stage did not
      // set.
      if (live.speakerIdentificationState == IdentificationState::identifying) return false;
      identificationBefore = live.speakerIdentificationState;
      live.speakerIdentificationState = IdentificationState::identifying;
      return true;
    });
  }
  std::vector<Person> people;
  // Copied here because the background work must not read the live project; a project that is no
  // longer open gives an empty list.
  if (const Project* project = findOpenProject(run->projectID)) people = project->people;

  // Without a pipeline (a model built without services) nothing is merged.
  std::optional<Project> mined;
  if (auto pipeline = run->pipeline) {
    auto work = [pipeline, pass, playbackURL, asset, packageURL, people, progress, update,
                 context](const TaskContext& current) {
      TaskContext inner = context;
      // The captured context carries the timing scope, but the stop token has to be that of the
      // background job, so that a stop request to that job reaches the pipeline.
      inner.stopToken = current.stopToken;
      if (pass == Phase::identifySpeakers) {
        return pipeline->diarizeAsset(playbackURL, asset, packageURL, people, progress, update, inner);
      }
      std::optional<DedavaMiningPipeline::PackageContext> package;
      // Without a package the pipeline gets an empty context and so no place on disk to work with.
      if (packageURL) package = DedavaMiningPipeline::PackageContext{*packageURL, asset.id};
      return pipeline->mine(playbackURL, package, people, progress, update, inner);
    };
    mined = co_await runInBackground(background_, std::move(work));
  }
  clearInFlight(trackingURL, asset);

  // The order matters: `mined` is tested before it is dereferenced, and mergeMinedProject comes
  // last because it changes the project. It may itself return false, when the recording was
  // removed while the pipeline ran.
  const bool merged = mined && !run->cancelled && !outer.isCancelled() &&
                      !DedavaMiningPipeline::isAbandonedRun(*mined) &&
                      mergeMinedProject(pass, *mined, asset, playbackURL, *run, outer.isCancelled());
  if (!merged && identificationBefore) {
    // A dropped identification must not leave the recording looking busy.
    mutateSourceAsset(asset.id, run->projectID, [&](SourceAsset& live) {
      // Put back only if the mark is still there; a state that something else has set in the
      // meantime wins.
      if (live.speakerIdentificationState != IdentificationState::identifying) return false;
      live.speakerIdentificationState = *identificationBefore;
      return true;
    });
  }
  if (interval) {
    // Describes how the job ended, not whether its result was merged: an abandoned run in a job
    // that was not cancelled counts as returned.
    interval->end(outer.isCancelled() ? ProcessingTimeline::Termination::cancelled
                                      : ProcessingTimeline::Termination::returned);
  }
  run->progress->noteStepCompleted(asset.id, pass);
}

// Brings the final result into the open project. Returns false, with nothing changed, when the
// project is closed or the recording has no counterpart in it; the caller then puts the speaker
// identification state back.
bool AppModel::mergeMinedProject(SourceProcessingPhase pass, const Project& mined, const SourceAsset& started,
                                 const std::filesystem::path& playbackURL, const AnalysisRun& run,
                                 bool jobCancelled) {
  const Project* project = findOpenProject(run.projectID);
  // The project may have changed during the run, so the recording is matched against the current
  // list, and from here on the id found there is used instead of the id in `started`.
  const SourceAsset* found = project ? started.counterpart(project->sourceAssets) : nullptr;
  if (!found) return false;
  const Uuid recordingID = found->id;
  std::string displayName = found->displayName;
  const SourceAsset* minedRecording = mined.primarySourceAsset();
  const std::optional<Transcript> transcript = minedRecording ? minedRecording->transcript : std::nullopt;
  // Cached before the project changes, so the transcript is at hand under the recording's id by
  // the time the merged record appears.
  if (transcript) cacheResidentTranscript(*transcript, recordingID);

  const bool keepInline = !packageURL(run.projectID).has_value();
  std::optional<std::vector<std::uint8_t>> bookmark;
  // A new bookmark is made only when the run found a content hash that differs from the one it
  // started with, which includes a start without any hash. With equal hashes, or when no bookmark
  // can be made, the existing one stays.
  if (mined.contentHash && started.contentHash != mined.contentHash) {
    if (auto data = SourceBookmark::make(playbackURL)) bookmark.emplace(data->begin(), data->end());
  }
  mutateProject(run.projectID, [&](Project& copy) {
    SourceAsset* recording = findAsset(copy, recordingID);
    if (!recording) return false;
    recording->adoptMinedResult(mined, started, keepInline);
    if (bookmark) recording->referenceBookmark = bookmark;
    // Has to follow adoptMinedResult, since the next phase is worked out from the recording's
    // state with the new result in it.
    completeAutomaticResumePhase(pass, *recording, run.projectID, jobCancelled);
    // Only a forced run names the recording to mergeSpeakers.
    AppModel::mergeSpeakers(mined, copy, run.force ? std::optional<Uuid>(recordingID) : std::nullopt);
    copy.refreshSourceSummary();
    // Read afresh, so that a problem report about the sidecar carries the name as it stands after
    // the merge.
    if (const SourceAsset* now = findAsset(copy, recordingID)) displayName = now->displayName;
    return true;
  });
  if (transcript) saveTranscriptSidecar(*transcript, recordingID, displayName, run.projectID, "runMinePhase");
  return true;
}

// Takes over an intermediate state while the pipeline is still running. It copies field by field
// and leaves alone what the staged project has no value for, so an early update with just a
// duration keeps the transcript, analysis state and clips already there.
void AppModel::applyStagedMinedProject(const Project& staged, const Uuid& projectID, const SourceAsset& matching,
                                       bool forceSpeakers) {
  const Project* project = findOpenProject(projectID);
  const SourceAsset* found = project ? matching.counterpart(project->sourceAssets) : nullptr;
  const SourceAsset* stagedRecording = staged.primarySourceAsset();
  if (!found || !stagedRecording) return;
  const Uuid recordingID = found->id;
  std::string displayName = found->displayName;
  const bool hasPackage = packageURL(projectID).has_value();
  const std::optional<Transcript>& transcript = stagedRecording->transcript;
  if (transcript) cacheResidentTranscript(*transcript, recordingID);

  const bool changed = mutateProject(projectID, [&](Project& copy) {
    SourceAsset* recording = findAsset(copy, recordingID);
    if (!recording) return false;
    // Zero means not known yet: a staged 0 keeps a stored 90, a staged 120 replaces it.
    if (staged.duration > 0) recording->duration = staged.duration;
    recording->kind = staged.kind;
    if (transcript) {
      // With a package the text goes to the sidecar after the mutation and the record holds none;
      // without one, the record is where the project keeps it.
      recording->transcript = hasPackage ? std::nullopt : transcript;
      // A fresh decode decides the clamp even when it has none, which clears an older one. A
      // transcript not decoded in this run replaces the clamp only if it brings its own.
      if (stagedRecording->transcriptDecodedThisRun || stagedRecording->transcriptDurationClamp) {
        recording->transcriptDurationClamp = stagedRecording->transcriptDurationClamp;
      }
      recording->analysisState = stagedRecording->analysisState;
      recording->failedProcessingPhase = stagedRecording->failedProcessingPhase;
      recording->speakerIdentificationState = stagedRecording->speakerIdentificationState;
    }
    // Stands outside the transcript branch because this outcome can come without a transcript.
    // Clips made by hand survive; the others are removed, and an earlier failure is cleared.
    if (stagedRecording->analysisState == AnalysisState::noSpeech) {
      std::erase_if(recording->clips,
                    [](const ClipCandidate& clip) { return clip.provenance != ClipCandidate::Provenance::manual; });
      recording->analysisState = AnalysisState::noSpeech;
      recording->speakerIdentificationState = stagedRecording->speakerIdentificationState;
      recording->failureMessage.reset();
      recording->failedProcessingPhase.reset();
    }
    // The project's message takes precedence over the recording's. This comes after the no-speech
    // branch, so a failure staged together with that state is kept, while having no failure here
    // does not erase an older message.
    const std::optional<std::string> failure =
        staged.failureMessage ? staged.failureMessage : stagedRecording->failureMessage;
    if (failure) {
      recording->failureMessage = failure;
      recording->failedProcessingPhase = stagedRecording->failedProcessingPhase;
    }
    AppModel::mergeSpeakers(staged, copy, forceSpeakers ? std::optional<Uuid>(recordingID) : std::nullopt);
    copy.refreshSourceSummary();
    if (const SourceAsset* now = findAsset(copy, recordingID)) displayName = now->displayName;
    return true;
  });
  // No sidecar is written when the mutation did not go through, for instance because the recording
  // was gone.
  if (changed && transcript) {
    saveTranscriptSidecar(*transcript, recordingID, displayName, projectID, "applyStagedMinedProject");
  }
}

// Without a package there is nothing to write, as the transcript stays in the project. A failed
// write, including a package that is open elsewhere, becomes a data loss problem and a log line
// instead of an exception, so the merge that called it carries on. `context` names the calling
// stage in the log.
void AppModel::saveTranscriptSidecar(const Transcript& transcript, const Uuid& sourceID,
                                     const std::string& displayName, const Uuid& projectID,
                                     std::string_view context) {
  const auto package = packageURL(projectID);
  if (!package) return;
  try {
    writeUnderPackageLock(projectID, *package,
                          [&] { DedavaProjectPackage::saveTranscript(transcript, *package, sourceID); });
  } catch (...) {
    const std::string description = errorDescription(std::current_exception());
    reportProblem(ProjectProblem::Category::dataLoss, "Transcript save failed for " + displayName + ": " + description,
                  projectID);
    CoreLog::error("AppModel." + std::string(context) + ": failed to save transcript sidecar " + package->string() +
                   " source=" + sourceID.text() + ": " + description);
  }
}

// Works on the asset it is given, so callers pass the copy they are mutating. A failed phase
// clears the mark instead of moving it on to the next phase.
void AppModel::completeAutomaticResumePhase(SourceProcessingPhase phase, SourceAsset& asset, const Uuid& projectID,
                                            bool jobCancelled) {
  const auto package = packageURL(projectID);
  const SourceProcessingSnapshot snapshot = sourceProcessingSnapshot(asset, package, projectID);
  if (snapshot.status(phase) == SourceProcessingPhaseStatus::failed) {
    asset.clearAutomaticResumePhase();
    return;
  }
  // Either sign is enough: the job's own flag or the project's entry in the cancelled set.
  const bool cancelled = jobCancelled || cancelledAnalysisProjectIDs.get().contains(projectID);
  asset.completeAutomaticResumePhase(phase, snapshot.nextAutomaticPhase(), cancelled);
}

}  // namespace dedava
