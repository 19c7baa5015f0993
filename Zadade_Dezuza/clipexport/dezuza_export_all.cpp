/*
 * Runs a batch of clip exports as one pass: startExportAll and retryExportAll choose the clips,
 * run() marks them waiting and launches a Pass, and exportEach renders them one after the other,
 * writing each outcome into the shared DezuzaBatchExport record. The pass holds the model weakly
 * and takes a strong pointer just for short stretches between awaits, so a long render does not
 * keep a closed session alive. A failing clip gets its own state and the pass goes on to the next.
 * isRunning is set before the launch and cleared as the pass's last step; retrying and dismissing
 * do nothing while it is set.
 */
#include "clipexport/dezuza_export_all.h"

#include "clipeditor/dezuza_moment_edit_store.h"
#include "library/dezuza_export_ledger.h"

#include <algorithm>
#include <set>
#include <utility>

namespace dedava::dezuza {

namespace fs = std::filesystem;
using State = DezuzaBatchExport::State;

namespace {

// Gives a copy, so the clip stays usable after the caller has let go of the model and while the
// flow's list changes.
std::optional<DezuzaMoment> momentIn(const DezuzaFlow& flow, const Uuid& momentID) {
  for (const DezuzaMoment& moment : flow.moments.get()) {
    if (moment.id() == momentID) return moment;
  }
  return std::nullopt;
}

// The recording's problem sentence (with the next step when given), else its name.
std::string problemText(const DezuzaRecordingStatus& status, const std::optional<std::string>& then = std::nullopt) {
  return status.availability.problem(status.name, status.savedURL, then).value_or(status.name);
}

// A coroutine of its own so that its frame owns the run: the by-value shared pointer lives until
// renderMoment has finished, even when every other owner has dropped the export meanwhile.
Task<DezuzaExportResult> renderThrough(std::shared_ptr<DezuzaClipExport> run, DezuzaMoment moment,
                                       DezuzaMomentEditSnapshot snapshot, std::optional<fs::path> destination,
                                       bool recordInLibrary, DezuzaClipExport::Progress progress) {
  co_return co_await run->renderMoment(std::move(moment), std::move(snapshot), std::move(destination), recordInLibrary,
                                       std::move(progress));
}

// Merges one render report into the record on the main executor: dropped
// when the record is gone or the clip is no longer the one exporting; a
// report of an earlier stage never lowers what is shown.
DezuzaClipExport::Progress progressInto(MainExecutor& main, const std::shared_ptr<DezuzaBatchExport>& record,
                                        Uuid momentID) {
  // The record is looked up and compared inside the posted call, not when the report arrives,
  // because the pass may have moved on to another clip before the main executor gets to it. The
  // weak pointer lets a replaced record go although a late callback still exists.
  return [main = &main, weak = std::weak_ptr<DezuzaBatchExport>(record), momentID](const DezuzaExportProgress& report) {
    main->post([weak, momentID, report] {
      const auto record = weak.lock();
      if (!record) return;
      const auto current = record->currentItem();
      if (!current || current->momentID != momentID) return;
      const auto& shown = record->currentProgress.get();
      record->currentProgress.set(shown ? shown->advanced(report) : report);
    });
  };
}

}  // namespace

// One pass over the clips of a record; owns what its task needs.
struct DezuzaExportAll::Pass {
  // Weak, unlike the record and the seams below, which the pass shares: states can still be
  // written when the model has gone.
  std::weak_ptr<DezuzaModel> model;
  std::shared_ptr<const Seams> seams;
  std::shared_ptr<DezuzaBatchExport> record;
  std::vector<Uuid> momentIDs;
  // By clip, the recording that made it fail, for the end-of-pass rewrite.
  std::map<Uuid, DezuzaRecordingStatus> recordingFailures;

  // For problems found during preparation, before any clip was rendered. On a retry only the clips
  // of this pass are touched, so those exported earlier keep their state.
  void failAll(const std::string& message) {
    for (const Uuid& id : momentIDs) record->setState(State::failed(message), id);
  }

  // Notes the failure twice on purpose: the map keeps the status for rewording at the end and goes
  // with the pass, while the ID set stays on the record until run() takes the clip up again.
  void noteRecordingFailure(const Uuid& momentID, const DezuzaRecordingStatus& status) {
    recordingFailures[momentID] = status;
    record->recordingFailureIDs.insert(momentID);
  }

  // The state a render outcome gives the clip.
  State outcome(const Uuid& momentID, const std::exception_ptr& error, bool cancelled) {
    // Rethrowing sorts the stored error by type. The first matching handler wins, so the specific
    // types have to stand before std::exception.
    try {
      std::rethrow_exception(error);
    } catch (const DezuzaExportLedgerRecordError& failure) {
      // Cancelling is not considered here: the files are already published, and a cancelled state
      // would make a retry render them again instead of just appending the history record.
      return State::unrecorded(failure, "Exported, but recording it in the Library failed: " + failure.underlying() +
                                            " Retry records it without exporting the files again.");
    } catch (const DezuzaRecordingUnavailableError& failure) {
      noteRecordingFailure(momentID, failure.status());
      return cancelled ? State::cancelled() : State::failed(problemText(failure.status()));
    } catch (const DezuzaExportError& failure) {
      // These two kinds carry no recording status, so only the ID is noted; the clip keeps the
      // error's own text and is not reworded at the end of the pass.
      if (failure.kind() == DezuzaExportError::Kind::originalRecordingMissing ||
          failure.kind() == DezuzaExportError::Kind::sourceChangedSinceAnalysis) {
        record->recordingFailureIDs.insert(momentID);
      }
      return cancelled ? State::cancelled() : State::failed(failure.what());
    } catch (const std::exception& failure) {
      return cancelled ? State::cancelled() : State::failed(failure.what());
    } catch (...) {
      return cancelled ? State::cancelled() : State::failed("The export failed for an unknown reason.");
    }
  }

  Task<void> exportEach();
  // Runs the pass while the model exists, then, in every case, ends it.
  static Task<void> launched(std::shared_ptr<Pass> pass);
};

// Takes the pass by value so that the coroutine frame keeps it alive. Errors are held back rather
// than passed on, since the steps below have to run on every way out.
Task<void> DezuzaExportAll::Pass::launched(std::shared_ptr<Pass> pass) {
  const TaskContext& context = co_await currentContext();
  std::exception_ptr error;
  try {
    if (!pass->model.expired()) co_await pass->exportEach();
  } catch (...) {
    error = std::current_exception();
  }
  // A pass stopped by an error of its own (the availability check, say)
  // leaves no clip waiting or exporting.
  if (error) {
    // Walks a copy because setState is called inside the loop. Clips that already reached a final
    // state keep it; only waiting and exporting ones of this pass take the error's outcome.
    for (const auto& item : std::vector<DezuzaBatchExport::Item>(pass->record->items.get())) {
      const bool open = item.state.kind == State::Kind::waiting || item.state.kind == State::Kind::exporting;
      const bool inPass =
          std::find(pass->momentIDs.begin(), pass->momentIDs.end(), item.momentID) != pass->momentIDs.end();
      if (open && inPass)
        pass->record->setState(pass->outcome(item.momentID, error, context.isCancelled()), item.momentID);
    }
  }
  pass->record->isRunning.set(false);
}

Task<void> DezuzaExportAll::Pass::exportEach() {
  const TaskContext& context = co_await currentContext();
  std::shared_ptr<DezuzaModel> held = model.lock();
  if (!held) co_return;
  MainExecutor& main = held->mainExecutor();
  Executor& background = held->appModel().backgroundExecutor();

  // Preparation: the pass's session, its saved edits, its recordings.
  const std::shared_ptr<DezuzaFlow> flow = held->flow.get();
  // Without a package there is no folder to read the saved edits from, so every clip of the pass
  // fails with the same text.
  if (!flow || !flow->packageURL.get()) {
    failAll(DezuzaExportError(DezuzaExportError::Kind::flowNotReady).what());
    co_return;
  }
  std::map<Uuid, DezuzaMomentEdit> edits;
  try {
    // The edits belong to the folder around the package: for a package at /a/b/p they are read
    // from /a/b.
    const fs::path container = flow->packageURL.get()->parent_path();
    edits = seams->loadMomentEdits ? seams->loadMomentEdits(container) : DezuzaMomentEditStore::load(container);
  } catch (const std::exception& error) {
    // Stops the whole pass instead of falling back to defaultEdit, which would export clips with a
    // range and look the person may have changed.
    failAll(std::string(unreadableEditsText) + error.what());
    co_return;
  }
  // A set, so that five clips cut from two recordings cause two checks, not five. A clip that is
  // no longer in the flow is passed over here and gets its failure in the loop below.
  std::set<Uuid> recordingIDs;
  for (const Uuid& id : momentIDs) {
    if (const auto moment = momentIn(*flow, id)) recordingIDs.insert(moment->sourceAssetID);
  }
  std::vector<SourceAsset> recordings;
  if (const Project* project = held->currentProject()) {
    for (const SourceAsset& asset : project->sourceAssets) {
      if (recordingIDs.contains(asset.id)) recordings.push_back(asset);
    }
  }
  // Lets go of the model before the wait. The project pointer above is confined to its block
  // because it must not be used past this point.
  held.reset();
  auto checking = seams->checkRecordings ? seams->checkRecordings(std::move(recordings))
                                         : DezuzaRecordingAvailability::checked(background, std::move(recordings));
  const std::map<Uuid, DezuzaRecordingAvailability> verdicts = co_await std::move(checking);
  // The model may have gone during the check, hence the new lock.
  if (const auto current = model.lock()) current->noteRecordingAvailability(verdicts, *flow);

  for (const Uuid& id : momentIDs) {
    // A cancelled pass does not leave the loop: it walks through the remaining clips so that each
    // one ends as cancelled rather than waiting.
    if (context.isCancelled()) {
      record->setState(State::cancelled(), id);
      continue;
    }
    held = model.lock();
    // The flow is compared by identity, so once another session is open its clips are not exported
    // under this record; the clip then counts as gone. The lock is taken anew for each clip
    // because the session can change during a render.
    const std::optional<DezuzaMoment> moment =
        held && held->flow.get() == flow ? momentIn(*flow, id) : std::optional<DezuzaMoment>();
    if (!moment) {
      record->setState(State::failed(std::string(goneFromSessionText)), id);
      continue;
    }
    // Read per clip, so a recording problem noted while an earlier clip was rendering also stops
    // the later clips of that recording before any work is spent on them.
    const auto& statuses = flow->recordingStatuses.get();
    if (const auto status = statuses.find(moment->sourceAssetID); status != statuses.end()) {
      noteRecordingFailure(id, status->second);
      record->setState(State::failed(problemText(status->second)), id);
      continue;
    }
    // Has to be cleared before the first report of this clip, as progressInto merges into what is
    // shown: the previous clip's finished progress would otherwise hold the new one up.
    record->currentProgress.set(std::nullopt);
    record->setState(State::exporting(), id);
    // The edits were loaded once before the first clip, so an edit saved during the pass does not
    // change what this pass exports.
    const auto saved = edits.find(id);
    const DezuzaMomentEdit edit = saved != edits.end() ? saved->second : defaultEdit(*moment);
    DezuzaMomentEditSnapshot snapshot{id, 0, edit};
    held.reset();

    std::optional<DezuzaExportResult> result;
    std::exception_ptr error;
    // The error is kept and turned into a state below, which lets one failed clip leave the others
    // unaffected.
    try {
      Task<DezuzaExportResult> rendering = seams->renderMoment(*moment, std::move(snapshot), record->destination.get(),
                                                               true, progressInto(main, record, id));
      result = co_await std::move(rendering);
    } catch (...) {
      error = std::current_exception();
    }
    // A result wins over a cancel: a clip whose render completed is shown as exported even when
    // the stop was requested meanwhile.
    record->setState(
        result ? State::exported(result->mediaURL, result->outputURLs()) : outcome(id, error, context.isCancelled()),
        id);
  }

  // The recording problems name the retry to click.
  if (const auto title = record->retryTitle()) {
    // Done after the loop because the title is asked of the record once all clips of the pass have
    // their outcome.
    for (const auto& [id, status] : recordingFailures) {
      for (const auto& item : record->items.get()) {
        // Only clips that ended as failed are reworded; one that ended as cancelled stays so. The
        // break leaves the list right after setState, so the loop does not continue over a list
        // that was just changed.
        if (item.momentID == id && item.state.kind == State::Kind::failed) {
          record->setState(State::failed(problemText(status, "click " + *title)), id);
          break;
        }
      }
    }
  }
}

DezuzaExportAll::DezuzaExportAll(std::shared_ptr<DezuzaModel> model, Seams seams) : model_(std::move(model)) {
  if (!seams.renderMoment) {
    ownRun_ = seams.clipExport ? seams.clipExport : std::make_shared<DezuzaClipExport>(model_);
    // Captures the run weakly while ownRun_ holds it. Once this object is gone no new render
    // starts, but one already under way is kept by renderThrough.
    seams.renderMoment = [weak = std::weak_ptr<DezuzaClipExport>(ownRun_)](
                             DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                             std::optional<fs::path> destination, bool recordInLibrary,
                             DezuzaClipExport::Progress progress) {
      auto run = weak.lock();
      if (!run) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
      return renderThrough(std::move(run), std::move(moment), std::move(snapshot), std::move(destination),
                           recordInLibrary, std::move(progress));
    };
  }
  // The running pass shares the seams, so a strong model pointer in these defaults would undo the
  // pass's weak hold on it.
  const std::weak_ptr<DezuzaModel> weakModel = model_;
  if (!seams.beginTrackedExport) {
    seams.beginTrackedExport = [weakModel](bool keepingAwake, DezuzaModel::TrackedExportKind kind,
                                           Operation operation) {
      const auto model = weakModel.lock();
      if (!model) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
      return model->beginTrackedExport(keepingAwake, kind, std::move(operation));
    };
  }
  if (!seams.retryExportRecording) {
    seams.retryExportRecording = [weakModel](const DezuzaExportLedgerRecordError& failure) {
      const auto model = weakModel.lock();
      if (!model) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
      model->retryExportRecording(failure);
    };
  }
  // Frozen only after the defaults are filled in; from here on the callers use the members that
  // have defaults without testing them.
  seams_ = std::make_shared<const Seams>(std::move(seams));
}

DezuzaMomentEdit DezuzaExportAll::defaultEdit(const DezuzaMoment& moment) {
  return DezuzaMomentEdit::make(moment.candidate.start, moment.candidate.end, {}, ExportPreset::ID::vertical,
                                DezuzaMomentFrameChoice::source, true, CaptionStyle::ID::electricBlue, {});
}

// The first reason that applies is given, so the order matters: flow is tested before it is used,
// and unsaved edits come last because they alone ask the editor for a more exact reason.
std::optional<std::string> DezuzaExportAll::exportAllBlockedReason() const {
  const std::shared_ptr<DezuzaFlow>& flow = model_->flow.get();
  if (!flow) return std::string(noSessionReason);
  if (!flow->isTerminal()) return std::string(stillFindingReason);
  if (flow->moments.get().empty()) return std::string(noClipsReason);
  if (model_->isLeavingSession.get()) return std::string(closingReason);
  if (!flow->packageURL.get()) return std::string(noContainerReason);
  if (const auto& record = model_->batchExport.get(); record && record->isRunning.get()) {
    return std::string(runningReason);
  }
  if (!model_->hasUnsavedEdits()) return std::nullopt;
  const auto editor = model_->activeMomentEditor.get();
  const auto reason = editor ? editor->exportBlockedReason() : std::nullopt;
  return reason.value_or(std::string(unsavedEditReason));
}

// Only a clip whose edit chooses the source preset and whose recording is audio counts as an audio
// file. A clip without an edit counts as video, in line with defaultEdit's vertical preset.
std::string DezuzaExportAll::exportAllOutputPromise() const {
  std::int64_t audioClips = 0;
  std::size_t clipCount = 0;
  const std::shared_ptr<DezuzaFlow>& flow = model_->flow.get();
  const Project* project = flow ? model_->currentProject() : nullptr;
  if (flow && project) {
    const auto& edits = flow->presentationEdits.get();
    clipCount = flow->moments.get().size();
    for (const DezuzaMoment& moment : flow->moments.get()) {
      const auto edit = edits.find(moment.id());
      if (edit == edits.end() || edit->second.exportPresetID != ExportPreset::ID::source) continue;
      const bool fromAudio =
          std::any_of(project->sourceAssets.begin(), project->sourceAssets.end(), [&](const SourceAsset& asset) {
            return asset.id == moment.sourceAssetID && asset.kind == MediaFile::Kind::audio;
          });
      audioClips += fromAudio;
    }
  }
  // Tested before the comparison with clipCount, since without a session both are 0 and equality
  // would promise audio files. With 5 clips, 2 audio ones give the mixed sentence and 5 the audio
  // one.
  if (audioClips == 0)
    return "Each clip gets a video, a caption file (.srt) and a note of which recording it came from.";
  if (static_cast<std::size_t>(audioClips) == clipCount) {
    return "Each clip gets an audio file (.m4a), a caption file (.srt) and a note of which recording it came from.";
  }
  return "Each clip gets a video, or an audio file (.m4a) for the " + std::to_string(audioClips) +
         " set to Source file, plus a caption file (.srt) and a note of which recording it came from.";
}

void DezuzaExportAll::startExportAll(fs::path destination) {
  // Saving comes first so that the check below judges what is still unsaved afterwards. The
  // refusal is thrown before a new record is made, and passing the check also proves that the flow
  // used next is not null.
  model_->savePendingEditsIfNeeded();
  if (const auto reason = exportAllBlockedReason()) throw DezuzaBatchExportRefusal(*reason);
  auto record = std::make_shared<DezuzaBatchExport>(std::move(destination), model_->flow.get()->moments.get());
  model_->batchExport.set(record);
  std::vector<Uuid> ids;
  for (const auto& item : record->items.get()) ids.push_back(item.momentID);
  run(record, std::move(ids));
}

void DezuzaExportAll::retryExportAll(std::optional<fs::path> into) {
  const std::shared_ptr<DezuzaBatchExport> record = model_->batchExport.get();
  if (!record || record->isRunning.get() || model_->isLeavingSession.get()) return;
  // Affects only the clips rendered again; those that merely get recorded keep the locations
  // stored in their record.
  if (into) record->destination.set(*into);
  record->retriedAt.set(model_->now());

  // The copy also keeps `failure`, a reference into the item, valid while setState replaces that
  // clip's state.
  for (const auto& item : std::vector<DezuzaBatchExport::Item>(record->items.get())) {
    if (item.state.kind != State::Kind::unrecorded || !item.state.recordError) continue;
    const DezuzaExportLedgerRecordError& failure = *item.state.recordError;
    try {
      seams_->retryExportRecording(failure);
      record->setState(State::exported(failure.record().mediaURL(), failure.record().outputURLs()), item.momentID);
    } catch (const std::exception& error) {
      // Stays unrecorded with the same failure attached, so the next retry can try the append
      // again.
      record->setState(
          State::unrecorded(
              failure,
              std::string("The files are still saved. Recording them in the Library failed again: ") + error.what()),
          item.momentID);
    }
  }

  std::vector<Uuid> again;
  for (const auto& item : record->items.get()) {
    if (item.state.kind == State::Kind::failed || item.state.kind == State::Kind::cancelled) {
      again.push_back(item.momentID);
    }
  }
  if (again.empty()) return;
  model_->savePendingEditsIfNeeded();
  // A retry does not throw as a start does: the reason is shown on each clip, and since these are
  // now failed the next retry picks them up again.
  if (model_->hasUnsavedEdits()) {
    const auto editor = model_->activeMomentEditor.get();
    const std::string reason =
        (editor ? editor->exportBlockedReason() : std::nullopt).value_or(std::string(unsavedEditReason));
    for (const Uuid& id : again) record->setState(State::failed(reason), id);
    return;
  }
  run(record, std::move(again));
}

void DezuzaExportAll::cancelExportAll() {
  if (const auto& record = model_->batchExport.get(); record && record->task) record->task->cancel();
}

void DezuzaExportAll::dismissExportAll() {
  const auto& record = model_->batchExport.get();
  if (record && record->isRunning.get()) return;
  model_->batchExport.set(nullptr);
}

// The order counts: isRunning is set before the launch, because a pass that ended at once would
// otherwise have its false overwritten and the record would look busy for good. The IDs are moved
// into the pass last, after both loops have read them.
void DezuzaExportAll::run(const std::shared_ptr<DezuzaBatchExport>& record, std::vector<Uuid> momentIDs) {
  record->runMomentIDs.set(momentIDs);
  for (const Uuid& id : momentIDs) record->recordingFailureIDs.erase(id);
  for (const Uuid& id : momentIDs) record->setState(State::waiting(), id);
  record->isRunning.set(true);
  auto pass = std::make_shared<Pass>(Pass{model_, seams_, record, std::move(momentIDs), {}});
  Operation operation = [pass] { return Pass::launched(pass); };
  record->task = seams_->beginTrackedExport(true, DezuzaModel::TrackedExportKind::exportFiles, std::move(operation));
}

}  // namespace dedava::dezuza
