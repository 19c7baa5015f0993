// The session model behind the main window: the current session run, the
// tasks doing its work, the window's sheet and selection state, and the run
// control every session operation builds on. One per process, on the main
// executor; tasks it starts hold it weakly and, after every wait, act only
// while the run they were started for is still the current one.
//
// Its members are spread over one source file per concern: the run control
// (model.cpp), the unsaved-edit guard (model_edit_guard.cpp), failures and
// the failure log (model_failures.cpp), checkpoints and the quit flush
// (model_checkpoints.cpp), the session folder and reopening texts
// (model_library.cpp), the clip list with curation (model_clip_list.cpp),
// the new session's package and name (model_package.cpp), the preflight
// (model_preflight.cpp), the progress mirror (model_progress.cpp), the
// per-recording reports (model_reports.cpp), the run from dropped files
// (model_run.cpp), settling and finishing a run (model_settling.cpp) and the
// notices (model_notices.cpp). Recording availability has its own
// (model_availability.cpp, model_locate.cpp), and so has the audio choice
// of a video (model_audio_choice.cpp). Navigation and leaving the session
// (model_navigation.cpp), tracked exports with the export history and the
// timeline export (model_exports.cpp), deleting library sessions
// (model_removal.cpp) and retries (model_retries.cpp) have theirs too.
#pragma once

#include "appmodel/app_model.h"
#include "appmodel/observable.h"
#include "async/job.h"
#include "async/task.h"
#include "library/dezuza_library_scanner.h"
#include "llmserving/llama_completing.h"
#include "pipeline/mining_pipeline.h"
#include "project/package_locks.h"
#include "project/recording_relink.h"
#include "runtime/build_identity.h"
#include "session/dezuza_audio_choice.h"
#include "session/dezuza_locate_progress.h"
#include "session/dezuza_preview_media_state.h"
#include "session/flow.h"
#include "session/moment_editing.h"
#include "session/run_spend.h"
#include "shell/dezuza_configuration.h"
#include "shell/dezuza_failure.h"
#include "timelineexport/timeline_export_result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

// The Export All run (clip export); the model only holds it.
struct DezuzaBatchExport;

class DezuzaModel : public std::enable_shared_from_this<DezuzaModel> {
 public:
  // An operation of a run (the road from dropped files to clips, reopening a
  // library session, a retry). It holds the model weakly.
  using FlowOperation = std::function<Task<void>(std::weak_ptr<DezuzaModel>, std::shared_ptr<DezuzaFlow>)>;
  using ModelOperation = std::function<Task<void>(std::weak_ptr<DezuzaModel>)>;
  using ChooseExportFolder = std::function<std::optional<std::filesystem::path>(
      const std::string& prompt, const std::optional<std::string>& message)>;

  // What the model uses of the folders above it (and of Qt code), handed in
  // by whoever builds the model. Each piece is neutral when empty.
  struct Neighbours {
    // Clip finding: starts (replacing any running one) the clipping worker
    // of the run and stores it in clippingWorkerTask; the worker's timed
    // stages nest in the timed stage given (none: they are roots). None: no
    // worker.
    std::function<void(DezuzaModel&, const std::shared_ptr<DezuzaFlow>&,
                       std::shared_ptr<const ProcessingTimelineScope>)>
        startClippingWorker;
    // Whether strongest-first ordering of the project's clips is owed; none: nothing owed.
    std::function<bool(const Uuid& projectID)> orderingOwed;
    // Clip finding: the digest of the reading input of a recording with the
    // production reading parameters (throws when it cannot be made); none:
    // no recording is owed clipping.
    std::function<std::string(const Uuid& sourceID, const Uuid& projectID)> readerInputDigest;
    // Preview copies: cancel every preparation and forget what is known.
    std::function<void()> cancelPreviewMedia;
    // Preview copies: records a recording (name, content hash, bookmark) and
    // prepares its preview; the state of a recording's preview (none: it has
    // none) and the file that plays it.
    std::function<void(const SourceAsset&)> preparePreview;
    std::function<std::optional<DezuzaPreviewMediaState>(const std::filesystem::path&)> previewState;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> previewPlaybackFile;
    // The reframe-analysis cache: cancel every running analysis.
    std::function<void()> cancelReframeAnalyses;
    // The clip edit store: the saved edits of a session folder (throws when
    // unreadable); none: no edits.
    std::function<std::map<Uuid, DezuzaMomentEdit>(const std::filesystem::path& containerURL)> loadMomentEdits;
    // The open panel for recordings.
    std::function<void()> openRecordingPicker;
    // The folder chooser of the export sheet; none: no folder is chosen.
    ChooseExportFolder chooseExportFolder;
    // The open panel for recordings ("Find Clips"): files and folders,
    // several at once; the chosen places, empty when dismissed.
    std::function<std::vector<std::filesystem::path>()> chooseRecordings;
    // Preview copies: marks a recording unavailable with the verdict; records
    // a recording (name, content hash, bookmark) and prepares again a preview
    // that had failed (leaving any other state as it is).
    std::function<void(const SourceAsset&, const DezuzaRecordingAvailability&)> markPreviewUnavailable;
    std::function<void(const SourceAsset&)> retryPreview;
    // Preview copies: installs the one observer of the store's own rechecks
    // (the recording's place, its new verdict). The model installs it once.
    using PreviewAvailabilityObserver =
        std::function<void(const std::filesystem::path&, const DezuzaRecordingAvailability&)>;
    std::function<void(PreviewAvailabilityObserver)> observePreviewAvailability;
    // The open panel of Locate (files and folders, several, default button
    // `prompt`, `message` above); the chosen places, none when dismissed.
    std::function<std::vector<std::filesystem::path>(const std::string& prompt, const std::string& message)>
        chooseLocatePlaces;
    // Selects the files that exist in the file manager; when none does, tells
    // the user `missingMessage` (or that the first file is gone).
    std::function<void(const std::vector<std::filesystem::path>&, const std::optional<std::string>& missingMessage)>
        revealFiles;
  };

  // Where the window is asked to go.
  struct NavigationDestination {
    enum class Kind { recordings, library };
    Kind kind = Kind::library;
    std::vector<std::filesystem::path> urls;  // recordings only
    static NavigationDestination recordings(std::vector<std::filesystem::path> urls) {
      return {Kind::recordings, std::move(urls)};
    }
    static NavigationDestination library() { return {Kind::library, {}}; }
    bool operator==(const NavigationDestination&) const = default;
  };

  enum class TrackedExportKind { exportFiles, preview };
  struct TrackedExport {
    Job<void> task;
    TrackedExportKind kind = TrackedExportKind::exportFiles;
    // Entries are keyed by a new UUID each, so the kind is all there is to compare.
    bool operator==(const TrackedExport& other) const { return kind == other.kind; }
  };

  static constexpr std::string_view keepAwakeReason = "Transcribing recordings and finding clips";
  static constexpr std::string_view drainWaitingText = "Waiting for the previous operation to finish stopping…";
  static const std::string sessionFolderWentMessage;
  static const std::string settledSessionFolderWentMessage;

  // Installs the model's observers of the language-model services (connection
  // notices, credit balance, spend, stream progress), replacing any earlier
  // ones. Each copies the value and hands it, on the main executor, to the
  // run that is current by then.
  static std::shared_ptr<DezuzaModel> make(std::shared_ptr<AppModel> appModel, DezuzaConfiguration configuration,
                                           Neighbours neighbours = {});
  // The same over an application model made from the launch settings of this
  // process (its environment, `arguments` and this user's settings).
  static std::shared_ptr<DezuzaModel> makeResolvingAppModel(MainExecutor& main, Executor& background,
                                                            const std::vector<std::string>& arguments,
                                                            DezuzaConfiguration configuration,
                                                            Neighbours neighbours = {});
  DezuzaModel(const DezuzaModel&) = delete;
  DezuzaModel& operator=(const DezuzaModel&) = delete;
  ~DezuzaModel();

  AppModel& appModel() const { return *appModel_; }
  const std::shared_ptr<AppModel>& sharedAppModel() const { return appModel_; }
  const DezuzaConfiguration& configuration() const { return configuration_; }
  const Neighbours& neighbours() const { return neighbours_; }
  MainExecutor& mainExecutor() const { return appModel_->mainExecutor(); }
  // The current time on the main executor's wall clock.
  std::chrono::system_clock::time_point now() const { return mainExecutor().wallNow(); }
  // A run record on the model's clock.
  std::shared_ptr<DezuzaFlow> makeFlow(std::vector<std::filesystem::path> droppedURLs,
                                       std::optional<std::filesystem::path> resumedPackageURL = std::nullopt,
                                       std::optional<std::string> resumedSessionName = std::nullopt) const;

  // The current session run; none while the library is shown. A teardown
  // leaves it; the retry, reset and leave operations replace or clear it.
  Observable<std::shared_ptr<DezuzaFlow>> flow;
  // The open project of the current run, none when it has none or it is no
  // longer open; valid until the application model's projects next change.
  const Project* currentProject() const;
  // Prepares the preview of every recording of the open session, in project
  // order (model_previews.cpp); nothing without an open session.
  void prepareSessionPreviews();
  // One report per recording of the open session; empty without one.
  std::vector<DezuzaPreviewReport> sessionPreviewReports() const;

  // Recording availability (model_availability.cpp): the run keeps a status
  // for each recording of the session that is not available, and nothing for
  // the others. Checks run on the background executor; a verdict for a run
  // that is no longer the current one when the check ends is dropped.
  // The session's recordings (copies); none without a project.
  std::vector<SourceAsset> sessionAssets(const DezuzaFlow& runFlow) const;
  std::optional<SourceAsset> sessionAsset(const Uuid& recordingID, const DezuzaFlow& runFlow) const;
  // Records verdicts into the current run: a status for one that is not
  // present, none for one that is; a recording present elsewhere is
  // relinked there (and the reports refreshed).
  void noteRecordingAvailability(const std::map<Uuid, DezuzaRecordingAvailability>& verdicts, DezuzaFlow& runFlow);
  // Starts, replacing an earlier one, the recheck of the run's recordings
  // every recordingRecheckInterval (never more often than every 0.05 s). It
  // never relinks: a recording found elsewhere only through its bookmark is
  // left as it is.
  void startRecordingRecheck(const std::shared_ptr<DezuzaFlow>& runFlow);
  // Checks one recording before an operation needs it; throws
  // DezuzaRecordingUnavailableError when it is not available, CancelledError
  // when cancelled meanwhile. A recording no longer in the session passes.
  Task<void> requireRecording(Uuid recordingID, std::shared_ptr<DezuzaFlow> runFlow);
  // Before failed recordings are retried: records every verdict and returns
  // those of the named recordings that are still not available.
  Task<std::set<Uuid>> recheckFailedRecordings(std::vector<Uuid> recordingIDs, std::shared_ptr<DezuzaFlow> runFlow);
  // After a retry sent recordings back to analysis: their previews are
  // recorded again and retried (those whose analysis failed again skipped).
  void notePlayerReanalysed(const std::vector<Uuid>& recordingIDs, DezuzaFlow& runFlow);
  // The preview store's own recheck of the recording saved at `url`.
  void notePlayerFound(const DezuzaRecordingAvailability& verdict, const std::filesystem::path& url);
  // Checks the recording and prepares its preview again, or marks it unavailable.
  Job<void> retryPreview(SourceAsset recording);
  // Checks the recording and shows it in the file manager, or says why not.
  void revealRecording(const Uuid& recordingID);
  // Points the recording at a new place (named after its file) and renames
  // its clips' source; no bookmark keeps the old one. Saves nothing.
  void relink(const Uuid& recordingID, const std::filesystem::path& url,
              const std::optional<std::vector<std::uint8_t>>& bookmark, DezuzaFlow& runFlow);
  // Hands notePlayerFound to the preview store as its availability
  // observer, holding the model weakly; make() calls it.
  void observePreviewAvailability();

  // Locating moved recordings (model_locate.cpp).
  static constexpr std::int64_t locateFileLimit = 50000;
  static constexpr std::string_view locatePrompt = "Locate";
  static constexpr std::string_view locateAlertTitle = "Locate Recordings";
  // The search, replaceable in tests; none: RecordingRelink::locate with
  // each candidate's media duration.
  using LocateSearch = std::function<RecordingRelink::Outcome(
      const std::vector<RecordingRelink::Wanted>&, const std::vector<std::filesystem::path>&, std::int64_t fileLimit,
      const RecordingRelink::VerifyingReport&, const std::stop_token&)>;
  LocateSearch locateSearch;
  // Set for the whole of a locate run; the window's locating overlay.
  Observable<std::optional<DezuzaLocateProgress>> locateProgress;
  // The summary of the last locate run that was not stopped, for the window
  // to show in an alert titled locateAlertTitle (and then clear).
  Observable<std::optional<std::string>> locateSummary;
  // The recordings with a status, none when the session's package has gone.
  std::set<Uuid> locatableRecordingIDs() const;
  bool canLocateRecordings() const;
  // Asks for places to search and starts a locate run (locateTask).
  void locateMissingRecordings();
  // The run: searches in the background, relinks and saves what it found,
  // and returns the text for the user.
  Task<std::string> locateRecordings(std::vector<std::filesystem::path> urls, std::shared_ptr<DezuzaFlow> runFlow);
  // Stops the running locate run; it ends without a summary.
  void cancelLocate();
  static std::string locatePanelMessage(std::vector<std::string> names);
  static std::string locateSummaryText(const RecordingRelink::Outcome& outcome, const std::vector<SourceAsset>& targets,
                                       bool retryAfter);

  // Set once the program is past its quit's point of no return: its work
  // stops and its helper processes are being stopped, so clip finding takes
  // a failed call to the language model for the stop's doing, not the
  // recording's. Never cleared. Read from any thread.
  void markProgramEnding() { isProgramEnding_.store(true); }
  bool isProgramEnding() const { return isProgramEnding_.load(); }

  // Window state.
  // The sessions of the library, as the latest published scan lists them.
  Observable<std::vector<DezuzaLibraryEntry>> libraryEntries;
  Observable<bool> libraryScanned{false};
  Observable<std::optional<std::string>> libraryProblem;
  // Notes said while the library showed (settings that could not be saved),
  // shown under its problem for the rest of the run; scans leave them.
  Observable<std::vector<std::string>> libraryNotes;
  Observable<bool> inspectorShown{true};
  // The sheet flags notify on every assignment, an equal one too: each
  // assignment follows a navigation parked behind the sheets.
  Observable<bool> exportAllShown{false, ObservableNotification::always};
  Observable<bool> editorSheetShown{false, ObservableNotification::always};
  Observable<std::optional<Uuid>> playAllNextMomentID;
  Observable<std::optional<Uuid>> requestedSelection;
  Observable<std::shared_ptr<DezuzaBatchExport>> batchExport;
  // The edit session of the clip on screen; set through adoptMomentEditor.
  Observable<std::shared_ptr<DezuzaMomentEditing>> activeMomentEditor;
  // How an export asks for a folder; replaceable.
  ChooseExportFolder chooseExportFolder;
  Observable<std::set<Uuid>> audioChoiceInFlight;
  Observable<std::optional<NavigationDestination>> pendingNavigation;
  std::optional<NavigationDestination> navigationBehindSheet;
  Observable<bool> isLeavingSession{false};
  Observable<std::optional<std::string>> navigationError;
  Observable<std::optional<std::string>> openRefusal;
  Observable<std::vector<std::filesystem::path>> recordingsAfterLeaving;

  // The tasks of the current run and of the window.
  std::optional<Job<void>> runTask;
  std::optional<Job<void>> libraryScanTask;
  std::optional<Job<void>> libraryReturnFlush;  // the save when leaving for the library; may fail
  // The leave under way, from its start to opening what was asked for next.
  // Cancelled, it still waits for its save but then tears nothing down and
  // opens nothing: the session stays open and the queued recordings are dropped.
  std::optional<Job<void>> leaveTask;
  std::optional<Job<void>> progressTask;
  std::optional<Job<void>> recordingRecheckTask;
  std::optional<Job<void>> clippingWorkerTask;
  std::optional<Job<void>> openCheckTask;
  std::optional<Job<void>> locateTask;
  Observable<std::map<Uuid, TrackedExport>> exportTasks;
  std::map<Uuid, Job<void>> noticeRetryTasks;
  // The newest drain task; each drain waits for the one before it.
  std::optional<Job<void>> flowDrainTask;

  // The current session's open document and package write lock.
  std::shared_ptr<DedavaDocument> document;
  std::shared_ptr<SharedPackageWriteLock> writeLock;
  // Names each new session folder; a new random UUID unless replaced.
  std::function<Uuid()> makeSessionFolderID = &Uuid::random;

  // Whether the current run's analysis has settled; the teardown clears it.
  bool analysisSettled = false;
  // How often the clipping worker has finished since launch; never reset.
  std::int64_t clippingWorkerFinishes = 0;
  // The spend of the run torn down last; the next run starts from its
  // balance and recent charges.
  std::optional<DezuzaRunSpend> lastSpend;
  // The build the failure log names; the running one unless replaced.
  std::function<BuildIdentity()> buildIdentity = &BuildIdentity::current;

  // Run control (model.cpp).
  // Awaits a task's end, whatever its outcome, also when the waiting task is cancelled.
  static Task<void> endOf(Job<void> job);
  // Makes `newFlow` current and runs the operation on it under a keep-awake
  // activity, after tearing the previous run down. Declines silently while
  // the current run is neither complete nor failed, or while an edit stays
  // unsaved.
  void begin(std::shared_ptr<DezuzaFlow> newFlow, FlowOperation operation);
  // Swaps the operation of the current run: the new one starts only after
  // the previous one has returned.
  void replaceRunTask(ModelOperation operation);
  // Cancels everything the current run started and hands it, the return
  // save and the package write lock to a new drain task. Never waits.
  void tearDownCurrentFlow();
  // Cancels the run's tasks, exports and notice retries, the preview copies
  // and the project's analysis; returns the cancelled tasks. Clears nothing.
  // The log names the clips a running Export All is stopped before.
  std::vector<Job<void>> cancelFlowWork();
  // Waits until every earlier teardown has drained, showing the waiting text
  // on `waitingFlow` meanwhile. Throws CancelledError when the calling task
  // was cancelled (after the wait, which cancelling does not shorten).
  Task<void> awaitPriorFlowDrain(std::shared_ptr<DezuzaFlow> waitingFlow);
  // Starts the progress mirror of the run, replacing a running one: a task
  // that ticks at once and then every progress poll interval (never more
  // often than every 0.1 s) until it is cancelled or the model goes.
  void startProgressMirror(const std::shared_ptr<DezuzaFlow>& runFlow);
  // The short lower-case label of a pipeline phase: "transcribing 45%".
  static std::string phaseLabel(const DedavaMiningPipeline::Phase& phase);

  // Unsaved-edit guard (model_edit_guard.cpp).
  // An active editor whose latest save failed.
  bool hasUnsavedEdits() const;
  // One more save of an unsaved edit; true when nothing is left unsaved, or
  // when the edit is given up because the session folder has gone (the first
  // attempt after the folder went fails the run as sessionGone instead).
  bool savePendingEditsIfNeeded();
  // The same before leaving the session; a refusal sets navigationError,
  // except when the session folder has gone.
  bool savePendingEditsBeforeLeaving();
  // Makes the editor the active one; refused while another clip's edit is unsaved.
  bool adoptMomentEditor(std::shared_ptr<DezuzaMomentEditing> editor);

  // Failures and the failure log (model_failures.cpp).
  // The one way a run fails. Ignored for a run that is not current, a
  // cancelled caller (`caller` is the calling task's stop token; an action
  // of the user outside any task gives an empty one) or a run that already
  // failed with sessionGone. A run whose package folder has
  // gone fails with sessionGone whatever the stage. Records the failure,
  // stops the progress mirror and the clipping worker, and appends the
  // failure-log line (a write failure becomes a problem note of the run).
  void fail(DezuzaFlow& runFlow, DezuzaFailure::Stage stage, std::string message, std::stop_token caller);
  // How a failed save outside the run reaches the user: `workStopped` when
  // the caller stopped the run's work (leaving), false at quit.
  void surfaceFailedSessionSave(const std::string& message, bool workStopped);
  // The program ends with the session's last save failed or unfinished: the
  // message goes to the log and, with the run's package, to the failure log
  // (stage persistence), so the loss is never silent. Nothing is shown: the
  // window is going. A failure log that can't be written is logged too.
  void recordUnsavedAtExit(const std::string& message);

  // Checkpoints and the quit flush (model_checkpoints.cpp).
  static constexpr std::string_view projectDisappearedText = "The project disappeared before it could be saved.";
  static constexpr std::string_view unsavedEditAtQuitText = "The latest clip edit could not be saved.";
  // Writes the project record; a failure fails the run with stage
  // persistence (or sessionGone) and answers false.
  Task<bool> persistManifestCheckpoint(std::shared_ptr<DezuzaFlow> runFlow);
  // At quit: saves the pending clip edit and returns the last write of the
  // project record to wait for; none when there is nothing to write or the
  // session folder has gone; a failing job when a clip edit stays unsaved.
  std::optional<Job<void>> prepareQuitFlush();

  // The session folder and reopening (model_library.cpp).
  // The library list (model_library_list.cpp).
  // Rescans the projects root, cancelling a running refresh: a quick scan
  // first while the list is empty, then the scan that fingerprints the
  // recordings. Only the newest refresh publishes.
  void refreshLibrary();
  // One scan of the projects root, run off the main thread; replaceable in
  // tests. None: the library scanner with the session's clip list.
  using LibraryScan =
      std::function<DezuzaLibraryScanner::Scan(const std::filesystem::path& projectsRoot, bool verifyContent)>;
  LibraryScan libraryScan;
  // The finished session of the list whose recordings are exactly these
  // files (by path, repeats counted once) and still hash as stored; the
  // newest such one. Hashes on the calling thread.
  std::optional<DezuzaLibraryEntry> finishedLibrarySession(const std::vector<std::filesystem::path>& urls) const;
  // Reopens a library session (declined as begin declines).
  void openLibrarySession(const std::filesystem::path& packageURL, std::optional<std::string> sessionName);

  // Resuming a reopened session (model_resume.cpp).
  using ProjectLoader = std::function<Task<Project>(std::filesystem::path packageURL)>;
  // Reads the project record without transcripts on the background executor.
  ProjectLoader defaultProjectLoader() const;
  // Loads the session of the run's resumedPackageURL and everything beside
  // it, attaches it, and resumes what it owes, or fails the run saying why.
  // Never throws; ends silently when cancelled or no longer current.
  Task<void> resume(std::shared_ptr<DezuzaFlow> runFlow, ProjectLoader loadProject);
  // The project's recordings whose analysis is still owed, in order.
  std::vector<SourceAsset> owedAnalysis(const Project& project);
  // The project's transcribed recordings owing clip reading, in order.
  std::vector<SourceAsset> owedClipping(const Project& project, const std::filesystem::path& packageURL) const;
  // "A still owes analysis; B and C have not been clipped; strongest-first ordering is unfinished".
  static std::string owedWork(const std::vector<std::string>& analysis, const std::vector<std::string>& clipping,
                              bool orderingUnfinished);

  // Lifts the sessionGone failure of a finished session once its folder is back.
  void settleIfSessionFolderCameBack();
  // Why a session whose unfinished work was made under another AI setup
  // can't open now; `owed` names the work still owed.
  static std::string mismatchedOpenMessage(Project::PackageProvenance package,
                                           std::optional<Project::PackageProvenance> active, const std::string& owed);

  // The clip list and curation (model_clip_list.cpp).
  // The clip to select when the session is shown: the clip with an unsaved
  // edit, else the first clip of a finished run, else none.
  std::optional<Uuid> openingSelection(const DezuzaFlow& runFlow) const;
  // Takes the removed clips out of the clip list and notes those the
  // session no longer holds; a run without removals is left as it is.
  static void applyCuration(DezuzaFlow& runFlow);
  // Replaces the problem note about removed clips the session no longer holds.
  static void noteUnresolvedCuration(DezuzaFlow& runFlow);

  // The run from dropped files (model_run.cpp).
  // A new session run on the recordings (declined as begin declines); picks
  // the import filter refuses at once (a FIFO, a device) make no run but
  // the open refusal.
  void start(std::vector<std::filesystem::path> urls);
  // From the drop to analysed recordings, then settling. Never throws; ends
  // without a word when cancelled or no longer current.
  Task<void> run(std::shared_ptr<DezuzaFlow> runFlow);

  // The new session's folder and package (model_package.cpp).
  // The files without later copies of content already listed (the same
  // file, or the same bytes where the quick hashes match); a file that
  // cannot be read stays. Reads files; off the main thread.
  static std::vector<std::filesystem::path> distinctRecordings(const std::vector<std::filesystem::path>& urls,
                                                               const std::stop_token& stop = {});
  // "my talk 2024" for my_talk_2024.mov; "Interview A + 2 more" for three.
  static std::string projectName(const std::vector<std::filesystem::path>& urls);
  // A new name after the import kept other files than those picked; none
  // when the name stays.
  static std::optional<std::string> projectName(const std::vector<std::filesystem::path>& picked,
                                                const std::vector<std::filesystem::path>& kept);
  // The package's file name without extension: separators and control
  // characters made "_", at most 180 decomposed UTF-8 bytes, no leading
  // dot, "Session" when nothing is left.
  static std::string packageStem(std::string_view name);
  // Waits for the previous session's drain, creates the session folder and
  // package, takes the write lock, writes the empty project and attaches it.
  // Throws CancelledError when cancelled, else the failure; either way
  // nothing of the new session stays and nothing was attached.
  Task<void> createProjectAndAttach(std::shared_ptr<DezuzaFlow> runFlow, std::string name);
  // Opens the project's document at the package, attaches it to the
  // application model and to the run, and starts the recording recheck.
  void attach(Project project, const std::filesystem::path& packageURL, const std::shared_ptr<DezuzaFlow>& runFlow);

  // The preflight (model_preflight.cpp).
  // Whether this computer has the memory the AI setup is built for (or the
  // user chose to run anyway); false after failing the run. `caller` is the
  // run's stop token, as for fail.
  bool passesMemoryFloor(DezuzaFlow& runFlow, std::stop_token caller);
  // Whether the reader pack is intact and the AI endpoint serves; false
  // after failing the run (damagedModel, or uncheckedModel when the pack's
  // check itself stopped).
  Task<bool> passesAIPreflight(std::shared_ptr<DezuzaFlow> runFlow);
  // The refusal for an endpoint's health; none when the run may go on.
  static std::optional<std::string> aiStackRefusal(const LlamaServerHealthState& state, const std::string& endpoint,
                                                   bool remote);

  // Per-recording reports (model_reports.cpp).
  // Rebuilds the run's reports, failed recordings and audio notes from the
  // current project; changes nothing without one.
  void refreshSourceReports(DezuzaFlow& runFlow);

  // The audio choice of a video (model_audio_choice.cpp).
  static constexpr std::string_view audioChangeRefusal = "The audio can be changed once the session has finished.";
  static constexpr std::string_view sessionNotSavedText = "The session couldn't be saved.";
  // "Automatic", "Camera audio", then the session's recorders by name in
  // the file manager's order; empty for anything but a video of the session.
  std::vector<DezuzaAudioChoice> audioChoices(const Uuid& videoID) const;
  // The entry shown as chosen; none for anything but a video of the session.
  std::optional<DezuzaAudioChoice::Kind> currentAudioChoice(const Uuid& videoID) const;
  // A finished, authorized session that is not being left, with no other
  // audio change running.
  bool canChooseAudio() const;
  // Carries the change out through the application model, then refreshes
  // the reports, saves and finishes clipping again. Throws
  // AudioChoiceRefused, or the application model's error unchanged; ends
  // silently when the session was left meanwhile. The video is in
  // audioChoiceInFlight until it ends.
  Task<void> chooseAudio(DezuzaAudioChoice::Kind kind, Uuid videoID);
  // What a video of the session plays: "Plays lapel.wav (matched by its
  // sound; …). Its words and captions come from lapel.wav."; none for an
  // audio recording or a video not yet matched.
  std::optional<std::string> audioSummary(const Uuid& videoID) const;
  static std::optional<std::string> audioSummary(const SourceAsset& recording, const Project& project);
  // " Its words and captions come from <recorder>." (with the stretches
  // the recorder leaves to the camera); empty without a recorder pairing.
  static std::string wordsNote(const SourceAsset& video, const Project& project, const std::string& recorderName);
  // One note per video whose audio no recorder matched; none when the
  // session holds no recorder.
  static std::vector<std::string> audioNotes(const Project& project);

  // Runs `body` as a timed stage of the package (none: not timed), for one
  // recording when `sourceID` is given, with the stage as the timing scope
  // of what it awaits.
  static Task<void> timedStage(std::optional<std::filesystem::path> packageURL, std::string stage,
                               std::function<Task<void>()> body, std::optional<Uuid> sourceID = std::nullopt);
  // The package the run's timed stages are written into: none while
  // generated work is not authorized.
  static std::optional<std::filesystem::path> timelinePackage(const DezuzaFlow& runFlow);

  // Settling and finishing a run (model_settling.cpp). None throws.
  static constexpr std::string_view noClipsStatus = "Finished \u2014 no clips could be made from this recording.";
  // Starts the clipping worker of the run (a neighbour's; none: no worker),
  // whose timed stages nest in the caller's timed stage.
  void startClippingWorker(const std::shared_ptr<DezuzaFlow>& runFlow, const TaskContext& caller);
  // Checkpoint, settled analysis, the halt check, then the clipping worker and the final save.
  Task<void> settleAnalysisAndFinish(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID, bool announceClipping);
  // Analysis again (the failed phases, but for `holdingOut`, or whatever is
  // owed), then settling, as the timed stage "flow.retry-analysis".
  Task<void> resumeAnalysisAndFinish(std::shared_ptr<DezuzaFlow> runFlow, bool forceFailedPhases,
                                     std::set<Uuid> holdingOut);
  // Fails the run when its analysis halted (unless `caller`, the run's stop
  // token, was stopped); true then.
  bool failIfAnalysisHalted(DezuzaFlow& runFlow, const Uuid& projectID, std::stop_token caller);
  Task<void> awaitClippingAndFinalize(std::shared_ptr<DezuzaFlow> runFlow, bool announce);
  // The last save with transcripts and pruning, then completion.
  Task<void> finalize(std::shared_ptr<DezuzaFlow> runFlow);
  // The clipping worker once more with analysis settled, then the final
  // save, as the timed stage "flow.retry-clipping".
  Task<void> finishClippingAndFinalize(std::shared_ptr<DezuzaFlow> runFlow);
  // The clip list, reports and problem lines, "3 clips ready" (or
  // `emptyStatus`), phase complete.
  void complete(DezuzaFlow& runFlow, const std::string& emptyStatus);
  // After a change of a complete run's project: waits for the run task of
  // the moment, then finishes clipping again in a new run task, unless the
  // clipping worker finished since `unlessFinishedSince` was read, the run
  // is no longer complete or current, or the session is being left.
  Task<void> finishClippingAgain(std::shared_ptr<DezuzaFlow> runFlow, std::int64_t unlessFinishedSince);

  // Notices (model_notices.cpp).
  // The problems of no session, and the current session's with a retry.
  std::vector<ProjectProblem> appNotices() const;
  std::optional<std::string> retryTitle(const ProjectProblem& problem) const;
  // Starts the problem's retry, tied to the current run for a session's
  // problem; none when nothing was started.
  std::optional<Job<void>> retryNotice(const ProjectProblem& problem);
  void dismissNotice(const ProjectProblem& problem);
  // The run's problem lines: "Processing stopped: …" for each problem of its
  // project, then the notes the run added.
  void rebuildProblemMessages(DezuzaFlow& runFlow);
  // A note about settings that could not be saved, said where the person
  // is: among the open session's problem notes, else the library's notes;
  // a note already there is not added again.
  void noteSettingsNotSaved(const std::string& note);
  // The same note taken back from both once it is no longer true (the
  // choices it says could not be saved were saved since).
  void takeBackSettingsNote(const std::string& note);
  // What the library screen shows as its problem: the library's problem,
  // then its notes, one a line; none when there are neither.
  std::optional<std::string> shownLibraryProblem() const;

  // Navigation and leaving the session (model_navigation.cpp).
  // Every request to go elsewhere enters here: it waits behind an open sheet,
  // is refused while a clip edit stays unsaved, opens recordings at once
  // without a session, checks recordings opened into a session, leaves at
  // once when the session is free to leave, or waits in pendingNavigation
  // for the user's answer. While leaving, recordings are queued and the
  // library is ignored.
  void requestNavigation(NavigationDestination destination);
  // Asks for recordings with the picker and requests them; nothing while
  // leaving or while a clip edit stays unsaved.
  void openRecordingPicker();
  // The leave dialog is up: a navigation waits and no sheet covers it.
  bool leaveDialogShown() const;
  // The dialog's confirming action: leaves for the pending destination.
  void confirmNavigation();
  // Replays a destination parked behind a sheet once no sheet is shown.
  void requestNavigationParkedBehindSheet();
  // No run, or a settled one, and no tracked export running.
  bool isFreeToLeave() const;
  // Leaves for the pending destination once free to leave; re-armed at
  // every change of the run, its phase or the tracked exports.
  void followPendingNavigation();
  // Leaves the run (in a task of its own) and opens the destination's
  // recordings; without a run, opens them at once.
  void navigate(NavigationDestination destination);
  // Stops the run's work, waits for it, saves the package, tears the run
  // down and opens `urls`. The finishing task (kept as `leaveTask`); none
  // when refused (no run, a leave already running, an unsaved edit).
  std::optional<Job<void>> stopFlowAndReturnToLibrary(std::vector<std::filesystem::path> urls);
  static constexpr std::string_view keepsGoingSuffix = " The recording that's open keeps going.";
  static constexpr std::string_view staysOpenSuffix = " The recording that's open stays open.";
  static constexpr std::string_view droppedRecordingsSentence =
      " The recordings you opened weren't started; open them again once it's saved.";
  // "This recording could not be saved: <description>. It is still open. …"
  static std::string leaveSaveFailedMessage(const std::string& description);

  // Tracked exports and the export history (model_exports.cpp).
  static constexpr std::string_view exportKeepAwakeReason = "Exporting clips";
  // Runs the operation as a tracked export: listed in exportTasks from now
  // until it returns (or a teardown empties the list), under a keep-awake
  // activity when asked. The handle may be kept, awaited or cancelled.
  Job<void> beginTrackedExport(bool keepingAwake, TrackedExportKind kind, std::function<Task<void>()> operation);
  // Some export runs and every running one is a preview.
  bool runningExportsArePreviews() const;
  // Appends the record to "exports.json" beside the run's package, then to
  // the run's exportRecords (each once per record id). Without a package
  // nothing is written or reported. Throws DezuzaExportLedgerRecordError.
  void recordInLedger(const DezuzaExportRecord& record, DezuzaFlow& runFlow);
  // Writes the record of a failed history append again, for the open
  // session only (not while leaving); throws the ledger's error, or
  // DezuzaExportError flowNotReady for any other session.
  void retryExportRecording(const DezuzaExportLedgerRecordError& failure);
  // The timeline export of the open session, run on the background
  // executor; its calls into the session hop to the main executor.
  Task<DezuzaTimelineExportResult> exportTimeline(std::optional<std::filesystem::path> destination);

  // Deleting library sessions (model_removal.cpp).
  // Refuses the open session (or the one being reopened) in libraryProblem;
  // else moves the session folder to the Trash and removes the cached media
  // no other session uses, off the main thread, then refreshes the list.
  void deleteLibrarySession(const DezuzaLibraryEntry& entry);
  std::optional<Job<void>> libraryRemovalTask;

  // Retries and re-reading (model_retries.cpp). None reports an error.
  static constexpr std::string_view noProjectToRetryText =
      "Retry unavailable \u2014 this session has no project to re-run. Reopen the session and try again.";
  static constexpr std::string_view damagedModelNotDeletedPrefix = "The damaged AI model files couldn't be deleted: ";
  // The failure banner's Retry (Repair for a model that is damaged or could
  // not be checked), by stage.
  void retry();
  // Reads the failed recordings of a settled session again (analysis
  // failures analysed first); how many were marked.
  std::int64_t retryFailedSources();
  // Reads outdated recordings again, or redoes only the order; how many
  // recordings were marked.
  std::int64_t rereadOutdated();
  // Drops the open session once no clip edit is left unsaved.
  void reset();
  // The model repair started by retry(): the damaged files deleted, then the
  // program reopened to check the pack again.
  std::optional<Job<void>> repairTask;

 private:
  // Where the service observers post; cleared when the model goes, so a
  // late notice posts nothing.
  struct ObserverHop;

  DezuzaModel(std::shared_ptr<AppModel> appModel, DezuzaConfiguration configuration, Neighbours neighbours);
  void installServiceObservers();
  // Runs `change` on the current run from a main-executor job, when the
  // model and a run still exist by then. Callable from any thread.
  static void hopToCurrentFlow(const std::shared_ptr<ObserverHop>& hop,
                               std::function<void(DezuzaModel&, DezuzaFlow&)> change);
  // A run task: waits for the task it replaces (a replacement that was
  // cancelled meanwhile then ends), and runs the operation under a
  // keep-awake activity while the model exists.
  static Task<void> runKeptAwake(std::weak_ptr<DezuzaModel> weak, bool replacing, std::optional<Job<void>> previous,
                                 std::function<Task<void>()> operation);
  // The package folder is known and gone.
  static bool packageFolderWent(const DezuzaFlow& runFlow);
  // The open project with the identifier; valid until the projects change.
  const Project* openProject(const Uuid& projectID) const;
  static Task<void> progressMirrorLoop(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow,
                                       MainExecutor::SteadyClock::duration interval);
  // One tick of the progress mirror.
  void mirrorProgress(DezuzaFlow& runFlow);
  // The run's timed part: import, naming, preview copies, checkpoint, analysis, settling.
  Task<void> importAndAnalyze(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                              std::vector<std::filesystem::path> urls);
  // The owed-work decision of a reopened session, after its attach.
  Task<void> resumeOwedWork(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID, std::filesystem::path packageURL);
  void nameAfterKeptRecordings(const Uuid& projectID, const std::vector<std::filesystem::path>& picked);
  std::optional<std::string> analysisHaltMessage(const Uuid& projectID) const;
  static Task<void> noticeRetry(std::weak_ptr<DezuzaModel> weak, ProjectProblem problem,
                                std::shared_ptr<DezuzaFlow> noted, Uuid token);

  // Calls requestNavigationParkedBehindSheet after each assignment of a
  // sheet flag, and followPendingNavigation when a destination becomes pending.
  void observeNavigationState();
  void startOpenCheck(std::vector<std::filesystem::path> urls);
  void noteRecorded(const DezuzaExportRecord& record, DezuzaFlow& runFlow);
  std::int64_t clearFailedSources(DezuzaFlow& runFlow);
  static Task<void> saveAndContinueOwedWork(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow);

  std::vector<ObservationToken> navigationTokens_;
  // The one-shot observation of followPendingNavigation, armed anew each call.
  std::vector<ObservationToken> followTokens_;
  bool pendingWasNone_ = true;

  std::shared_ptr<AppModel> appModel_;
  std::shared_ptr<ObserverHop> observerHop_;
  DezuzaConfiguration configuration_;
  Neighbours neighbours_;
  std::atomic<bool> isProgramEnding_{false};
};

}  // namespace dedava::dezuza
