// One analysis run of a project: a strictly serial transcription wave, and a
// pool of chained jobs in which each recording's speaker identification
// starts once it is transcribed (at once when the run does not transcribe
// it) and its audio-source selection at the end of the wave (when the run
// does not identify it) or after every identification has ended. The run
// also saves the package durably at a throttled rate and unwinds within a
// bounded time when cancelled. The stage bodies are reached through
// AnalysisStages. Main thread only.
#pragma once

#include "appmodel/analysis_chain_scheduler.h"
#include "appmodel/analysis_run_progress.h"
#include "appmodel/analysis_stage_preparation.h"
#include "appmodel/app_model.h"
#include "project/source_access.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace dedava {

class AnalysisRun;

// The bodies of the stages. They never throw into the run: a failure is
// recorded on the recording and reported by the stage. Each reports through
// the run's progress and the model's in-flight list, removes its in-flight
// entry on its way out and notes its step completed.
class AnalysisStages {
 public:
  virtual ~AnalysisStages() = default;
  // Transcribes the prepared recording and stores the result.
  virtual Task<void> runMinePhase(SourceProcessingPhase pass, SourceAsset asset, std::filesystem::path trackingURL,
                                  std::optional<std::filesystem::path> packageURL, std::filesystem::path playbackURL,
                                  std::shared_ptr<AnalysisRun> run) = 0;
  // identifySpeakers or selectAudioSource: returns at once when the project's
  // analysis or the job is cancelled; otherwise begins the stage with
  // AppModel::beginAnalysisStage and performs it.
  virtual Task<void> runPostTranscribeStage(SourceProcessingPhase phase, Uuid assetID,
                                            std::shared_ptr<AnalysisRun> run) = 0;
};

class AnalysisRun : public std::enable_shared_from_this<AnalysisRun> {
 public:
  // Publishes the project's starting progress at once.
  static std::shared_ptr<AnalysisRun> make(const std::shared_ptr<AppModel>& model, Uuid projectID, bool force,
                                           SourceProcessingRunScope scope, std::map<Uuid, SourceAsset> assetByID,
                                           const std::vector<SourceProcessingQueueEntry>& entries);
  AnalysisRun(const AnalysisRun&) = delete;
  AnalysisRun& operator=(const AnalysisRun&) = delete;

  // Runs the stages and returns when they have ended, normally or by
  // cancellation; never throws. A cancellation of the caller cancels the run.
  // Called once.
  Task<void> execute();
  // What a cancellation from outside does: the wave stops before its next
  // recording, the chained jobs are cancelled and pending ones dropped.
  void cancel();

  const Uuid projectID;
  const bool force;
  const SourceProcessingRunScope scope;
  const std::shared_ptr<DedavaMiningPipeline> pipeline;
  const std::map<Uuid, SourceAsset> assetByID;
  const SourceProcessingOverlapPlan overlap;
  const std::shared_ptr<AnalysisRunProgress> progress;
  const std::shared_ptr<AnalysisChainScheduler> scheduler;
  bool cancelled = false;
  std::optional<Job<void>> executionTask;

  struct SaveThrottle {
    MainExecutor::SteadyClock::duration interval;
    MainExecutor::SteadyClock::time_point lastFiredAt;
  };
  SaveThrottle saveThrottle;

 private:
  AnalysisRun(const std::shared_ptr<AppModel>& model, Uuid projectID, bool force, SourceProcessingRunScope scope,
              std::map<Uuid, SourceAsset> assetByID, const std::vector<SourceProcessingQueueEntry>& entries);

  Task<void> executeStages();
  Task<void> runTranscribeWave();
  Task<void> drainMediaConsumers();
  Task<void> saveProgressDurablyIfDue();
  void enqueueIdentify(const Uuid& assetID);
  void releaseChainIfSourceUsable(const Uuid& assetID);
  Task<void> chainedStage(SourceProcessingPhase phase, Uuid assetID);
  void noStageBody(SourceProcessingPhase phase, const Uuid& assetID, const AnalysisStagePreparation& preparation);
  bool projectIsCancelled() const;

  std::weak_ptr<AppModel> model_;
  MainExecutor& main_;
  std::set<Uuid> unreleasedIdentifyAssetIDs_;
  std::set<Uuid> unreleasedChainAssetIDs_;
};

}  // namespace dedava
