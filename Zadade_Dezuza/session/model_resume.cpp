// Resuming a reopened library session: loading the package and what lies
// beside it, rebuilding the run from it, and deciding what work is still
// owed (analysis, clip reading, ordering) and whether it may go on now.
#include "session/model.h"

#include "appmodel/error_description.h"
#include "foundation/format.h"
#include "library/dezuza_curation.h"
#include "library/dezuza_export_ledger.h"
#include "library/dezuza_recording_hash_memo.h"
#include "look/dezuza_branding.h"
#include "project/project_package.h"
#include "readings/record_store.h"
#include "remotellm/llm_reasoning_journal.h"

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// The project with its recordings' current locations, together with the verdict on each one. Both
// travel together because the verdicts describe the relinked paths, not those first loaded.
struct CheckedRecordings {
  Project project;
  std::map<Uuid, DezuzaRecordingAvailability> availability;
};

// Follows moved recordings, then checks each where it is now. Blocking.
CheckedRecordings checkRecordings(const Project& loaded) {
  AppModel::RelinkedSources relinked = AppModel::relinkingMovedSources(loaded);
  std::set<Uuid> trashed;
  for (const SourceAsset& recording : relinked.inTrash) trashed.insert(recording.id);
  CheckedRecordings checked{std::move(relinked.project), {}};
  for (const SourceAsset& recording : checked.project.sourceAssets) {
    // If two entries share an ID, the first one decides the verdict and the file is not hashed
    // again.
    if (checked.availability.contains(recording.id)) continue;
    std::error_code error;
    DezuzaRecordingAvailability verdict = DezuzaRecordingAvailability::missing();
    // With an error code this check does not throw: a path that can't be examined counts as not
    // there and ends as missing or in the Trash.
    if (fs::exists(recording.url, error)) {
      try {
        const std::string hash = DezuzaRecordingHashMemo::shared().hash(recording.url);
        // A recording without a stored hash has nothing to compare with and counts as present. The
        // hash is still asked for first, so a file that can't be read is noticed even then.
        verdict = recording.contentHash && hash != *recording.contentHash
                      ? DezuzaRecordingAvailability::differentFile(recording.url)
                      : DezuzaRecordingAvailability::present(recording.url);
      } catch (...) {
        // One unreadable file becomes a verdict of its own and does not stop the checks of the
        // others.
        verdict = DezuzaRecordingAvailability::unreadable(recording.url);
      }
    } else if (trashed.contains(recording.id)) {
      verdict = DezuzaRecordingAvailability::inTrash();
    }
    checked.availability.emplace(recording.id, std::move(verdict));
  }
  return checked;
}

// "A", "A and B", "A, B and C", "A, B and 3 more recordings".
std::string namesText(const std::vector<std::string>& names) {
  if (names.size() == 1) return names.front();
  // Four names give "A, B and 2 more recordings". Three fall through to the loop, which joins all
  // but the last as "A, B" before " and C" is added.
  if (names.size() >= 4) {
    return names[0] + ", " + names[1] + " and " + formatInteger(static_cast<std::int64_t>(names.size() - 2)) +
           " more recordings";
  }
  std::string text;
  for (std::size_t index = 0; index + 1 < names.size(); ++index) text += (index == 0 ? "" : ", ") + names[index];
  return text + " and " + names.back();
}

std::vector<std::string> displayNames(const std::vector<SourceAsset>& recordings) {
  std::vector<std::string> names;
  for (const SourceAsset& recording : recordings) names.push_back(recording.displayName);
  return names;
}

}  // namespace

// The loader holds the executor, not the model. Its coroutine reads that capture from the lambda
// object, so the loader must outlive the task it returns; resume keeps it as a parameter for that
// reason.
DezuzaModel::ProjectLoader DezuzaModel::defaultProjectLoader() const {
  return [&background = appModel_->backgroundExecutor()](fs::path packageURL) -> Task<Project> {
    auto read = [packageURL](const TaskContext&) { return DedavaProjectPackage::readMetadataOnly(packageURL); };
    co_return co_await runInBackground(background, std::move(read));
  };
}

// Joins up to three clauses with semicolons. With A owing analysis, B and C not clipped and
// ordering open, the text is "A still owes analysis; B and C have not been clipped;
// strongest-first ordering is unfinished". With nothing owed it is empty.
std::string DezuzaModel::owedWork(const std::vector<std::string>& analysis, const std::vector<std::string>& clipping,
                                  bool orderingUnfinished) {
  std::vector<std::string> clauses;
  if (!analysis.empty()) {
    clauses.push_back(namesText(analysis) + (analysis.size() == 1 ? " still owes" : " still owe") + " analysis");
  }
  if (!clipping.empty()) {
    clauses.push_back(namesText(clipping) + (clipping.size() == 1 ? " has" : " have") + " not been clipped");
  }
  if (orderingUnfinished) clauses.emplace_back("strongest-first ordering is unfinished");
  std::string text;
  for (const std::string& clause : clauses) text += (text.empty() ? "" : "; ") + clause;
  return text;
}

// Lists the recordings whose analysis has not come to an end. An end in failure, an unreadable
// file or no speech counts as an end, so reopening a session does not by itself repeat it.
std::vector<SourceAsset> DezuzaModel::owedAnalysis(const Project& project) {
  using State = SourceAsset::AnalysisState;
  using Status = SourceProcessingPhaseStatus;
  std::vector<SourceAsset> owed;
  for (const SourceAsset& recording : project.sourceAssets) {
    bool owes = false;
    switch (recording.analysisState) {
      case State::failed:
      case State::unreadable:
      case State::noSpeech: break;
      case State::imported:
      case State::inspected: owes = true; break;
      case State::transcribed: {
        const SourceProcessingSnapshot snapshot = appModel_->sourceProcessingSnapshot(recording, project.id);
        auto unfinished = [&](SourceProcessingPhase phase) {
          const auto found = snapshot.statuses.find(phase);
          // A phase with no recorded status counts as pending, so it is owed. A phase that failed
          // is neither pending nor running and does not make the recording owe work.
          const Status status = found == snapshot.statuses.end() ? Status::pending : found->second;
          return status == Status::pending || status == Status::running;
        };
        owes =
            unfinished(SourceProcessingPhase::identifySpeakers) || unfinished(SourceProcessingPhase::selectAudioSource);
        break;
      }
    }
    if (owes) owed.push_back(recording);
  }
  return owed;
}

// Looks at transcribed recordings only; the others have nothing to clip yet. Without a digest
// function no record can be compared, so nothing is reported as owed.
std::vector<SourceAsset> DezuzaModel::owedClipping(const Project& project, const fs::path& packageURL) const {
  std::vector<SourceAsset> owed;
  if (!neighbours_.readerInputDigest) return owed;
  for (const SourceAsset& recording : project.sourceAssets) {
    if (recording.analysisState != SourceAsset::AnalysisState::transcribed) continue;
    // Starts as owed, so a recording with no current record, or one whose record can't be loaded,
    // is read again.
    bool owes = true;
    try {
      const TranscriptReader::RecordStore::Loaded loaded =
          TranscriptReader::RecordStore::load(packageURL, recording.id);
      if (const auto* record = loaded.currentRecord()) {
        const std::string digest = neighbours_.readerInputDigest(recording.id, project.id);
        // With a current record, work is owed only when it was made from the same input and is
        // unfinished. A complete record owes nothing, and neither does one with another digest,
        // even if it is incomplete.
        owes = record->inputDigest == digest && !record->isComplete();
      }
    } catch (...) {
    }
    if (owes) owed.push_back(recording);
  }
  return owed;
}

// Loads everything into locals first and touches the run's data only once all of it has arrived.
// The model may go away at a wait, so its lifetime is checked before its members are used again.
Task<void> DezuzaModel::resume(std::shared_ptr<DezuzaFlow> runFlow, ProjectLoader loadProject) {
  using Stage = DezuzaFailure::Stage;
  if (!runFlow->resumedPackageURL) co_return;
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  const fs::path packageURL = *runFlow->resumedPackageURL;
  // Without a saved name the folder's own name serves, minus its extension: "Interview.pkg"
  // becomes "Interview".
  const std::string name = runFlow->resumedSessionName.value_or(packageURL.stem().string());
  const std::string goneMessage = name + " can't be opened: its folder was moved or deleted outside " +
                                  std::string(DezuzaBranding::productName) + ". Click Back to Library.";
  runFlow->statusDetail.set("Opening " + name + "\u2026");
  std::error_code missing;
  if (!fs::exists(packageURL, missing)) {
    // The library list is refreshed as well, because it may still show the session whose folder is
    // gone.
    fail(*runFlow, Stage::sessionGone, goneMessage, context.stopToken);
    refreshLibrary();
    co_return;
  }

  Executor& background = appModel_->backgroundExecutor();
  std::optional<CheckedRecordings> checked;
  std::optional<DezuzaCuration> curation;
  std::map<Uuid, DezuzaMomentEdit> edits;
  std::optional<std::vector<DezuzaExportRecord>> exports;
  std::exception_ptr exportsFailure;
  LLMReasoningJournal::RecordedSpend recorded;
  std::exception_ptr loadFailure;
  try {
    // The previous run has to drain before this one joins the package's write lock and reads the
    // project.
    co_await awaitPriorFlowDrain(runFlow);
    if (weak.expired()) co_return;
    writeLock = std::make_shared<SharedPackageWriteLock>(SharedPackageWriteLock::join(packageURL));
    Project loaded = co_await loadProject(packageURL);
    auto check = [loaded = std::move(loaded)](const TaskContext&) { return checkRecordings(loaded); };
    checked.emplace(co_await runInBackground(background, std::move(check)));
    if (weak.expired()) co_return;
    // Throwing sends a cancelled load through the same handler as a failed one, where it ends
    // without a message.
    if (context.isCancelled()) throw CancelledError();
    // The curation, the moment edits and the export history lie beside the package, in its parent
    // folder, while the spend is read from the package itself.
    const fs::path container = packageURL.parent_path();
    curation = DezuzaCurationStore::load(container);
    if (neighbours_.loadMomentEdits) edits = neighbours_.loadMomentEdits(container);
    // The export history has its own handler: if it can't be read, the session still opens and the
    // run gets a note instead of a failure.
    try {
      exports = DezuzaExportLedger::load(container);
    } catch (...) {
      exportsFailure = std::current_exception();
    }
    auto sum = [packageURL](const TaskContext&) { return LLMReasoningJournal::recordedSpend(packageURL); };
    recorded = co_await runInBackground(background, std::move(sum));
    if (weak.expired()) co_return;
    if (context.isCancelled()) throw CancelledError();
  } catch (...) {
    loadFailure = std::current_exception();
  }
  if (loadFailure) {
    // Cancellation shows up either on the context or as the exception itself, so both are
    // examined.
    bool cancelled = context.isCancelled();
    try {
      std::rethrow_exception(loadFailure);
    } catch (const CancelledError&) {
      cancelled = true;
    } catch (...) {
    }
    // Order matters here: the model must be known to exist before its flow is read, and this run
    // must still be the current one before the write lock is released, since a newer run may have
    // set that member.
    if (cancelled || weak.expired() || flow.get() != runFlow) co_return;
    writeLock.reset();
    fail(*runFlow, Stage::libraryOpen, "Could not open " + name + ": " + errorDescription(loadFailure),
         context.stopToken);
    co_return;
  }

  attach(checked->project, packageURL, runFlow);
  // The earlier spend is added to what the run already counts, not put in its place: 0.40 recorded
  // and 0.10 counted make 0.50.
  runFlow->changeSpend([&](DezuzaRunSpend& spend) {
    spend.reportedUSD += recorded.usd;
    spend.answers += recorded.answers;
    spend.unreported += recorded.unreported;
  });
  runFlow->curation.set(std::move(curation));
  runFlow->presentationEdits.set(std::move(edits));
  noteRecordingAvailability(checked->availability, *runFlow);
  if (exports) {
    runFlow->exportRecords.set(std::move(*exports));
  } else {
    runFlow->appendProblemNote(
        "The export history (exports.json) could not be read, so the clip list can't show which clips were exported: " +
        DezuzaExportLedger::loadFailureReason(exportsFailure));
  }
  const std::optional<Uuid> projectID = runFlow->projectID.get();
  if (!projectID || !currentProject()) {
    fail(*runFlow, Stage::libraryOpen, "Could not open " + name + ": the project did not attach.", context.stopToken);
    co_return;
  }
  // Checked a second time because the folder can vanish during the waits above; going on would
  // mean working on a package that is no longer there.
  if (!DedavaProjectPackage::folderIsPresent(packageURL)) {
    fail(*runFlow, Stage::sessionGone, goneMessage, context.stopToken);
    refreshLibrary();
    co_return;
  }
  rebuildProblemMessages(*runFlow);
  // Must be set before the owed work is decided. When it is false, resumeOwedWork starts no owed
  // work, and the retries of failed or outdated recordings return 0.
  runFlow->generatedWorkIsAuthorized = appModel_->generatedWorkIsAuthorized(*projectID);

  auto decide = [weak, runFlow, projectID = *projectID, packageURL]() -> Task<void> {
    // A plain pointer: nothing holds the model across the waits.
    if (DezuzaModel* const model = weak.lock().get()) co_await model->resumeOwedWork(runFlow, projectID, packageURL);
  };
  // A run without authorisation passes no package path to the timing wrapper; the stage itself is
  // still handed over.
  const std::optional<fs::path> timed =
      runFlow->generatedWorkIsAuthorized ? std::optional<fs::path>(packageURL) : std::nullopt;
  try {
    co_await timedStage(timed, "flow.reopen", std::move(decide));
  } catch (...) {
  }
}

// Works out what is owed and takes one of three routes: nothing owed finishes the session,
// analysis owed runs the whole pipeline, and otherwise only clipping and ordering go on. Lack of
// authorisation or an unavailable recording stops the last two.
Task<void> DezuzaModel::resumeOwedWork(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID, fs::path packageURL) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  const Project* project = openProject(projectID);
  if (!project) co_return;
  const std::vector<SourceAsset> analysis = owedAnalysis(*project);
  const std::vector<SourceAsset> clipping = owedClipping(*project, packageURL);
  const bool ordering = neighbours_.orderingOwed && neighbours_.orderingOwed(projectID);

  // Even with nothing owed the clipping worker is started and awaited before the session is
  // completed. Analysis is marked settled before that start.
  if (analysis.empty() && clipping.empty() && !ordering) {
    analysisSettled = true;
    if (failIfAnalysisHalted(*runFlow, projectID, context.stopToken)) co_return;
    startClippingWorker(runFlow, context);
    // The job is copied out, so the wait does not depend on a member of a model that may go away
    // or start another worker meanwhile.
    if (std::optional<Job<void>> worker = clippingWorkerTask) {
      try {
        co_await worker->waitToEnd();
      } catch (...) {
      }
    }
    // A failure already reported by the worker must not be overwritten by completion.
    if (weak.expired() || context.isCancelled() || runFlow->phase() == DezuzaFlow::Phase::failed) co_return;
    complete(*runFlow, "This session produced no clips.");
    co_return;
  }
  if (!runFlow->generatedWorkIsAuthorized) {
    fail(*runFlow, DezuzaFailure::Stage::libraryOpen,
         mismatchedOpenMessage(project->packageProvenance, appModel_->generatedPackageProvenanceForDisplay(),
                               owedWork(displayNames(analysis), displayNames(clipping), ordering)),
         context.stopToken);
    co_return;
  }

  // A recording can stand in both lists' checks but is needed once, so the IDs are gathered in a
  // set.
  std::set<Uuid> owedIDs;
  for (const auto* list : {&analysis, &clipping}) {
    for (const SourceAsset& recording : *list) owedIDs.insert(recording.id);
  }
  std::set<Uuid> blocked;
  std::vector<std::string> lines;
  const auto statuses = runFlow->recordingStatuses.get();
  for (const SourceAsset& recording : project->sourceAssets) {
    const auto status = statuses.find(recording.id);
    // Only recordings that owe work can block. If A is missing but fully clipped and B is missing
    // and still owes clips, the message names B alone and A holds nothing up.
    if (status == statuses.end() || !owedIDs.contains(recording.id) || blocked.contains(recording.id)) continue;
    blocked.insert(recording.id);
    lines.push_back(status->second.availability.problem(status->second.name, status->second.savedURL, "click Retry")
                        .value_or(status->second.name));
  }
  if (!blocked.empty()) {
    // The whole set is stored on the run and the message has one line per recording, so the user
    // sees all the obstacles at once.
    runFlow->unreachableRecordingIDs.set(blocked);
    std::string message;
    for (const std::string& line : lines) message += (message.empty() ? "" : "\n") + line;
    fail(*runFlow, DezuzaFailure::Stage::libraryOpen, message, context.stopToken);
    co_return;
  }

  // The memory check covers both routes below; the AI preflight is asked for only when analysis is
  // owed.
  if (!passesMemoryFloor(*runFlow, context.stopToken)) co_return;
  if (!analysis.empty()) {
    const bool ready = co_await passesAIPreflight(runFlow);
    if (!ready || weak.expired() || context.isCancelled()) co_return;
    runFlow->setPhase(DezuzaFlow::Phase::analyzing);
    // Analysis is marked unsettled before the worker starts, as more transcripts may still come.
    // The worker is started before the wait on analysis, not after it.
    analysisSettled = false;
    startProgressMirror(runFlow);
    startClippingWorker(runFlow, context);
    // A local owner keeps the app model alive through the long wait even if this model is
    // destroyed.
    const std::shared_ptr<AppModel> appModel = appModel_;
    co_await appModel->analyzeSources(projectID, false, SourceProcessingRunScope::automatic(), false);
    if (weak.expired()) co_return;
    co_await settleAnalysisAndFinish(runFlow, projectID, true);
    co_return;
  }
  runFlow->setPhase(DezuzaFlow::Phase::clipping);
  // No analysis is left, so the worker is told from the start that no further transcripts will
  // arrive.
  analysisSettled = true;
  startProgressMirror(runFlow);
  startClippingWorker(runFlow, context);
  co_await awaitClippingAndFinalize(runFlow, true);
}

}  // namespace dedava::dezuza
