// The session's side of recording availability: the verdicts of the
// availability check recorded into the run as statuses, the periodic recheck
// while a session is open, the checks before an operation, a retry, a preview
// or a reveal needs a recording, and relinking a recording to a new place.
#include "session/model.h"

#include "foundation/file_url.h"
#include "library/dezuza_recording_availability.h"

#include <algorithm>
#include <chrono>

namespace dedava::dezuza {

namespace fs = std::filesystem;
using Availability = DezuzaRecordingAvailability;
using Verdicts = std::map<Uuid, Availability>;

namespace {

// Works on the text of the path and never asks the disk: "/a/./b/../c" becomes "/a/c", but
// symbolic links are not followed.
fs::path lexicalForm(const fs::path& url) { return url.lexically_normal(); }

// The recordings as the checks of the whole session see them: a recording
// whose analysis failed before it had anything to show (in transcription or
// no phase, and without clips) is present wherever a readable file is at its
// place, so it can be retried with whatever file is there now.
std::vector<SourceAsset> recordingsToCheck(std::vector<SourceAsset> recordings) {
  for (SourceAsset& recording : recordings) {
    const auto& phase = recording.failedProcessingPhase;
    if (recording.hasFailedAnalysis() && (!phase || *phase == SourceProcessingPhase::transcribe) &&
        recording.clips.empty()) {
      // Clears the hash on this function's own copies, so the project's records keep theirs.
      recording.contentHash.reset();
    }
  }
  return recordings;
}

// The verdicts of a check that must not relink: those that are not present,
// and those present at the recording's saved place.
Verdicts withoutRelinks(const DezuzaModel& model, const Verdicts& verdicts, const DezuzaFlow& runFlow) {
  Verdicts kept;
  for (const auto& [id, verdict] : verdicts) {
    const auto recording = model.sessionAsset(id, runFlow);
    // A file found at another place is dropped from the result, not turned into a missing one.
    // Noting the rest then neither relinks that recording nor clears a status it already has.
    if (!verdict.isPresent() || (recording && lexicalForm(verdict.url()) == lexicalForm(recording->url))) {
      kept.emplace(id, verdict);
    }
  }
  return kept;
}

// A recording the check gave no verdict for counts as missing.
Availability verdictOf(const Verdicts& verdicts, const Uuid& id) {
  const auto found = verdicts.find(id);
  return found == verdicts.end() ? Availability::missing() : found->second;
}

// Holds model and run weakly, so the loop does not keep a closed session alive. It ends on
// cancellation, or when either is gone or the run is no longer the current one.
Task<void> recheckLoop(std::weak_ptr<DezuzaModel> weakModel, std::weak_ptr<DezuzaFlow> weakFlow,
                       MainExecutor::SteadyClock::duration interval) {
  const TaskContext& context = co_await currentContext();
  while (true) {
    // Sleeping comes first, so the first recheck is one full interval after the start.
    co_await sleepFor(interval);
    if (context.isCancelled()) co_return;
    std::vector<SourceAsset> recordings;
    Executor* background = nullptr;
    {
      // The strong references live only in this block. Across the check below, the loop keeps just
      // the copied recordings and the executor pointer.
      const auto model = weakModel.lock();
      const auto runFlow = weakFlow.lock();
      if (!model || !runFlow || model->flow.get() != runFlow) co_return;
      recordings = recordingsToCheck(model->sessionAssets(*runFlow));
      background = &model->appModel().backgroundExecutor();
    }
    Task<Verdicts> checking = DezuzaRecordingAvailability::checked(*background, std::move(recordings));
    const Verdicts verdicts = co_await std::move(checking);
    if (context.isCancelled()) co_return;
    const auto model = weakModel.lock();
    const auto runFlow = weakFlow.lock();
    // Whether the run is still current is not asked here: noteRecordingAvailability ignores any
    // other run, and the next round ends the loop.
    if (!model || !runFlow) co_return;
    model->noteRecordingAvailability(withoutRelinks(*model, verdicts, *runFlow), *runFlow);
  }
}

Task<void> previewRetry(std::weak_ptr<DezuzaModel> weakModel, std::shared_ptr<DezuzaFlow> noted, SourceAsset recording,
                        Executor& background) {
  Task<Verdicts> checking = DezuzaRecordingAvailability::checked(background, {recording});
  const Verdicts verdicts = co_await std::move(checking);
  const Availability verdict = verdictOf(verdicts, recording.id);
  const auto model = weakModel.lock();
  // The run noted at the call can be null, when no session was open; nothing is then recorded or
  // shown.
  if (!model || !noted || model->flow.get() != noted) co_return;
  // Must come before the recording is read again, because noting can relink it. A recording asked
  // for at /a/x.mov and found at /b/x.mov then reads /b/x.mov, and its preview is prepared anew
  // instead of retried.
  model->noteRecordingAvailability({{recording.id, verdict}}, *noted);
  const SourceAsset current = model->sessionAsset(recording.id, *noted).value_or(recording);
  const auto& neighbours = model->neighbours();
  if (!verdict.isPresent()) {
    if (neighbours.markPreviewUnavailable) neighbours.markPreviewUnavailable(recording, verdict);
  } else if (lexicalForm(current.url) == lexicalForm(recording.url)) {
    if (neighbours.retryPreview) neighbours.retryPreview(current);
  } else if (neighbours.preparePreview) {
    neighbours.preparePreview(current);  // relinked meanwhile: the new place is recorded and prepared
  }
}

Task<void> reveal(std::weak_ptr<DezuzaModel> weakModel, std::shared_ptr<DezuzaFlow> runFlow, SourceAsset recording,
                  Executor& background) {
  Task<Verdicts> checking = DezuzaRecordingAvailability::checked(background, {recording});
  const Verdicts verdicts = co_await std::move(checking);
  const Availability verdict = verdictOf(verdicts, recording.id);
  const auto model = weakModel.lock();
  if (!model || model->flow.get() != runFlow) co_return;
  // Noted before the file is shown, so a recording found elsewhere is already relinked and the
  // run's status is up to date when its problem is asked for.
  model->noteRecordingAvailability({{recording.id, verdict}}, *runFlow);
  const auto& revealFiles = model->neighbours().revealFiles;
  if (!revealFiles) co_return;
  switch (verdict.kind()) {
    case Availability::Kind::present: revealFiles({verdict.url()}, std::nullopt); break;
    case Availability::Kind::differentFile:
    case Availability::Kind::unreadable: revealFiles({verdict.url()}, runFlow->recordingProblem(recording.id)); break;
    // With no file to point at in its place, the recording's saved location as of the call is
    // shown, together with the problem.
    case Availability::Kind::missing:
    case Availability::Kind::inTrash: revealFiles({recording.url}, runFlow->recordingProblem(recording.id)); break;
  }
}

}  // namespace

// Returns copies, so changing them does not touch the project. Empty when the run has no project
// or its project is not in the application model's list.
std::vector<SourceAsset> DezuzaModel::sessionAssets(const DezuzaFlow& runFlow) const {
  const auto& projectID = runFlow.projectID.get();
  if (!projectID) return {};
  for (const Project& project : appModel_->projects.get()) {
    if (project.id == *projectID) return project.sourceAssets;
  }
  return {};
}

std::optional<SourceAsset> DezuzaModel::sessionAsset(const Uuid& recordingID, const DezuzaFlow& runFlow) const {
  for (SourceAsset& recording : sessionAssets(runFlow)) {
    // Moving is harmless here, as the list is this call's own copy.
    if (recording.id == recordingID) return std::move(recording);
  }
  return std::nullopt;
}

void DezuzaModel::noteRecordingAvailability(const Verdicts& verdicts, DezuzaFlow& runFlow) {
  // A late verdict for a run that is no longer current must not change anything.
  if (flow.get().get() != &runFlow) return;
  bool relinked = false;
  for (const auto& [id, verdict] : verdicts) {
    const auto recording = sessionAsset(id, runFlow);
    if (!recording) continue;
    auto statuses = runFlow.recordingStatuses.get();
    if (!verdict.isPresent()) {
      // Replaces any earlier status, so the latest verdict stands with the name and place the
      // recording has now.
      statuses[id] = DezuzaRecordingStatus{recording->displayName, recording->url, verdict};
      runFlow.recordingStatuses.set(std::move(statuses));
      continue;
    }
    statuses.erase(id);
    runFlow.recordingStatuses.set(std::move(statuses));
    // A present file at a new place moves the recording there. Callers that must not relink pass
    // their verdicts through withoutRelinks first.
    if (verdict.url() != recording->url) {
      relink(id, verdict.url(), std::nullopt, runFlow);
      relinked = true;
    }
  }
  // Once after the whole batch, not for each relinked recording.
  if (relinked) refreshSourceReports(runFlow);
}

void DezuzaModel::startRecordingRecheck(const std::shared_ptr<DezuzaFlow>& runFlow) {
  // Only one loop should run. The old one notices the cancellation after its current sleep or
  // check and stops before noting anything.
  if (recordingRecheckTask) recordingRecheckTask->cancel();
  using namespace std::chrono;
  const auto configured = duration_cast<MainExecutor::SteadyClock::duration>(configuration_.recordingRecheckInterval);
  // The floor keeps a tiny or zero setting from rechecking without pause: 0 becomes 50 ms, while
  // 30 s stays 30 s.
  const auto interval = std::max<MainExecutor::SteadyClock::duration>(configured, milliseconds(50));
  recordingRecheckTask = spawn(mainExecutor(), recheckLoop(weak_from_this(), runFlow, interval));
}

// Returns normally when the recording is present and throws when it is not. A recording found
// elsewhere is relinked on the way, so callers should read its place again afterwards.
Task<void> DezuzaModel::requireRecording(Uuid recordingID, std::shared_ptr<DezuzaFlow> runFlow) {
  const TaskContext& context = co_await currentContext();
  const auto recording = sessionAsset(recordingID, *runFlow);
  // A recording the session does not hold is not checked and not refused.
  if (!recording) co_return;
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  Task<Verdicts> checking = DezuzaRecordingAvailability::checked(appModel_->backgroundExecutor(), {*recording});
  const Verdicts verdicts = co_await std::move(checking);
  // Throws before anything is noted, so a cancelled operation leaves the statuses alone.
  context.checkCancellation();
  if (const auto model = weak.lock()) model->noteRecordingAvailability(verdicts, *runFlow);
  // Refused also when the run is no longer current and nothing was recorded.
  const Availability verdict = verdictOf(verdicts, recordingID);
  if (!verdict.isPresent()) {
    throw DezuzaRecordingUnavailableError(DezuzaRecordingStatus{recording->displayName, recording->url, verdict});
  }
}

// Checks every recording of the session but returns only the named ones that are unavailable. With
// A and B named, A missing, B present and an unnamed C missing, the result is {A}, while C just
// gets its status. A named id without a verdict is not returned.
Task<std::set<Uuid>> DezuzaModel::recheckFailedRecordings(std::vector<Uuid> recordingIDs,
                                                          std::shared_ptr<DezuzaFlow> runFlow) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  Task<Verdicts> checking =
      DezuzaRecordingAvailability::checked(appModel_->backgroundExecutor(), recordingsToCheck(sessionAssets(*runFlow)));
  const Verdicts verdicts = co_await std::move(checking);
  const std::set<Uuid> named(recordingIDs.begin(), recordingIDs.end());
  Verdicts ofNamed;
  Verdicts ofOthers;
  for (const auto& [id, verdict] : verdicts) (named.contains(id) ? ofNamed : ofOthers).emplace(id, verdict);
  if (const auto model = weak.lock()) {
    model->noteRecordingAvailability(ofNamed, *runFlow);  // a named recording found elsewhere is relinked
    // The others were not asked about, so they get statuses but are not moved to a new place.
    model->noteRecordingAvailability(withoutRelinks(*model, ofOthers, *runFlow), *runFlow);
  }
  std::set<Uuid> unavailable;
  for (const auto& [id, verdict] : ofNamed) {
    if (!verdict.isPresent()) unavailable.insert(id);
  }
  co_return unavailable;
}

void DezuzaModel::notePlayerReanalysed(const std::vector<Uuid>& recordingIDs, DezuzaFlow& runFlow) {
  if (flow.get().get() != &runFlow || !neighbours_.retryPreview) return;
  const auto& failedAgain = runFlow.analysisFailedSourceIDs.get();
  for (const Uuid& id : recordingIDs) {
    // A recording whose analysis failed again keeps its preview as it is.
    if (std::find(failedAgain.begin(), failedAgain.end(), id) != failedAgain.end()) continue;
    if (const auto recording = sessionAsset(id, runFlow)) neighbours_.retryPreview(*recording);
  }
}

// The player knows a file only by its place, so the recording is looked up by normalised path, and
// the first match is the one noted.
void DezuzaModel::notePlayerFound(const Availability& verdict, const fs::path& url) {
  const std::shared_ptr<DezuzaFlow> runFlow = flow.get();
  if (!runFlow) return;
  const fs::path checked = lexicalForm(url);
  for (const SourceAsset& recording : sessionAssets(*runFlow)) {
    if (lexicalForm(recording.url) != checked) continue;
    // A file found at another place is ignored here, status included.
    if (verdict.isPresent() && lexicalForm(verdict.url()) != checked) return;
    noteRecordingAvailability({{recording.id, verdict}}, *runFlow);
    return;
  }
}

Job<void> DezuzaModel::retryPreview(SourceAsset recording) {
  // The run is captured now, so previewRetry can tell after its check whether the session has
  // changed.
  return spawn(mainExecutor(),
               previewRetry(weak_from_this(), flow.get(), std::move(recording), appModel_->backgroundExecutor()));
}

void DezuzaModel::revealRecording(const Uuid& recordingID) {
  const std::shared_ptr<DezuzaFlow> runFlow = flow.get();
  if (!runFlow) return;
  auto recording = sessionAsset(recordingID, *runFlow);
  if (!recording) return;
  spawn(mainExecutor(), reveal(weak_from_this(), runFlow, std::move(*recording), appModel_->backgroundExecutor()));
}

// The name is stored both in the project and in each clip of the run, so both are updated;
// otherwise clips would go on showing the old file name.
void DezuzaModel::relink(const Uuid& recordingID, const fs::path& url,
                         const std::optional<std::vector<std::uint8_t>>& bookmark, DezuzaFlow& runFlow) {
  const auto& projectID = runFlow.projectID.get();
  if (!projectID) return;
  const std::string name = lastPathComponent(url);
  appModel_->mutateProject(*projectID, [&](Project& project) {
    for (SourceAsset& recording : project.sourceAssets) {
      if (recording.id != recordingID) continue;
      recording.url = url;
      recording.displayName = name;
      // Without a new bookmark the saved one stays.
      if (bookmark) recording.referenceBookmark = bookmark;
      return true;
    }
    return false;
  });
  std::vector<DezuzaMoment> moments = runFlow.moments.get();
  for (DezuzaMoment& moment : moments) {
    if (moment.sourceAssetID == recordingID) {
      // Rebuilt with the new name; the duration and candidate carry over.
      moment = DezuzaMoment(recordingID, name, moment.sourceDuration, moment.candidate);
    }
  }
  runFlow.moments.set(std::move(moments));
}

void DezuzaModel::observePreviewAvailability() {
  if (!neighbours_.observePreviewAvailability) return;
  // Weak, so the registered callback does not keep the model alive.
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  neighbours_.observePreviewAvailability([weak](const fs::path& url, const Availability& verdict) {
    if (const auto model = weak.lock()) model->notePlayerFound(verdict, url);
  });
}

}  // namespace dedava::dezuza
