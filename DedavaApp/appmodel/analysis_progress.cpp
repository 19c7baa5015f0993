/*
 * Turns the planned steps of a run into a weighted share of work done. The constructor gives each
 * pair of recording and phase a weight; complete and setPartial then record what has happened, and
 * the fraction and the counts are computed afresh from these tables at each call. A pair sits in
 * at most one of the completed and partial tables.
 */
#include "appmodel/analysis_progress.h"

#include <algorithm>
#include <cmath>

namespace dedava {

double AnalysisWorkPlan::phaseFactor(SourceProcessingPhase phase) {
  switch (phase) {
    case SourceProcessingPhase::transcribe:
      return 200;
    case SourceProcessingPhase::identifySpeakers:
      return 13;
    case SourceProcessingPhase::selectAudioSource:
      return 11;
  }
  return 0;
}

AnalysisWorkPlan::AnalysisWorkPlan(const std::vector<SourceProcessingQueueEntry>& entries,
                                   const std::map<Uuid, double>& durations) {
  for (const auto& entry : entries) {
    std::optional<double> weight;
    if (auto duration = durations.find(entry.assetID);
        duration != durations.end() && std::isfinite(duration->second) && duration->second > 0) {
      // Hours times phase cost: 1800 s to transcribe weigh 0.5 * 200 = 100, and identifying its
      // speakers 0.5 * 13 = 6.5.
      weight = duration->second / 3600 * phaseFactor(entry.phase);
    }
    weights_[Entry{entry.assetID, entry.phase}] = weight;
  }
}

void AnalysisWorkPlan::complete(const Uuid& assetID, SourceProcessingPhase phase) {
  const Entry entry{assetID, phase};
  if (!weights_.contains(entry)) return;
  completed_.insert(entry);
  partial_.erase(entry);
}

void AnalysisWorkPlan::setPartial(const Uuid& assetID, SourceProcessingPhase phase, double value) {
  const Entry entry{assetID, phase};
  if (!weights_.contains(entry) || completed_.contains(entry) || std::isnan(value)) return;
  const double clamped = std::clamp(value, 0.0, 1.0);
  // A new entry starts at 0, so the first report counts in full; 0.4 after 0.6 leaves 0.6.
  double& stored = partial_[entry];
  stored = std::max(stored, clamped);
}

std::optional<double> AnalysisWorkPlan::fraction() const {
  double sum = 0;
  double total = 0;
  for (const auto& [entry, weight] : weights_) {
    // One step of unknown weight makes the total unknown, and with it the whole fraction.
    if (!weight) return std::nullopt;
    total += *weight;
    if (completed_.contains(entry)) {
      sum += *weight;
    } else if (auto share = partial_.find(entry); share != partial_.end()) {
      sum += share->second * *weight;
    }
  }
  // With a finished step of 100 and a half measured one of 6.5 this gives 103.25 / 106.5, about
  // 0.97; an empty plan gives 0.
  if (total > 0) return std::min(sum / total, 1.0);
  return 0.0;
}

int AnalysisWorkPlan::recordingsDone() const {
  std::map<Uuid, bool> done;
  for (const auto& [entry, weight] : weights_) {
    auto [slot, inserted] = done.try_emplace(entry.assetID, true);
    if (!completed_.contains(entry)) slot->second = false;
  }
  return static_cast<int>(std::count_if(done.begin(), done.end(), [](const auto& pair) { return pair.second; }));
}

int AnalysisWorkPlan::recordingCount() const {
  std::set<Uuid> ids;
  for (const auto& [entry, weight] : weights_) ids.insert(entry.assetID);
  return static_cast<int>(ids.size());
}

}  // namespace dedava
