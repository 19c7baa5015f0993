// The model's side of an analysis run: starting a stage (finding the
// recording, deciding whether the phase still has to run, marking it in
// flight and for automatic resume), the in-flight list, resume marks and the
// problem about chained jobs that outlived a cancellation.
#include "appmodel/analysis_run.h"

#include "foundation/core_log.h"
#include "foundation/format.h"

#include <algorithm>

namespace dedava {

namespace {

// A run given per recording keeps the scope the recording already carries, so working on a
// singlePhase mark does not widen it to fullAnalysis.
SourceAsset::AutomaticResumeScope resumeScope(const SourceProcessingRunScope& scope, const SourceAsset& asset) {
  if (scope.phaseSet()) return SourceAsset::AutomaticResumeScope::singlePhase;
  if (scope.assetPhaseMap()) return asset.automaticResumeScope;
  return SourceAsset::AutomaticResumeScope::fullAnalysis;
}

}  // namespace

// Decides from the project's present state whether the stage still has work. Both ways of skipping
// note the step as completed, so progress moves on without it. A stage that will run gets its
// in-flight entry, resume mark and playback lease before it is handed back.
AnalysisStagePreparation AppModel::beginAnalysisStage(SourceProcessingPhase pass, const Uuid& assetID,
                                                      AnalysisRun& run) {
  const Project* project = findOpenProject(run.projectID);
  std::optional<SourceAsset> found;
  if (project) {
    auto asset = std::find_if(project->sourceAssets.begin(), project->sourceAssets.end(),
                              [&](const SourceAsset& a) { return a.id == assetID; });
    if (asset != project->sourceAssets.end()) found = *asset;
  }
  if (!found) {
    // A recording that has left the open project since planning is still found here, in the copy
    // the run was made with.
    if (auto planned = run.assetByID.find(assetID); planned != run.assetByID.end()) found = planned->second;
  }
  if (!found) {
    run.progress->noteStepCompleted(assetID, pass);
    return AnalysisStagePreparation::skip();
  }
  run.progress->pending.currentSourceName = found->displayName;
  run.progress->pending.currentPhase = pass;
  run.progress->publishSoon();

  // A named const vector makes both branches below lvalues of one type, so the project's list is
  // not copied into a temporary that the counterpart pointer could outlive.
  const std::vector<SourceAsset> none;
  const SourceAsset* counterpart = found->counterpart(project ? project->sourceAssets : none);
  // The stage works on resolved, which can be another recording than the planned one. plannedIDs
  // leads from its id back to the planned id, and trackingURL stays with the planned recording,
  // which is why the in-flight helpers compare both URLs.
  const SourceAsset resolved = counterpart ? *counterpart : *found;
  if (resolved.id != assetID) run.progress->plannedIDs[resolved.id] = assetID;
  const std::filesystem::path trackingURL = found->url;

  const auto package = packageURL(run.projectID);
  const auto snapshot = sourceProcessingSnapshot(resolved, package, run.projectID);
  // Nothing will run, so a mark for this phase and any entry under either URL are taken away here;
  // no later step of this stage would do it.
  if (!snapshot.shouldRun(pass, run.force)) {
    clearAutomaticResumePhase(pass, resolved.id, run.projectID);
    clearInFlight(trackingURL, resolved);
    run.progress->noteStepCompleted(assetID, pass);
    return AnalysisStagePreparation::skip();
  }
  const auto& list = inFlight.get();
  // An entry under either URL is reused with the phase it has, so a recording and its counterpart
  // are not listed twice.
  if (std::none_of(list.begin(), list.end(),
                   [&](const InFlight& entry) { return entry.id == trackingURL || entry.id == resolved.url; })) {
    inFlight.modify([&](auto& entries) {
      entries.push_back(InFlight{trackingURL, resolved.displayName, DedavaMiningPipeline::Phase::idle()});
    });
  }
  markAutomaticResumePhase(pass, resumeScope(run.scope, resolved), resolved.id, run.projectID);
  return AnalysisStagePreparation{true, resolved, trackingURL, package,
                                  std::make_shared<PlaybackResourceLease>(resolved.url)};
}

void AppModel::clearInFlight(const std::filesystem::path& trackingURL, const SourceAsset& asset) {
  inFlight.modify([&](std::vector<InFlight>& entries) {
    std::erase_if(entries, [&](const InFlight& entry) { return entry.id == trackingURL || entry.id == asset.url; });
  });
}

void AppModel::setInFlightPhase(const DedavaMiningPipeline::Phase& phase, const std::filesystem::path& trackingURL,
                                const SourceAsset& asset) {
  const auto& list = inFlight.get();
  const auto found = std::find_if(list.begin(), list.end(), [&](const InFlight& entry) {
    return entry.id == trackingURL || entry.id == asset.url;
  });
  if (found == list.end()) return;
  // The position is carried over, not the iterator, because get() gives read-only access and the
  // change has to go through the vector that modify hands out.
  const auto index = static_cast<std::size_t>(found - list.begin());
  inFlight.modify([&](std::vector<InFlight>& entries) { entries[index].phase = phase; });
}

void AppModel::markAutomaticResumePhase(SourceProcessingPhase phase, SourceAsset::AutomaticResumeScope scope,
                                        const Uuid& assetID, const Uuid& projectID) {
  mutateSourceAsset(assetID, projectID, [&](SourceAsset& asset) {
    if (asset.automaticResumePhase == phase && asset.automaticResumeScope == scope) return false;
    asset.automaticResumePhase = phase;
    asset.automaticResumeScope = scope;
    return true;
  });
}

void AppModel::clearAutomaticResumePhase(SourceProcessingPhase phase, const Uuid& assetID, const Uuid& projectID) {
  mutateSourceAsset(assetID, projectID, [&](SourceAsset& asset) {
    // An empty mark also compares unequal, so both no mark and a mark for another phase are left
    // alone. If the mark has already moved on to a later phase, clearing the earlier one does not
    // remove it.
    if (asset.automaticResumePhase != phase) return false;
    asset.automaticResumePhase.reset();
    asset.automaticResumeScope = SourceAsset::AutomaticResumeScope::fullAnalysis;
    return true;
  });
}

void AppModel::noteChainDrainOutcome(const AnalysisChainScheduler::DrainOutcome& outcome, const Uuid& projectID) {
  // Other outcomes need no report. With stillRunning at 1 the text begins "1 processing step did
  // not stop", with 3 it begins "3 processing steps did not stop".
  if (outcome.kind != AnalysisChainScheduler::DrainOutcome::Kind::unwindTimedOut) return;
  const std::string count = formatInteger(outcome.stillRunning);
  CoreLog::error("AppModel.analyzeSources: chain pool left " + count +
                 " job(s) unwinding past the cancel deadline (project=" + projectID.text() + ")");
  reportProblem(ProjectProblem::Category::analysis,
                count + " processing step" + (outcome.stillRunning == 1 ? "" : "s") +
                    " did not stop when the run was cancelled. Anything they were still working on may be "
                    "unfinished \u2014 retry this recording to redo it.",
                projectID);
}

}  // namespace dedava
