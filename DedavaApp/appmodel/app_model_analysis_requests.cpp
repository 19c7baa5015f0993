// The request layer of analysis: one request per project is served at a
// time (a run, or a wait for recordings another run is processing); later
// requests queue and are served in merged batches. Around it: resuming
// interrupted work, default audio selection, retrying what did not
// complete, and cancelling.
#include "appmodel/analysis_run.h"
#include "appmodel/package_prune.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "project/processing_timeline.h"

#include <algorithm>

namespace dedava {

namespace {

using Phase = SourceProcessingPhase;
using PhaseSet = SourceProcessingRunScope::PhaseSet;
using AssetPhases = SourceProcessingRunScope::AssetPhases;

// Seconds a request waits for recordings that are in flight elsewhere before it gives up. The
// report to the user divides this by 60, so 900 reads as 15 minutes.
constexpr double inFlightWaitTimeout = 900;
constexpr auto inFlightPollInterval = std::chrono::milliseconds(250);

}  // namespace

std::optional<Project> AppModel::openProjectCopy(const Uuid& projectID) const {
  if (const Project* project = findOpenProject(projectID)) return *project;
  return std::nullopt;
}

// Puts a timing interval around serveAnalysisRequest and adds no analysis logic of its own. An
// exception closes the interval and then goes on to the caller; a normal return counts as
// cancelled if the context was cancelled by then.
Task<std::optional<Project>> AppModel::analyzeSources(Uuid projectID, bool force, SourceProcessingRunScope scope,
                                                      bool retryIncompleteOnly) {
  auto self = shared_from_this();
  const TaskContext& context = co_await currentContext();
  std::optional<std::filesystem::path> timelinePackage;
  if (generatedWorkIsAuthorized(projectID)) timelinePackage = packageURL(projectID);
  auto interval = ProcessingTimeline::begin(context, timelinePackage, "analysis");
  // The run's stages nest in this one.
  TaskContext timed = context;
  timed.timingScope = interval ? interval->scope() : nullptr;
  using Termination = ProcessingTimeline::Termination;
  std::optional<Project> result;
  try {
    result = co_await withContext(std::move(timed),
                                  serveAnalysisRequest(projectID, force, std::move(scope), retryIncompleteOnly));
  } catch (const CancelledError&) {
    if (interval) interval->end(Termination::cancelled);
    throw;
  } catch (...) {
    if (interval) interval->end(context.isCancelled() ? Termination::cancelled : Termination::threw);
    throw;
  }
  if (interval) interval->end(context.isCancelled() ? Termination::cancelled : Termination::returned);
  co_return result;
}

// The project's id in analyzingProjectIDs acts as the lock for one request at a time. Its holder
// fixes the scope, plans, then runs or waits, and gives the id back before it looks at the queue.
Task<std::optional<Project>> AppModel::serveAnalysisRequest(Uuid projectID, bool force,
                                                            SourceProcessingRunScope scope,
                                                            bool retryIncompleteOnly) {
  auto project = openProjectCopy(projectID);
  if (!project) co_return std::nullopt;
  if (refuseServiceMismatch(projectID, "Analyze")) co_return project;
  // A busy project only stores the request and returns the project as it stands, so callers must
  // not take the result as analyzed. The scope is stored unfiltered; a retryIncompleteOnly request
  // works out its phases when it is finally served.
  if (analyzingProjectIDs.get().contains(projectID)) {
    queuedAnalysisRequestsByProjectID.modify([&](auto& queues) {
      queues[projectID].push_back(AnalysisQueueRequest{force, scope, retryIncompleteOnly});
    });
    co_return project;
  }
  // A retry is narrowed at the moment it is served, so one that waited in the queue leaves out the
  // phases that the request before it completed.
  const SourceProcessingRunScope effective =
      retryIncompleteOnly ? SourceProcessingRunScope::assetPhases(incompleteAnalysisPhases(*project, scope)) : scope;

  // No co_await stands between the check above and this insert, so another coroutine on the same
  // executor can't start serving the project in between. An older cancellation mark goes too,
  // because it would end waitForInFlightAnalysis at once.
  analyzingProjectIDs.modify([&](auto& ids) { ids.insert(projectID); });
  cancelledAnalysisProjectIDs.modify([&](auto& ids) { ids.erase(projectID); });
  clearRunProblems(projectID);
  const auto package = packageURL(projectID);
  if (const auto* map = effective.assetPhaseMap()) {
    mutateProject(projectID, [&](Project& copy) { return clearStaleAutomaticResumePhases(*map, copy, package, force); });
  }
  project = openProjectCopy(projectID);
  std::map<Uuid, SourceProcessingSnapshot> snapshots;
  for (const auto& asset : project->sourceAssets) {
    snapshots[asset.id] = sourceProcessingSnapshot(asset, package, projectID);
  }
  std::set<std::filesystem::path> runningURLs;
  for (const auto& entry : inFlight.get()) runningURLs.insert(entry.id);
  const SourceProcessingRunPlan plan(project->sourceAssets, snapshots, runningURLs, force, effective);

  std::optional<Project> result = project;
  if (plan.requestedAssets.empty()) {
    // Nothing to do: the request still starts and ends.
  } else if (plan.targetStages.empty()) {
    // Recordings were requested but the plan has no stage to run, so the request waits for their
    // in-flight entries and returns the project as it is after that. A timeout ends the wait
    // without an exception, so the steps below still follow.
    co_await waitForInFlightAnalysis(plan.requestedURLs(), projectID, inFlightWaitTimeout);
    result = openProjectCopy(projectID);
  } else {
    result = co_await runAnalysis(projectID, force, effective, plan);
  }
  // Must come before the drain is scheduled and runs: the drain takes nothing from the queue while
  // the project's id is still in this set.
  analyzingProjectIDs.modify([&](auto& ids) { ids.erase(projectID); });
  cancelledAnalysisProjectIDs.modify([&](auto& ids) { ids.erase(projectID); });
  if (auto queue = queuedAnalysisRequestsByProjectID.get().find(projectID);
      queue != queuedAnalysisRequestsByProjectID.get().end() && !queue->second.empty()) {
    scheduleQueuedAnalysisDrain(projectID);
  }
  co_return result;
}

// Publishes the run, executes it, saves, prunes the package and withdraws the run, in that order.
// Other work can change the project during each co_await, so the result is copied again after the
// save and after the pruning.
Task<std::optional<Project>> AppModel::runAnalysis(Uuid projectID, bool force, SourceProcessingRunScope scope,
                                                   SourceProcessingRunPlan plan) {
  auto self = shared_from_this();
  std::map<Uuid, SourceAsset> assetByID;
  for (const auto& asset : plan.requestedAssets) assetByID[asset.id] = asset;
  auto run = AnalysisRun::make(self, projectID, force, std::move(scope), std::move(assetByID), plan.targetStages);
  // From here on cancelAnalysis can reach the run itself. A request that merely waits has no entry
  // here and learns of the cancellation from cancelledAnalysisProjectIDs.
  analysisRunsByProjectID[projectID] = run;
  co_await run->execute();
  co_await saveDocumentDuringAnalysis(projectID);
  auto result = openProjectCopy(projectID);
  if (auto package = packageURL(projectID); package && result) {
    auto prune = [project = *result, url = *package](const TaskContext&) { prunePackageUnderWriteLock(project, url); };
    co_await runInBackground(background_, std::move(prune));
    result = openProjectCopy(projectID);
  }
  analysisRunsByProjectID.erase(projectID);
  run->progress->finish();
  co_return result;
}

Task<std::optional<Project>> AppModel::resumeInterruptedAnalysis(Uuid projectID) {
  auto project = openProjectCopy(projectID);
  if (!project) co_return std::nullopt;
  auto scope = SourceProcessingRunScope::resume(*project);
  if (!scope) co_return project;
  co_return co_await analyzeSources(projectID, false, std::move(*scope), false);
}

// The kind of scope matters further on: a run with a phase set marks its stages for resume as
// singlePhase, and its audio selection stage does not take the shortcut for projects without a
// recorder.
Task<std::optional<Project>> AppModel::selectDefaultAudioSources(Uuid projectID) {
  auto scope = SourceProcessingRunScope::phases(PhaseSet{Phase::selectAudioSource});
  co_return co_await analyzeSources(projectID, false, std::move(scope), false);
}

// Works in two passes, because audio selection may be incomplete after the first pass for
// recordings that were not part of it. Say A has a failed phase and B has none: pass one is A with
// that phase. If B's selectAudioSource is pending afterwards, pass two is B with
// selectAudioSource. When pass one has nothing to do, pass two is not tried either.
Task<std::optional<Project>> AppModel::retryIncompleteAnalysis(Uuid projectID, std::set<Uuid> excluding) {
  auto project = openProjectCopy(projectID);
  if (!project) co_return std::nullopt;
  AssetPhases first = incompleteAnalysisPhases(*project, SourceProcessingRunScope::automatic());
  std::erase_if(first, [&](const auto& entry) { return excluding.contains(entry.first); });
  if (first.empty()) co_return project;
  auto firstScope = SourceProcessingRunScope::assetPhases(first);
  auto firstResult = co_await analyzeSources(projectID, true, std::move(firstScope), true);
  project = openProjectCopy(projectID);
  if (!project) co_return firstResult;
  AssetPhases second =
      incompleteAnalysisPhases(*project, SourceProcessingRunScope::phases({Phase::selectAudioSource}));
  // A recording whose audio selection was already in the first pass is left out, so a selection
  // that keeps failing is requested once per call and not twice.
  std::erase_if(second, [&](const auto& entry) {
    const auto earlier = first.find(entry.first);
    return excluding.contains(entry.first) ||
           (earlier != first.end() && earlier->second.contains(Phase::selectAudioSource));
  });
  if (second.empty()) co_return firstResult;
  auto secondScope = SourceProcessingRunScope::assetPhases(second);
  co_return co_await analyzeSources(projectID, false, std::move(secondScope), false);
}

// Does nothing unless the project is being analyzed. Otherwise it signals and returns: the request
// ends in its own time, and until then the project still counts as analyzing. Queued requests are
// dropped, and the resume marks of all the project's recordings are cleared, not just those in the
// run.
void AppModel::cancelAnalysis(const Uuid& projectID) {
  if (!analyzingProjectIDs.get().contains(projectID)) return;
  cancelledAnalysisProjectIDs.modify([&](auto& ids) { ids.insert(projectID); });
  if (auto run = analysisRunsByProjectID.find(projectID); run != analysisRunsByProjectID.end()) run->second->cancel();
  queuedAnalysisRequestsByProjectID.modify([&](auto& queues) { queues.erase(projectID); });
  mutateProject(projectID, [](Project& project) {
    for (auto& asset : project.sourceAssets) {
      asset.automaticResumePhase.reset();
      asset.automaticResumeScope = SourceAsset::AutomaticResumeScope::fullAnalysis;
    }
    return true;
  });
}

// Returns when none of the urls is in flight any more, but also on cancellation or timeout. These
// endings look alike to the caller, which has to read the project again to see what was finished.
Task<void> AppModel::waitForInFlightAnalysis(std::set<std::filesystem::path> urls, Uuid projectID, double timeout) {
  auto self = shared_from_this();
  const TaskContext& context = co_await currentContext();
  const auto deadline =
      main_.wallNow() + std::chrono::duration_cast<MainExecutor::WallClock::duration>(std::chrono::duration<double>(timeout));
  while (true) {
    std::vector<std::string> names;
    for (const auto& entry : inFlight.get()) {
      if (urls.contains(entry.id)) names.push_back(entry.displayName);
    }
    // Tested before the deadline, so recordings that leave the list by the last poll count as
    // finished and no timeout is reported.
    if (names.empty() || context.isCancelled() || cancelledAnalysisProjectIDs.get().contains(projectID)) co_return;
    if (main_.wallNow() >= deadline) {
      const std::string waitedFor = joined(names, ", ");
      CoreLog::error("AppModel.waitForInFlightAnalysis: gave up after " +
                     formatInteger(static_cast<std::int64_t>(timeout)) + "s waiting for " + waitedFor +
                     " (project=" + projectID.text() + ")");
      reportProblem(ProjectProblem::Category::analysis,
                    "Processing for " + waitedFor + " has been marked as running for over " +
                        formatInteger(static_cast<std::int64_t>(timeout / 60)) +
                        " minutes without finishing, so this run stopped waiting for it. Retry this recording.",
                    projectID);
      co_return;
    }
    co_await sleepFor(inFlightPollInterval);
  }
}

// Turns a scope of any kind into phases per recording. A phase set applies to each recording, a
// map only to those it names, and otherwise the automatic order supplies the candidates.
// Recordings with nothing incomplete get no entry, so an empty result means there is nothing to
// retry.
AssetPhases AppModel::incompleteAnalysisPhases(const Project& project, const SourceProcessingRunScope& scope) {
  AssetPhases result;
  const auto package = packageURL(project.id);
  for (const auto& asset : project.sourceAssets) {
    PhaseSet candidates;
    if (const auto* phases = scope.phaseSet()) {
      candidates = *phases;
    } else if (const auto* map = scope.assetPhaseMap()) {
      if (auto entry = map->find(asset.id); entry != map->end()) candidates = entry->second;
    } else {
      candidates = PhaseSet(automaticSourceProcessingOrder.begin(), automaticSourceProcessingOrder.end());
    }
    if (candidates.empty()) continue;
    const auto snapshot = sourceProcessingSnapshot(asset, package, project.id);
    PhaseSet incomplete;
    for (auto phase : candidates) {
      const auto status = snapshot.status(phase);
      if (status == SourceProcessingPhaseStatus::pending || status == SourceProcessingPhaseStatus::running ||
          status == SourceProcessingPhaseStatus::failed) {
        incomplete.insert(phase);
      }
    }
    if (!incomplete.empty()) result[asset.id] = std::move(incomplete);
  }
  return result;
}

// Drops a resume mark only if the phase it names is in the request and the snapshot says that
// phase need not be planned. A mark for a phase outside the request stays. The return value tells
// mutateProject whether anything changed.
bool AppModel::clearStaleAutomaticResumePhases(const AssetPhases& phases, Project& project,
                                               const std::optional<std::filesystem::path>& package, bool force) {
  bool changed = false;
  for (auto& asset : project.sourceAssets) {
    if (!asset.automaticResumePhase) continue;
    const auto entry = phases.find(asset.id);
    if (entry == phases.end() || !entry->second.contains(*asset.automaticResumePhase)) continue;
    const auto snapshot = sourceProcessingSnapshot(asset, package, project.id);
    if (snapshot.shouldPlan(*asset.automaticResumePhase, force)) continue;
    asset.automaticResumePhase.reset();
    asset.automaticResumeScope = SourceAsset::AutomaticResumeScope::fullAnalysis;
    changed = true;
  }
  return changed;
}

// Takes the unbroken series of requests at the front that share both flags and merges their
// scopes. With force false, false, true and equal second flags, the first two become one request
// and the third stays for the next drain. Nothing is picked from behind a differing request, which
// keeps the order of arrival.
std::optional<AppModel::AnalysisQueueRequest> AppModel::dequeueCoalescedAnalysisRequest(const Uuid& projectID) {
  const auto& queues = queuedAnalysisRequestsByProjectID.get();
  const auto queue = queues.find(projectID);
  if (queue == queues.end() || queue->second.empty()) return std::nullopt;
  // The first request, the scopes and the rest are copied out before the modify below, because
  // batchEnd points into the queue that it erases or replaces.
  const AnalysisQueueRequest first = queue->second.front();
  const auto batchEnd = std::find_if(queue->second.begin(), queue->second.end(), [&](const AnalysisQueueRequest& r) {
    return r.force != first.force || r.retryIncompleteOnly != first.retryIncompleteOnly;
  });
  std::vector<SourceProcessingRunScope> scopes;
  for (auto request = queue->second.begin(); request != batchEnd; ++request) scopes.push_back(request->scope);
  const std::vector<AnalysisQueueRequest> rest(batchEnd, queue->second.end());
  queuedAnalysisRequestsByProjectID.modify([&](auto& map) {
    if (rest.empty()) {
      map.erase(projectID);
    } else {
      map[projectID] = rest;
    }
  });
  return AnalysisQueueRequest{first.force, coalescedScope(scopes, projectID), first.retryIncompleteOnly};
}

// One automatic scope decides the result alone, and phase sets on their own are united into one
// set. Once a map is involved, the sets are spread over the project's recordings: a set
// {selectAudioSource} merged with {A: P} gives A both phases and every other recording
// selectAudioSource.
SourceProcessingRunScope AppModel::coalescedScope(const std::vector<SourceProcessingRunScope>& scopes,
                                                  const Uuid& projectID) const {
  PhaseSet unionPhases;
  AssetPhases byAsset;
  for (const auto& scope : scopes) {
    if (scope.isAutomatic()) return SourceProcessingRunScope::automatic();
    if (const auto* phases = scope.phaseSet()) unionPhases.insert(phases->begin(), phases->end());
    if (const auto* map = scope.assetPhaseMap()) {
      for (const auto& [id, phases] : *map) byAsset[id].insert(phases.begin(), phases.end());
    }
  }
  if (byAsset.empty()) return SourceProcessingRunScope::phases(unionPhases);
  if (!unionPhases.empty()) {
    if (const auto project = openProjectCopy(projectID)) {
      for (const auto& asset : project->sourceAssets) byAsset[asset.id].insert(unionPhases.begin(), unionPhases.end());
    }
  }
  return SourceProcessingRunScope::assetPhases(byAsset);
}

void AppModel::scheduleQueuedAnalysisDrain(const Uuid& projectID) {
  if (analysisQueueDrainProjectIDs.get().contains(projectID)) return;
  analysisQueueDrainProjectIDs.modify([&](auto& ids) { ids.insert(projectID); });
  auto body = [projectID](std::weak_ptr<AppModel> weakModel) -> Task<void> {
    auto model = weakModel.lock();
    if (!model) co_return;
    // Another request may have started since the drain was scheduled. The queue is then left as it
    // is, and that request schedules a drain when it ends.
    if (!model->analyzingProjectIDs.get().contains(projectID)) {
      if (auto request = model->dequeueCoalescedAnalysisRequest(projectID)) {
        // Removed before the await, because the request started here checks the queue at its end
        // and must be able to schedule the next drain for whatever is left.
        model->analysisQueueDrainProjectIDs.modify([&](auto& ids) { ids.erase(projectID); });
        co_await model->analyzeSources(projectID, request->force, request->scope, request->retryIncompleteOnly);
      }
    }
    model->analysisQueueDrainProjectIDs.modify([&](auto& ids) { ids.erase(projectID); });
  };
  spawnWeak(main_, weak_from_this(), std::move(body));
}

}  // namespace dedava
