// The progress object of one analysis run: keeps the run's work plan and the
// record being built, takes the stages' reports (steps completed, measured
// shares, short detail texts) and publishes the record into the model's
// projectAnalysisProgress, at most once per 0.25 s plus one trailing write
// that carries the newest state. Main thread only.
#pragma once

#include "appmodel/analysis_progress.h"
#include "appmodel/app_model.h"
#include "pipeline/mining_pipeline.h"

#include <memory>

namespace dedava {

class AnalysisRunProgress : public std::enable_shared_from_this<AnalysisRunProgress> {
 public:
  static constexpr std::chrono::milliseconds publishInterval{250};

  // Publishes the starting record at once, so the window sees the run before
  // any stage begins.
  static std::shared_ptr<AnalysisRunProgress> make(const std::shared_ptr<AppModel>& model, Uuid projectID,
                                                   AnalysisWorkPlan plan);
  AnalysisRunProgress(const AnalysisRunProgress&) = delete;
  AnalysisRunProgress& operator=(const AnalysisRunProgress&) = delete;

  const Uuid& projectID() const { return projectID_; }
  const AnalysisWorkPlan& plan() const { return plan_; }

  // The record being built; the run writes the current source and phase here.
  ProjectAnalysisProgress pending;
  // Recording a stage works on → the recording planned for it (a recording
  // re-imported under a new identifier while the run went on).
  std::map<Uuid, Uuid> plannedIDs;

  // A step ended: done, skipped, or not possible.
  void noteStepCompleted(const Uuid& assetID, SourceProcessingPhase phase);
  // The pipeline's report; only transcribing and diarizing carry a share.
  void noteMeasured(const DedavaMiningPipeline::Phase& measured, const Uuid& assetID, SourceProcessingPhase pass);
  // Several recordings' stages may show details at once: the newest text is
  // shown, and after a clear the text of the latest owner still active. A
  // cleared owner is ignored for the rest of the run.
  void setDetail(const Uuid& assetID, std::string text);
  void clearDetail(const Uuid& assetID);

  void refreshWork();
  void publishSoon();
  void publishNow();
  // The run has ended: the project's record leaves the model and nothing is
  // published any more.
  void finish();

 private:
  AnalysisRunProgress(const std::shared_ptr<AppModel>& model, Uuid projectID, AnalysisWorkPlan plan);
  Uuid plannedID(const Uuid& assetID) const;

  std::weak_ptr<AppModel> model_;
  MainExecutor& main_;
  Uuid projectID_;
  AnalysisWorkPlan plan_;
  MainExecutor::SteadyClock::time_point lastPublish_;
  bool flushScheduled_ = false;
  bool finished_ = false;
  std::vector<Uuid> detailOwnerOrder_;
  std::map<Uuid, std::string> detailsByAssetID_;
  std::set<Uuid> retiredDetailOwners_;
};

}  // namespace dedava
