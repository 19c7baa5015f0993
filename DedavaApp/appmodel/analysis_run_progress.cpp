/*
 * Collects the reports of a run's stages and copies the resulting record into the model. A report
 * changes the plan or the detail texts, updates the pending record and asks for a publication,
 * which happens at once or through a single delayed write that takes whatever the record holds by
 * then. After finish the flag it sets turns away further writes, a delayed one already posted
 * included.
 */
#include "appmodel/analysis_run_progress.h"

#include <algorithm>

namespace dedava {

std::shared_ptr<AnalysisRunProgress> AnalysisRunProgress::make(const std::shared_ptr<AppModel>& model, Uuid projectID,
                                                                AnalysisWorkPlan plan) {
  std::shared_ptr<AnalysisRunProgress> progress(new AnalysisRunProgress(model, projectID, std::move(plan)));
  // Filled in before the first write, so the record starts with the planned number of recordings.
  progress->refreshWork();
  model->projectAnalysisProgress.modify([&](auto& map) { map[projectID] = progress->pending; });
  return progress;
}

AnalysisRunProgress::AnalysisRunProgress(const std::shared_ptr<AppModel>& model, Uuid projectID,
                                         AnalysisWorkPlan plan)
    : model_(model),
      main_(model->mainExecutor()),
      projectID_(projectID),
      plan_(std::move(plan)),
      lastPublish_(main_.now()) {}

Uuid AnalysisRunProgress::plannedID(const Uuid& assetID) const {
  // An identifier without a mapping stands for itself, so only re-imported recordings need an
  // entry.
  const auto found = plannedIDs.find(assetID);
  return found == plannedIDs.end() ? assetID : found->second;
}

void AnalysisRunProgress::refreshWork() {
  pending.fraction = plan_.fraction();
  pending.recordingsDone = plan_.recordingsDone();
  pending.recordings = plan_.recordingCount();
}

void AnalysisRunProgress::noteStepCompleted(const Uuid& assetID, SourceProcessingPhase phase) {
  plan_.complete(plannedID(assetID), phase);
  refreshWork();
  publishSoon();
}

void AnalysisRunProgress::noteMeasured(const DedavaMiningPipeline::Phase& measured, const Uuid& assetID,
                                       SourceProcessingPhase pass) {
  using Kind = DedavaMiningPipeline::Phase::Kind;
  if (measured.kind() != Kind::transcribing && measured.kind() != Kind::diarizing) return;
  const auto share = measured.fraction();
  if (!share) return;
  plan_.setPartial(plannedID(assetID), pass, *share);
  refreshWork();
  publishSoon();
}

void AnalysisRunProgress::setDetail(const Uuid& assetID, std::string text) {
  // Clearing retires the owner, so a late report from a stage that is over cannot bring its text
  // back.
  if (retiredDetailOwners_.contains(assetID)) return;
  // An owner keeps the place of its first text. If A, B, C and then A again report, A's text
  // shows; clearing A then shows C's.
  if (!detailsByAssetID_.contains(assetID)) detailOwnerOrder_.push_back(assetID);
  detailsByAssetID_[assetID] = text;
  pending.currentDetail = std::move(text);
  publishSoon();
}

void AnalysisRunProgress::clearDetail(const Uuid& assetID) {
  retiredDetailOwners_.insert(assetID);
  detailsByAssetID_.erase(assetID);
  std::erase(detailOwnerOrder_, assetID);
  if (detailOwnerOrder_.empty()) {
    pending.currentDetail.reset();
  } else {
    // Both containers hold the same owners, so this lookup finds an existing text.
    pending.currentDetail = detailsByAssetID_[detailOwnerOrder_.back()];
  }
  publishSoon();
}

void AnalysisRunProgress::publishSoon() {
  if (finished_) return;
  const auto elapsed = main_.now() - lastPublish_;
  if (elapsed >= publishInterval) {
    publishNow();
    return;
  }
  if (flushScheduled_) return;  // the waiting flush publishes the newest record
  flushScheduled_ = true;
  // A report 100 ms after the last write waits the remaining 150 ms, and reports in that time join
  // the same write.
  const auto wait = std::max(MainExecutor::SteadyClock::duration::zero(),
                             std::chrono::duration_cast<MainExecutor::SteadyClock::duration>(publishInterval) - elapsed);
  // Held weakly, so a posted flush does not prolong the life of this object.
  std::weak_ptr<AnalysisRunProgress> weakSelf = weak_from_this();
  main_.postAfter(wait, [weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->flushScheduled_ = false;
    self->publishNow();
  });
}

void AnalysisRunProgress::publishNow() {
  if (finished_) return;
  if (auto model = model_.lock()) {
    model->projectAnalysisProgress.modify([&](auto& map) { map[projectID_] = pending; });
  }
  lastPublish_ = main_.now();
}

void AnalysisRunProgress::finish() {
  // Set before the record is erased, because a later write would put it back into the map.
  finished_ = true;
  if (auto model = model_.lock()) model->projectAnalysisProgress.modify([&](auto& map) { map.erase(projectID_); });
}

}  // namespace dedava
