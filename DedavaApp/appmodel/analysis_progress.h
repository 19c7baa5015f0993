// How far a project's analysis run has got: the record the window shows
// (ProjectAnalysisProgress) and the run's work plan, which weights each
// planned (recording, phase) step by the recording's length and the phase's
// cost and turns finished and partly measured steps into one fraction.
#pragma once

#include "foundation/uuid.h"
#include "project/source_processing_phase.h"
#include "project/source_processing_plan.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dedava {

struct ProjectAnalysisProgress {
  // Weighted share of the run's work done, 0 to 1; none when some planned
  // step has no weight.
  std::optional<double> fraction;
  int recordingsDone = 0;
  int recordings = 0;
  std::optional<std::string> currentSourceName;
  std::optional<SourceProcessingPhase> currentPhase;
  std::optional<std::string> currentDetail;

  bool operator==(const ProjectAnalysisProgress&) const = default;
};

class AnalysisWorkPlan {
 public:
  AnalysisWorkPlan() = default;
  // A later duplicate entry replaces an earlier one. A recording without a
  // positive finite duration gives its steps no weight.
  AnalysisWorkPlan(const std::vector<SourceProcessingQueueEntry>& entries, const std::map<Uuid, double>& durations);

  // The cost of an hour of recording in each phase.
  static double phaseFactor(SourceProcessingPhase phase);

  // Unplanned steps change nothing.
  void complete(const Uuid& assetID, SourceProcessingPhase phase);
  // A step's measured share never goes down; clamped to 0...1, a
  // not-a-number value is ignored, a completed step ignores it.
  void setPartial(const Uuid& assetID, SourceProcessingPhase phase, double value);

  std::optional<double> fraction() const;
  int recordingsDone() const;
  int recordingCount() const;

  bool operator==(const AnalysisWorkPlan&) const = default;

 private:
  struct Entry {
    Uuid assetID;
    SourceProcessingPhase phase = SourceProcessingPhase::transcribe;
    auto operator<=>(const Entry&) const = default;
  };

  std::map<Entry, std::optional<double>> weights_;
  std::set<Entry> completed_;
  std::map<Entry, double> partial_;
};

}  // namespace dedava
