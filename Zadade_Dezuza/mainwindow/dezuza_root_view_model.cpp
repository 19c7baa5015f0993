/*
 * Works out what the main window shows from the session model and its open flow, and keeps the
 * little state that belongs to the window: selection, sidebar, details and the outcome of the
 * timeline export. Observers on the model last as long as the view-model, while those on the flow
 * are replaced whenever the model gets another flow. Each reaction first puts the selection and
 * the shown values right, then ends in changed(), which updates the two focused values and calls
 * onChange. The window then asks the const methods again for what to draw. User actions go the
 * other way, to the model or through the seams, and those that would lose an unsaved clip edit
 * save it first.
 */
#include "mainwindow/dezuza_root_view_model.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "look/dezuza_branding.h"
#include "rendering/export_result.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace dedava::dezuza {

namespace {

constexpr std::string_view backToLibraryFinishedHelp = "Back to your library. This recording stays there.";
constexpr std::string_view backToLibraryRunningHelp =
    "Stop and go back to your library. This recording stays there, ready to pick up where it left off.";
constexpr std::string_view openRecordingHelp = "Choose a different recording. This session stays in your Library.";
constexpr std::string_view exportTimelineHelp =
    "For Final Cut Pro, Premiere Pro or DaVinci Resolve. Saves every clip's cut points as a timeline (FCPXML, "
    "Premiere XML and EDL) that Final Cut Pro, Premiere Pro or DaVinci Resolve opens on the original recording. "
    "Nothing is re-rendered.";
// Shared by both export buttons: the fallback when the editor names no reason for the timeline
// export, and the reason for Export All Clips… when its seam gives none.
constexpr std::string_view unsavedEditHelp = "The latest clip edit is not saved yet.";
constexpr std::string_view exportAllHelp =
    "Exports every clip in the list into one folder, each with its own trim, captions and export settings, as "
    "Export Clip… would.";
constexpr std::string_view closingHelp = "This recording is closing.";
constexpr std::string_view detailsHelp = "This recording, what the AI did with it, and anything it skipped";

// Keeps the flow's order, so comparing two of these lists also notices clips that only changed
// places.
std::vector<Uuid> momentIDs(const DezuzaFlow& flow) {
  std::vector<Uuid> ids;
  for (const auto& moment : flow.moments.get()) ids.push_back(moment.id());
  return ids;
}

bool contains(const std::vector<Uuid>& ids, const Uuid& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::string DezuzaRootViewModel::TimelineExportAlert::title() const {
  return kind == Kind::exported ? "Exported for your editing app" : "Export failed";
}

std::string DezuzaRootViewModel::TimelineExportAlert::text() const {
  // An exported alert without a result falls back to its message.
  return kind == Kind::exported && result ? result->userReport() : message;
}

// Observation starts before the first values are taken. onChange can't be set yet, so the closing
// changed() only works out the two focused values; the window must read the rest itself after it
// sets onChange.
DezuzaRootViewModel::DezuzaRootViewModel(std::shared_ptr<DezuzaModel> model, Seams seams, Preview preview)
    : model_(std::move(model)), seams_(std::move(seams)), preview_(std::move(preview)) {
  observeModel();
  shownFlow_ = model_->flow.get();
  observeFlow();
  if (shownFlow_) {
    // The split view's reactions that also run when it is first shown.
    shownFinished_ = finished();
    shownFinishedWithoutClips_ = finishedWithoutClips();
    // These shown values are the baseline that later reactions compare with. Without them, the
    // first notification from a flow that was already finished would count as a change.
    shownMomentIDs_ = momentIDs(*shownFlow_);
    if (shownFinished_ && !selection_) selection_ = model_->openingSelection(*shownFlow_);
    if (shownFinishedWithoutClips_) sidebarVisible_ = true;
  }
  changed();
}

// Members are destroyed in reverse order of declaration: lifetime_ first, then the observation
// tokens, then the flow and the model. The tokens hold callbacks that capture `this`, so keep them
// declared after what they observe.
DezuzaRootViewModel::~DezuzaRootViewModel() = default;

void DezuzaRootViewModel::observeModel() {
  // Reacts to didChange alone, so that a reaction reads the new value and not the one about to be
  // replaced. The token is kept for as long as the view-model lives.
  auto watch = [this](auto& observable, void (DezuzaRootViewModel::*reaction)()) {
    modelTokens_.push_back(observable.observe([this, reaction](ObservedChange change) {
      if (change == ObservedChange::didChange) (this->*reaction)();
    }));
  };
  watch(model_->flow, &DezuzaRootViewModel::flowIdentityChanged);
  watch(model_->requestedSelection, &DezuzaRootViewModel::requestedSelectionChanged);
  watch(model_->isLeavingSession, &DezuzaRootViewModel::changed);
  watch(model_->locateProgress, &DezuzaRootViewModel::changed);
  watch(model_->libraryScanned, &DezuzaRootViewModel::changed);
  // The drop zone of an empty library gives way to the library once a scan lists a session.
  watch(model_->libraryEntries, &DezuzaRootViewModel::changed);
  watch(model_->libraryProblem, &DezuzaRootViewModel::changed);
  watch(model_->libraryNotes, &DezuzaRootViewModel::changed);
  watch(model_->inspectorShown, &DezuzaRootViewModel::changed);
  watch(model_->exportAllShown, &DezuzaRootViewModel::changed);
  watch(model_->activeMomentEditor, &DezuzaRootViewModel::changed);
  watch(model_->pendingNavigation, &DezuzaRootViewModel::changed);
  watch(model_->exportTasks, &DezuzaRootViewModel::changed);
  watch(model_->navigationError, &DezuzaRootViewModel::changed);
  watch(model_->openRefusal, &DezuzaRootViewModel::changed);
  watch(model_->locateSummary, &DezuzaRootViewModel::changed);
}

void DezuzaRootViewModel::observeFlow() {
  // The old flow's tokens go first, so that a session that was left can no longer trigger
  // reactions here. With no flow, none are added.
  flowTokens_.clear();
  if (!shownFlow_) return;
  auto onChange = [this](void (DezuzaRootViewModel::*reaction)()) {
    return [this, reaction](ObservedChange change) {
      if (change == ObservedChange::didChange) (this->*reaction)();
    };
  };
  // Phase and moments need their own reactions because they can move the selection or open the
  // sidebar. The other values only change what is drawn.
  flowTokens_.push_back(shownFlow_->observePhase(onChange(&DezuzaRootViewModel::finishedChanged)));
  flowTokens_.push_back(shownFlow_->moments.observe(onChange(&DezuzaRootViewModel::momentsChanged)));
  flowTokens_.push_back(shownFlow_->failure.observe(onChange(&DezuzaRootViewModel::changed)));
  flowTokens_.push_back(shownFlow_->sourceReports.observe(onChange(&DezuzaRootViewModel::changed)));
  flowTokens_.push_back(shownFlow_->packageURL.observe(onChange(&DezuzaRootViewModel::changed)));
  flowTokens_.push_back(shownFlow_->observeSpendLine(onChange(&DezuzaRootViewModel::changed)));
  flowTokens_.push_back(shownFlow_->statusDetail.observe(onChange(&DezuzaRootViewModel::changed)));
  flowTokens_.push_back(shownFlow_->connectionNotice.observe(onChange(&DezuzaRootViewModel::changed)));
}

// Resets everything that belonged to the previous session. shownFlow_ must be replaced before
// observeFlow(), finished() and finishedWithoutClips() are called, since all three read it. A
// notification that brings the same flow keeps the selection and only refreshes.
void DezuzaRootViewModel::flowIdentityChanged() {
  const auto& current = model_->flow.get();
  if (current == shownFlow_) return changed();
  shownFlow_ = current;
  observeFlow();
  if (!current) sidebarVisible_ = true;
  selection_.reset();
  detailsShown_ = false;
  if (preview_.raiseIntent) preview_.raiseIntent();
  if (preview_.clearItem) preview_.clearItem();
  timelineExportAlert_.reset();
  timelineLedgerFailure_.reset();
  model_->exportAllShown.set(false);
  // With no flow the shown values stay as they were; they are compared only while a flow is shown,
  // and the next one overwrites them here.
  if (current) {
    selection_ = model_->openingSelection(*current);
    shownFinished_ = finished();
    shownFinishedWithoutClips_ = finishedWithoutClips();
    shownMomentIDs_ = momentIDs(*current);
    if (shownFinishedWithoutClips_) sidebarVisible_ = true;
  }
  changed();
}

// Acts on transitions, not on the state itself: the opening clip is chosen when the session
// becomes finished and only if nothing is selected, so a choice already made stays. Likewise the
// sidebar opens once when the session ends without clips; if the user hides it afterwards, further
// notifications leave it hidden.
void DezuzaRootViewModel::finishedChanged() {
  if (finished() != shownFinished_) {
    shownFinished_ = finished();
    if (shownFinished_ && !selection_ && shownFlow_) selection_ = model_->openingSelection(*shownFlow_);
  }
  if (finishedWithoutClips() != shownFinishedWithoutClips_) {
    shownFinishedWithoutClips_ = finishedWithoutClips();
    if (shownFinishedWithoutClips_) sidebarVisible_ = true;
  }
  changed();
}

void DezuzaRootViewModel::momentsChanged() {
  if (!shownFlow_) return changed();
  auto ids = momentIDs(*shownFlow_);
  // When clips change but their ids and order don't, the selection needs no check.
  if (ids != shownMomentIDs_) {
    shownMomentIDs_ = ids;
    // A selected clip that left the list is replaced by what the flow names as its survivor.
    if (selection_ && !contains(ids, *selection_)) selection_ = shownFlow_->survivingMomentID(*selection_);
  }
  // finishedWithoutClips() depends on the clip list too, so a new list has to pass through the
  // same transition checks. The selection is corrected first because those checks ask whether
  // there is one.
  finishedChanged();
}

// Takes a selection request once. The value is copied before the request is cleared, so it is
// still at hand afterwards, and the same clip can be requested again later. An id that is not
// among the shown flow's clips is dropped and the selection stays.
void DezuzaRootViewModel::requestedSelectionChanged() {
  const auto requested = model_->requestedSelection.get();
  // Also ends the extra round if clearing the request below notifies this reaction again.
  if (!requested) return changed();
  model_->requestedSelection.set(std::nullopt);
  if (shownFlow_ && contains(momentIDs(*shownFlow_), *requested)) selection_ = *requested;
  changed();
}

// The common end of the reactions. Both focused values are set before onChange runs, so whoever
// redraws from it finds them up to date.
void DezuzaRootViewModel::changed() {
  const auto& editor = model_->activeMomentEditor.get();
  // Needs a selected clip and a ready editor as well as a session that isn't being left; the
  // editor's own readiness comes in through editorReadinessChanged().
  editorAvailable.set(!model_->isLeavingSession.get() && selection_.has_value() && editor && editor->isReady());
  // An empty function means the clip can't be removed, so the menu command and the action itself
  // rest on the same checks.
  removeClipAvailable.set(static_cast<bool>(removeAction(selection_)));
  if (onChange) onChange();
}

bool DezuzaRootViewModel::finished() const { return shownFlow_ && shownFlow_->isTerminal(); }

// finished() is false without a flow, which is what allows shownFlow_ to be dereferenced after it.
bool DezuzaRootViewModel::finishedWithoutClips() const { return finished() && shownFlow_->moments.get().empty(); }

// An open session wins over all else, and until the first scan ends the library counts as loading,
// so the drop zone doesn't show for a library that merely hasn't been read.
DezuzaRootViewModel::Content DezuzaRootViewModel::content() const {
  if (model_->flow.get()) return Content::session;
  if (!model_->libraryScanned.get()) return Content::libraryLoading;
  const bool hasEntries = seams_.libraryHasEntries && seams_.libraryHasEntries();
  // A problem or a note keeps the library on screen even when it lists no session; the drop zone
  // is for a library with nothing to show or tell.
  if (!hasEntries && !model_->libraryProblem.get() && model_->libraryNotes.get().empty()) return Content::dropZone;
  return Content::library;
}

DezuzaRootViewModel::Overlay DezuzaRootViewModel::overlay() const {
  if (model_->isLeavingSession.get()) return Overlay::leaving;
  if (model_->locateProgress.get()) return Overlay::locating;
  return Overlay::none;
}

int DezuzaRootViewModel::minimumWidth() const {
  // The inspector adds 173 to the width, but only within a session: inspectorShown without a flow
  // leaves the minimum at 1100.
  return model_->flow.get() && model_->inspectorShown.get() ? 1273 : 1100;
}

std::string DezuzaRootViewModel::windowTitle() const {
  const Project* project = model_->currentProject();
  return windowTitle(model_->flow.get().get(), project ? project->name : std::nullopt);
}

// Without a package folder the title is the product name, even if a project name was passed. With
// one, the project name comes first, then the name the session was resumed under, then the
// folder's own name.
std::string DezuzaRootViewModel::windowTitle(const DezuzaFlow* flow, const std::optional<std::string>& projectName) {
  std::optional<std::filesystem::path> folder;
  if (flow) folder = flow->packageURL.get() ? flow->packageURL.get() : flow->resumedPackageURL;
  if (!folder) return std::string(DezuzaBranding::productName);
  if (projectName) return *projectName;
  if (flow->resumedSessionName) return *flow->resumedSessionName;
  // A path with a trailing slash has no file name. "/a/Talk.pkg/" therefore goes to its parent,
  // "/a/Talk.pkg", whose stem is "Talk"; without this step the title would be empty.
  auto name = folder->lexically_normal();
  if (!name.has_filename()) name = name.parent_path();
  return name.stem().string();
}

std::string DezuzaRootViewModel::windowSubtitle() const {
  const auto& flow = model_->flow.get();
  return flow ? windowSubtitle(*flow) : std::string(DezuzaBranding::releaseStage);
}

std::string DezuzaRootViewModel::windowSubtitle(const DezuzaFlow& flow) {
  std::vector<std::string> parts;
  // While the session runs, only the status and the spend line show; the totals below are for a
  // finished or failed one.
  if (!flow.isTerminal()) {
    parts.push_back(flow.statusLine());
    if (flow.spendLine()) parts.push_back(*flow.spendLine());
    return joined(parts, " · ");
  }
  const auto count = static_cast<std::int64_t>(flow.moments.get().size());
  const auto& failure = flow.failure.get();
  // These two failures replace the whole subtitle, but only with no clips, where the count would
  // otherwise read as an empty session instead of one that couldn't be opened or is gone.
  if (count == 0 && failure && failure->stage == DezuzaFailure::Stage::libraryOpen) return "Couldn't open";
  if (count == 0 && failure && failure->stage == DezuzaFailure::Stage::sessionGone) return "No longer in the Library";
  // One clip from two recordings begins "1 clip · 2 recordings". A single recording isn't counted,
  // and spend and balance follow only when they are known.
  parts.push_back(formatInteger(count) + (count == 1 ? " clip" : " clips"));
  const auto recordings = static_cast<std::int64_t>(flow.sourceReports.get().size());
  if (recordings > 1) parts.push_back(formatInteger(recordings) + " recordings");
  if (auto total = flow.spend().total()) parts.push_back(*total);
  if (auto balance = flow.spend().balanceUSD) parts.push_back(DezuzaRunSpend::money(*balance) + " left on OpenRouter");
  return joined(parts, " · ");
}

bool DezuzaRootViewModel::leaveDialogShown() const { return seams_.leaveDialogShown && seams_.leaveDialogShown(); }

DezuzaRootViewModel::LeaveInputs DezuzaRootViewModel::leaveInputs() const {
  LeaveInputs inputs;
  const auto& flow = model_->flow.get();
  inputs.running = flow && !flow->isTerminal();
  const auto& exports = model_->exportTasks.get();
  inputs.exports = static_cast<std::int64_t>(exports.size());
  // all_of is true for an empty range, so the emptiness check keeps `previews` false when nothing
  // is being exported. A single task of another kind also makes it false.
  inputs.previews = !exports.empty() && std::all_of(exports.begin(), exports.end(), [](const auto& entry) {
    return entry.second.kind == DezuzaModel::TrackedExportKind::preview;
  });
  const auto& pending = model_->pendingNavigation.get();
  inputs.toLibrary = pending && pending->kind == Destination::Kind::library;
  return inputs;
}

// Processing comes before exporting in the title, while the message names everything that would
// stop. Running with one real export and bound for the library gives "Stop processing and return
// to the Library?" followed by both the progress and the export sentence.
DezuzaRootViewModel::LeaveConfirmation DezuzaRootViewModel::leaveConfirmation(const LeaveInputs& inputs) {
  const std::string suffix = inputs.toLibrary ? " and return to the Library?" : " and open another recording?";
  LeaveConfirmation confirmation;
  // Previews write no files, so on their own they don't count as exporting. With neither previews
  // nor anything running, the title is a plain question.
  if (!inputs.running && (inputs.exports == 0 || inputs.previews)) {
    confirmation.title = inputs.previews    ? "Stop the export preview" + suffix
                         : inputs.toLibrary ? "Return to the Library?"
                                            : "Open another recording?";
  } else {
    confirmation.title = (inputs.running ? "Stop processing" : "Stop exporting") + suffix;
  }
  std::vector<std::string> sentences;
  if (inputs.running) {
    sentences.push_back("Progress already made will be saved. Open this recording from the Library later to continue.");
  }
  if (inputs.exports > 0 && !inputs.previews) {
    sentences.push_back("The export in progress won't finish. Files already exported stay where they were saved.");
  }
  if (inputs.previews) sentences.push_back("The preview being rendered won't finish. A preview saves no files.");
  // Keeps the message from being empty when there is no work to stop.
  if (sentences.empty()) sentences.push_back("Nothing is running in this recording now.");
  confirmation.message = joined(sentences, " ");
  confirmation.confirmTitle = inputs.toLibrary ? "Save and Return to Library" : "Save and Open Recording";
  return confirmation;
}

// The destination is copied before the pending request is cleared, because navigate still needs
// it. It goes to navigate and not to requestNavigation, which could ask the user again.
void DezuzaRootViewModel::confirmLeave() {
  auto pending = model_->pendingNavigation.get();
  if (!pending) return;
  model_->pendingNavigation.set(std::nullopt);
  if (seams_.navigate) seams_.navigate(*pending);
}

void DezuzaRootViewModel::keepWorking() { model_->pendingNavigation.set(std::nullopt); }

std::string DezuzaRootViewModel::locatingTitle() const {
  const auto& progress = model_->locateProgress.get();
  if (progress && progress->fileName) {
    return "Checking that " + *progress->fileName + " is the recording this session analysed…";
  }
  return "Looking for the recordings…";
}

void DezuzaRootViewModel::stopLocating() { model_->cancelLocate(); }

// Moves the selection only if no unsaved edit is lost by it. With clip A under edit, choosing B or
// nothing first has to save, and a failed save leaves the selection where it was. Choosing A
// itself needs no save.
bool DezuzaRootViewModel::setGuardedSelection(const std::optional<Uuid>& momentID) {
  if (momentID == selection_) return true;
  // Stays empty while there are no unsaved edits, in which case the model is still asked to save
  // before another clip is selected.
  std::optional<Uuid> underEdit;
  if (model_->hasUnsavedEdits()) {
    if (const auto& editor = model_->activeMomentEditor.get()) underEdit = editor->momentID();
  }
  if (momentID != underEdit && !model_->savePendingEditsIfNeeded()) return false;
  selection_ = momentID;
  changed();
  return true;
}

bool DezuzaRootViewModel::resetDestinationsForNewFlow() {
  // The save comes first because it can fail, and then selection, details and player must stay
  // untouched.
  if (!model_->savePendingEditsIfNeeded()) return false;
  selection_.reset();
  detailsShown_ = false;
  if (preview_.raiseIntent) preview_.raiseIntent();
  if (preview_.stopPlayback) preview_.stopPlayback();
  changed();
  return true;
}

void DezuzaRootViewModel::setSidebarVisible(bool visible) {
  if (visible == sidebarVisible_) return;
  sidebarVisible_ = visible;
  changed();
}

void DezuzaRootViewModel::startSession(std::vector<std::filesystem::path> urls) {
  // The empty list is checked before the reset, so starting with nothing doesn't clear the
  // selection or stop the player.
  if (urls.empty() || !resetDestinationsForNewFlow()) return;
  model_->start(std::move(urls));
}

void DezuzaRootViewModel::openLibrarySession(const std::filesystem::path& packageURL, const std::string& name) {
  if (!resetDestinationsForNewFlow()) return;
  if (seams_.openLibrarySession) seams_.openLibrarySession(packageURL, name);
}

// With a session open nothing is reset here, since the user may still decide to stay; the request
// alone goes out. Without one, startSession() does the saving and clearing.
void DezuzaRootViewModel::dropRecordings(std::vector<std::filesystem::path> urls) {
  if (urls.empty()) return;
  if (!model_->flow.get()) {
    startSession(std::move(urls));
  } else if (seams_.requestNavigation) {
    seams_.requestNavigation(Destination::recordings(std::move(urls)));
  }
}

void DezuzaRootViewModel::idleShown() {
  if (!model_->flow.get() && seams_.refreshLibrary) seams_.refreshLibrary();
}

// Builds the list anew on each call, in the order of the toolbar. Both exports need a finished
// session with clips, Details needs at least one source report, and the inspector toggle needs a
// finished session with a selection.
std::vector<DezuzaRootViewModel::ToolbarItem> DezuzaRootViewModel::toolbarItems() const {
  const auto& flow = model_->flow.get();
  if (!flow) return {};
  const bool leaving = model_->isLeavingSession.get();
  const bool done = flow->isTerminal();
  const bool unsaved = model_->hasUnsavedEdits();
  std::vector<ToolbarItem> items;
  items.push_back({ToolbarAction::backToLibrary, "Back to Library", "chevron.left", "dezuza.backToLibrary", !leaving,
                   std::string(done ? backToLibraryFinishedHelp : backToLibraryRunningHelp)});
  items.push_back({ToolbarAction::openRecording, "Open Recording…", "plus", "dezuza.openRecording", !leaving,
                   std::string(openRecordingHelp)});
  if (done && !flow->moments.get().empty()) {
    std::string timelineHelp(exportTimelineHelp);
    // The help of a disabled button tells why: the editor's own reason if it has one, otherwise
    // the general sentence about the unsaved edit.
    if (unsaved) {
      const auto& editor = model_->activeMomentEditor.get();
      auto reason = editor ? editor->exportBlockedReason() : std::nullopt;
      timelineHelp = reason ? *reason : std::string(unsavedEditHelp);
    }
    items.push_back({ToolbarAction::exportTimeline, "Send to Editor…", "film.stack", "dezuza.exportTimeline",
                     !isExportingTimeline_ && !unsaved && !leaving, timelineHelp});
    // The first reason found becomes the help: the seam's, then the unsaved edit, then the closing
    // session. A reason of whatever kind also disables the button.
    auto blocked = seams_.exportAllBlockedReason ? seams_.exportAllBlockedReason() : std::nullopt;
    if (!blocked && unsaved) blocked = std::string(unsavedEditHelp);
    if (!blocked && leaving) blocked = std::string(closingHelp);
    items.push_back({ToolbarAction::exportAll, "Export All Clips…", "square.and.arrow.up.on.square", "dezuza.exportAll",
                     !isExportingTimeline_ && !blocked, blocked ? *blocked : std::string(exportAllHelp)});
  }
  if (!flow->sourceReports.get().empty()) {
    items.push_back(
        {ToolbarAction::details, "Details", "info.circle", "dezuza.sessionDetails", true, std::string(detailsHelp)});
  }
  if (done && selection_) {
    const bool shown = model_->inspectorShown.get();
    items.push_back({ToolbarAction::inspectorToggle, shown ? "Hide Clip Settings" : "Show Clip Settings",
                     shown ? "sidebar.right.fill" : "sidebar.right", "dezuza.inspectorToggle", true,
                     shown ? "Hide clip settings" : "Show captions and export settings"});
  }
  return items;
}

void DezuzaRootViewModel::trigger(ToolbarAction action) {
  switch (action) {
    case ToolbarAction::backToLibrary:
      if (seams_.requestNavigation) seams_.requestNavigation(Destination::library());
      break;
    case ToolbarAction::openRecording:
      if (model_->neighbours().openRecordingPicker) model_->neighbours().openRecordingPicker();
      break;
    // The first export and a retry take the same way, so an alert left from an earlier run is
    // cleared in both cases.
    case ToolbarAction::exportTimeline: retryTimelineExport(); break;
    case ToolbarAction::exportAll:
      // If the edit can't be saved, the export sheet stays closed and playback goes on.
      if (!model_->savePendingEditsIfNeeded()) break;
      if (preview_.raiseIntent) preview_.raiseIntent();
      if (preview_.stopPlayback) preview_.stopPlayback();
      model_->exportAllShown.set(true);
      break;
    case ToolbarAction::details: setDetailsShown(!detailsShown_); break;
    case ToolbarAction::inspectorToggle: model_->inspectorShown.set(!model_->inspectorShown.get()); break;
  }
  // Runs after each action, including those whose seam is empty or whose save failed.
  changed();
}

void DezuzaRootViewModel::setDetailsShown(bool shown) {
  if (shown == detailsShown_) return;
  detailsShown_ = shown;
  changed();
}

Task<void> DezuzaRootViewModel::runTimelineExport() {
  // Carries the result from the inner task to the view-model. Both fields empty means the export
  // was cancelled, and nothing is told.
  struct Outcome {
    std::optional<TimelineExportAlert> alert;
    std::optional<DezuzaExportLedgerRecordError> ledgerFailure;
  };
  // The export and what to tell of it; touches nothing of the view-model.
  auto outcomeOf = [](std::function<Task<DezuzaTimelineExportResult>()> exportTimeline) -> Task<Outcome> {
    Outcome outcome;
    try {
      // Thrown inside the try, so a missing seam ends as an ordinary failed alert.
      if (!exportTimeline) throw std::runtime_error("The timeline export is not available in this build.");
      auto export_ = exportTimeline();
      DezuzaTimelineExportResult result = co_await std::move(export_);
      outcome.alert = TimelineExportAlert{TimelineExportAlert::Kind::exported, std::move(result), {}};
    } catch (const DezuzaExportLedgerRecordError& error) {
      outcome.ledgerFailure = error;
    } catch (const CancelledError&) {
    } catch (const DezuzaExportError& error) {
      if (error.kind() != DezuzaExportError::Kind::cancelled) {
        outcome.alert = TimelineExportAlert{TimelineExportAlert::Kind::failed, std::nullopt, error.what()};
      }
    } catch (const std::exception& error) {
      outcome.alert = TimelineExportAlert{TimelineExportAlert::Kind::failed, std::nullopt, error.what()};
    }
    co_return outcome;
  };
  // Set and announced before the export starts, which disables both export buttons for as long as
  // it runs.
  isExportingTimeline_ = true;
  changed();
  // The window may close while the export runs: the outcome is shown only while it lives.
  auto exporting = outcomeOf(seams_.exportTimeline);
  Outcome outcome = co_await guarded(lifetime_, std::move(exporting));
  // A ledger failure takes the place of the alert, so the two don't come from the same run. A
  // cancelled run changes neither.
  if (outcome.ledgerFailure) {
    timelineExportAlert_.reset();
    timelineLedgerFailure_ = std::move(outcome.ledgerFailure);
  } else if (outcome.alert) {
    timelineExportAlert_ = std::move(outcome.alert);
  }
  isExportingTimeline_ = false;
  changed();
}

void DezuzaRootViewModel::dismissTimelineExportAlert() {
  timelineExportAlert_.reset();
  changed();
}

// Hands the run to the seam as work to be started, not as a task already running. The work carries
// a watch on lifetime_, and whileAlive checks it before `this` is used, since the session model
// may hold the work longer than the window lives. Without the seam only the old alert goes away.
void DezuzaRootViewModel::retryTimelineExport() {
  timelineExportAlert_.reset();
  if (seams_.beginTrackedExport) {
    seams_.beginTrackedExport(
        [this, owner = lifetime_.watch()] { return whileAlive(owner, [this] { return runTimelineExport(); }); });
  }
  changed();
}

void DezuzaRootViewModel::dismissLedgerFailure() {
  timelineLedgerFailure_.reset();
  changed();
}

DezuzaMomentList::Actions DezuzaRootViewModel::momentListActions() const {
  DezuzaMomentList::Actions actions;
  // The actions capture the model and not `this`, so they don't depend on the view-model's life.
  // Each locks the model for the length of its call; once the model is gone, three do nothing and
  // canLocateRecordings answers no.
  const std::weak_ptr<DezuzaModel> weak = model_;
  actions.retryFailedSources = [weak] {
    if (const auto model = weak.lock()) model->retryFailedSources();
  };
  actions.rereadOutdated = [weak] {
    if (const auto model = weak.lock()) model->rereadOutdated();
  };
  actions.locateRecordings = [weak] {
    if (const auto model = weak.lock()) model->locateMissingRecordings();
  };
  actions.canLocateRecordings = [weak] {
    const auto model = weak.lock();
    return model && model->canLocateRecordings();
  };
  return actions;
}

// An empty result tells the caller not to offer removal.
std::function<void()> DezuzaRootViewModel::removeAction(const std::optional<Uuid>& momentID) const {
  if (model_->isLeavingSession.get() || !momentID) return {};
  if (!seams_.canRemoveMoment || !seams_.canRemoveMoment(*momentID)) return {};
  // The clip's id is fixed now, but the selection is read when the action runs, as it may have
  // moved by then. The action captures `this` and must not be called after the view-model is gone.
  return [this, id = *momentID] {
    if (seams_.removeMoment) seams_.removeMoment(id, selection_);
  };
}

// With no clips and nothing selected, the strip stays out of the sidebar and detailPane() answers
// waiting instead.
bool DezuzaRootViewModel::showsProgressStripInSidebar() const {
  const auto& flow = model_->flow.get();
  return flow && !flow->isTerminal() && (!flow->moments.get().empty() || selection_);
}

// Tries the selected clip, then waiting, then a message. Without a flow the pane is a message with
// no symbol or text.
DezuzaRootViewModel::DetailPane DezuzaRootViewModel::detailPane() const {
  DetailPane pane;
  const auto& flow = model_->flow.get();
  if (!flow) return pane;
  const auto& moments = flow->moments.get();
  if (selection_) {
    auto found =
        std::find_if(moments.begin(), moments.end(), [&](const auto& moment) { return moment.id() == *selection_; });
    // A selected id that is no longer in the list falls through to the cases below.
    if (found != moments.end()) {
      pane.kind = DetailPane::Kind::clip;
      pane.moment = *found;
      return pane;
    }
  }
  if (!flow->isTerminal() && moments.empty()) {
    pane.kind = DetailPane::Kind::waiting;
    return pane;
  }
  pane.symbol = flow->phase() == DezuzaFlow::Phase::failed     ? "exclamationmark.triangle"
                : flow->phase() == DezuzaFlow::Phase::complete ? "film"
                                                               : "sparkles";
  pane.text = emptyWorkspaceMessage(*flow, sidebarPhrase());
  return pane;
}

std::string DezuzaRootViewModel::sidebarPhrase() const {
  return std::string(sidebarVisible_ ? sidebarShownPhrase : sidebarHiddenPhrase);
}

// Clips win over a failure: if a failed session still has some, the text invites the user to pick
// one. The sidebar's name is passed in, so the text can tell how to show it when it is hidden.
std::string DezuzaRootViewModel::emptyWorkspaceMessage(const DezuzaFlow& flow, const std::string& sidebar) {
  if (!flow.moments.get().empty()) return "Pick a clip on the left to watch, trim and export it.";
  if (flow.phase() == DezuzaFlow::Phase::failed) {
    const auto& failure = flow.failure.get();
    // An empty stage equals none of the stages below, so a failure without details ends at the
    // general text.
    const auto stage = failure ? std::optional(failure->stage) : std::nullopt;
    if (stage == DezuzaFailure::Stage::sessionGone) {
      return "This session's folder was moved or deleted outside " + std::string(DezuzaBranding::productName) +
             ". Return to the library.";
    }
    if (stage == DezuzaFailure::Stage::nothingToImport) {
      return "Nothing was imported. Return to the library to choose another recording.";
    }
    if (stage == DezuzaFailure::Stage::libraryOpen) {
      return "This session didn't open. Review the error in " + sidebar + ", then retry or return to the library.";
    }
    return "No clips are ready. Review the error in " + sidebar +
           ", then retry or return to the library to choose another recording.";
  }
  const std::string recordings = flow.sourceReports.get().size() < 2 ? "this recording" : "these recordings";
  return "There are no clips in " + recordings + ". See why in " + sidebar +
         "; choose another recording from the library.";
}

void DezuzaRootViewModel::retry() {
  if (seams_.retry) seams_.retry();
}

}  // namespace dedava::dezuza
