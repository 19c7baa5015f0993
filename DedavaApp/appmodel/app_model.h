// The application model: one per process, created on the main thread from the
// launch settings, holding the open projects and their documents, the
// problems shown to the user and the state the window observes. Every field
// is read and written on the main executor; background work reaches the
// model only through main-executor jobs that hold it weakly. Operations are
// spread over one source file per concern (app_model_problems.cpp, …).
#pragma once

#include "appmodel/analysis_chain_scheduler.h"
#include "appmodel/analysis_progress.h"
#include "appmodel/analysis_stage_preparation.h"
#include "appmodel/app_launch_config.h"
#include "appmodel/app_services.h"
#include "appmodel/audio_choice_refused.h"
#include "appmodel/dedava_document.h"
#include "appmodel/llm_lease_error.h"
#include "appmodel/observable.h"
#include "appmodel/project_problem.h"
#include "appmodel/reader_pack_damage.h"
#include "appmodel/resident_transcripts.h"
#include "appmodel/resident_transcript_cache.h"
#include "async/executor.h"
#include "async/job.h"
#include "async/task.h"
#include "foundation/uuid.h"
#include "project/automatic_audio_source_selection_stage.h"
#include "project/delivered_speech.h"
#include "media/camera_chapters.h"
#include "media/media_cache.h"
#include "media/media_file.h"
#include "project/source_access.h"
#include "project/project.h"
#include "pipeline/mining_pipeline.h"
#include "project/source_processing_plan.h"
#include "runtime/adaptive_concurrency_governor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dedava {

class AnalysisRun;
class AnalysisStages;

class AppModel : public std::enable_shared_from_this<AppModel> {
 public:
  // Jobs hold the model weakly, so it lives in a shared pointer. Construction
  // never fails: it schedules the scripted quit when the launch settings ask
  // for one, takes the services, and starts the start-up job (which reports
  // refused launch values, the language-model configuration error and the
  // reference-transcript warning as problems, after make() has returned) and
  // the clean-up of what dead earlier runs left (app_model_startup.cpp).
  // `background` runs package writes and other blocking work.
  static std::shared_ptr<AppModel> make(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig,
                                        AppServices services = {});
  // Who schedules the scripted quit that the launch settings ask for: the
  // model as it is made (a quit that ends `main`'s loop), or its host, which
  // scheduled it at its own launch (scheduleScriptedQuit), before it made the
  // model, so that the quit also ends a run that never makes one.
  enum class ScriptedQuit { byModel, byHost };
  // The application's model: its services resolved from the launch settings
  // (AppServices::resolve), with the transcriber replaced when one is given.
  static std::shared_ptr<AppModel> makeResolvingServices(MainExecutor& main, Executor& background,
                                                         AppLaunchConfig launchConfig,
                                                         std::shared_ptr<MediaTranscribing> transcriberOverride = nullptr,
                                                         ScriptedQuit scriptedQuit = ScriptedQuit::byModel);
  // When the launch settings ask for a scripted quit: after that many
  // seconds (a timer on `main`, no thread waits), `quit` is asked on `main`,
  // by default the end of `main`'s loop. It cannot be called off.
  static void scheduleScriptedQuit(MainExecutor& main, const AppLaunchConfig& launchConfig,
                                   std::function<void()> quit = {});
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  MainExecutor& mainExecutor() const { return main_; }
  Executor& backgroundExecutor() const { return background_; }
  const AppLaunchConfig& launchConfig() const { return launchConfig_; }

  // Fixed at construction.
  bool isMockMode() const { return isMockMode_; }
  LLMBackend llmBackend() const { return llmBackend_; }
  Project::PackageProvenance generatedPackageProvenanceForDisplay() const { return generatedPackageProvenance_; }
  // Not mocks, and the remote backend.
  bool usesRemoteLLM() const { return !isMockMode_ && llmBackend_ == LLMBackend::openRouter; }
  // Where the language model runs, for display: "OpenRouter", the loopback
  // endpoint of a fixed port, or "this computer".
  std::string llmEndpointDisplay() const;
  const std::optional<std::string>& llmConfigurationErrorMessage() const { return services_.llmConfigurationErrorMessage; }
  const std::optional<std::vector<SpeakerTranscriptAligner::ReferenceLine>>& referenceTranscriptLines() const {
    return services_.referenceTranscriptLines;
  }

  // The core services, fixed at construction (app_services.h). Only the
  // pipeline and the reference lines are replaced later.
  const std::shared_ptr<LlamaCompleting>& client() const { return services_.client; }
  const std::shared_ptr<MediaTranscribing>& transcriber() const { return services_.transcriber; }
  const std::shared_ptr<SpeakerDiarizer>& diarizer() const { return services_.diarizer; }
  const std::shared_ptr<TranscriptCache>& transcriptCache() const { return services_.transcriptCache; }
  const std::shared_ptr<LlamaServerLauncher>& llamaServerLauncher() const { return services_.llamaServerLauncher; }
  // This process can start the local language model itself.
  bool llmOnDemandAvailable() const { return services_.llamaServerLauncher != nullptr; }
  // Stops the local server this process launched; empty without a launcher.
  // Holds the launcher, not the model. The quit handling runs it.
  std::function<Task<void>()> ownedHelperProcessStopper() const;
  // Lowers analysis parallelism under heat or memory pressure; monitoring
  // starts with the model.
  AdaptiveConcurrencyGovernor& concurrencyGovernor() const { return *concurrencyGovernor_; }
  // The threads one diarization may use: the processors this process may
  // run on, as far as the analysis concurrency level allows.
  int diarizerThreadBudget() const;
  // Gives the diarizer its thread budget as of now; the model does so when
  // it is made and when each analysis run starts.
  void applyDiarizerThreadBudget();

  // The per-process scratch root under `base` (default: this user's private
  // temporary folder): "DedavaEphemeral-<UUID>", made and claimed for this
  // process once per base; the start-up job's clean-up reaps the scratch
  // roots of dead processes under every base used. The same base gives the
  // same root for the life of the process. Any thread.
  static std::filesystem::path ephemeralStoreRoot(const std::optional<std::filesystem::path>& base = std::nullopt);
  // The bases this process made its scratch roots under.
  static std::set<std::filesystem::path> ephemeralStoreBases();

  // Observable state. The window reads and observes it; only the model's own
  // operations write it. Equal whole values are stored silently, except for
  // documentsByProjectID and inFlight, which notify on every assignment.
  Observable<std::vector<Project>> projects;
  Observable<std::vector<ProjectProblem>> problems;
  Observable<std::set<Uuid>> analyzingProjectIDs;
  Observable<std::set<Uuid>> cancelledAnalysisProjectIDs;
  Observable<std::set<Uuid>> analysisQueueDrainProjectIDs;
  Observable<std::map<Uuid, std::filesystem::path>> documentFileURLs;
  Observable<std::map<Uuid, std::shared_ptr<DedavaDocument>>> documentsByProjectID{
      {}, ObservableNotification::always};
  Observable<std::int64_t> llmLeaseCount{0};
  // Seconds between durable saves while analysis runs; settable.
  Observable<double> analysisSaveThrottleInterval{60.0};
  Observable<std::optional<std::chrono::system_clock::time_point>> llmLoadingSince;

  // Problems (app_model_problems.cpp).
  // Appends a problem with a fresh id and the current date; registers the
  // retry under that id when one is given.
  void reportProblem(ProjectProblem::Category category, std::string message,
                     std::optional<Uuid> projectID = std::nullopt, std::optional<ProblemRetry> retry = std::nullopt);
  // Dismisses the project's `analysis` problems; other categories, other
  // projects and problems of the whole application stay.
  void clearRunProblems(const Uuid& projectID);
  std::optional<ProblemRetry> retry(const Uuid& problemID) const;
  // With a registered retry: dismisses the problem, then runs the action
  // (which reports a new problem when it fails again). Without: nothing.
  Task<void> retryProblem(Uuid problemID);
  // Removes the problem and its retry; the list's observers are told even
  // when nothing was removed.
  void dismissProblem(const Uuid& problemID);

  // Start-up reports (app_model_startup.cpp).
  // "Launch setting refused: " + the value's message + a tail saying what
  // follows; logged and reported as a configuration problem.
  void reportInvalidLaunchValue(const AppLaunchConfig::InvalidValue& invalid);
  // Logged and reported with a "Retry" that reloads the reference transcript.
  void reportReferenceTranscriptWarning(const std::string& warning);
  // Reads the reference transcript file again, keeps its lines (none clears
  // them), rebuilds the pipeline with them and the same source language,
  // and reports a new warning when the file still has no lines.
  void reloadReferenceTranscript();

  // Project mutation (app_model_projects.cpp). The change edits a copy and
  // answers whether to keep it; a kept change replaces the live project (one
  // in-place change of `projects`) and the open document's copy together.
  bool mutateProject(const Uuid& projectID, const std::function<bool(Project&)>& change);
  bool mutateSourceAsset(const Uuid& assetID, const Uuid& projectID, const std::function<bool(SourceAsset&)>& change);
  // Removes recordings, their speakers and the people no remaining speaker
  // links to; refuses (with a dataLoss problem) to remove the last one.
  bool removeSources(const Uuid& projectID, const std::set<Uuid>& assetIDs);
  // The remembered package folder of the project, else its document's
  // current location (remembered from then on), else none.
  std::optional<std::filesystem::path> packageURL(const Uuid& projectID);

  // Documents (app_model_documents.cpp). Attaching registers an open
  // document and its package folder and adopts its project (replacing the
  // open one of the same id in place, else inserted newest first by creation
  // date); a second document for a package already attached, also through a
  // symbolic link, is ignored. Detaching forgets the registration of that
  // same document; the project stays open.
  void attach(std::shared_ptr<DedavaDocument> document, std::optional<std::filesystem::path> fileURL);
  void detach(const std::shared_ptr<DedavaDocument>& document);
  // The project whose remembered package is the same folder (symbolic links
  // resolved), else none.
  std::optional<Uuid> existingProjectID(const std::filesystem::path& documentURL) const;
  static constexpr std::string_view qaMockProjectText =
      "This is a QA mock project. Open it in mock mode or duplicate only the real source media before doing "
      "production work.";
  // Resumes the interrupted analysis of a project just attached, when the
  // launch settings ask for it (app_model_auto_resume.cpp).
  void scheduleAnalysisAutoResume(const Uuid& projectID);

  // Generated-work authorization (app_model_authorization.cpp). Generated
  // work (transcripts, speakers, audio-source choice, readings) is written
  // only into a project whose package provenance equals this process's,
  // unless DEDAVA_ALLOW_SERVICE_MISMATCH is set. A project that is not open
  // is never authorized and never refused.
  bool generatedWorkIsAuthorized(const Uuid& projectID) const;
  // True when refused: then a dataLoss problem for the project says
  // "<action> refused: <advice>, or set DEDAVA_ALLOW_SERVICE_MISMATCH=1 to
  // override." and has no retry.
  bool refuseServiceMismatch(const Uuid& projectID, std::string_view action);
  // The advice for a package made under `package` opened under `active`.
  static std::string_view serviceMismatchAdvice(Project::PackageProvenance package,
                                                Project::PackageProvenance active);

  // Package writes (app_model_package_persistence.cpp). Every write of the
  // process goes through one serial chain on the background executor, in the
  // order requested; a failed write never stops the ones behind it.
  class AttachedPackagePersistenceError : public std::runtime_error {
   public:
    enum class Kind { projectNotFound, noAttachedPackage, openElsewhere };
    AttachedPackagePersistenceError(Kind kind, const Uuid& projectID);
    Kind kind() const { return kind_; }
    const Uuid& projectID() const { return projectID_; }

   private:
    Kind kind_;
    Uuid projectID_;
  };
  static constexpr std::string_view openElsewhereText =
      "This session is open in another copy of Zareve Veduri, so nothing was saved here. Close it there, then "
      "open it here again.";
  static constexpr std::string_view driftText =
      "Internal state error (package write): the project's live state and its document copy have drifted apart. "
      "Save, then reopen the project; please report this bug.";

  // Writes the live project into its package and waits for that write;
  // throws AttachedPackagePersistenceError before anything is enqueued, or
  // the write's own error. A package whose presence lock another process
  // holds is refused with one dataLoss problem and nothing is written.
  Task<void> persistAttachedProjectPackage(Uuid projectID, bool persistTranscripts, bool prune);
  // The quit-time write of project.json alone; none when the project is not
  // open or has no package, and none (logged, with a dataLoss problem) when
  // another process holds the package open. The caller awaits the returned job.
  std::optional<Job<void>> prepareQuitManifestFlush(const Uuid& projectID);
  // A quick save during analysis: true when saved; a failure is logged and
  // becomes a dataLoss problem. Never throws.
  Task<bool> saveDocumentDuringAnalysis(Uuid projectID);

  // The write the chain performs, on the background executor: the package's
  // own writer under the package's write lock unless replaced (tests wrap it
  // to watch the order).
  using PackageWriter = std::function<void(const Project&, const std::filesystem::path&, bool, bool)>;
  static void writePackage(const Project& project, const std::filesystem::path& packageURL, bool persistTranscripts,
                           bool prune);
  // Runs one write of this process into the project's package while holding
  // the package's write lock, the one this process shares between its writes
  // (joining it sweeps what writers killed mid-write left). A missing folder
  // is left to the write, which names it; a package another process holds
  // open throws AttachedPackagePersistenceError openElsewhere; another writer
  // at work throws DedavaPackageWriteLockError. Any thread.
  static void writeUnderPackageLock(const Uuid& projectID, const std::filesystem::path& packageURL,
                                    const std::function<void()>& write);
  PackageWriter packageWriter = &AppModel::writePackage;

  // Delivered speech (app_model_delivered_speech.cpp). What a recording
  // delivers to the ear: its own transcript, or, for a video heard through a
  // separate recorder of its project, the recorder's words in video time
  // over the stretch the recorder covers and the camera's words elsewhere.
  // Readers of transcripts take them from here, never from the recording.
  // None when the recording's own transcript can't be had. Throws the
  // pairing's ProductionAudioSourceError and DeliveredSpeech::Failure, and
  // DeliveredSpeech::Failure (recorderSpeechUnavailable) when the recorder's
  // words can't be used. The project is the open one with `projectID`, else
  // the first open project holding the recording.
  std::optional<Transcript> deliveredTranscript(const SourceAsset& recording,
                                                const std::optional<Uuid>& projectID = std::nullopt);
  // The same with missing sidecars read off the main thread first; the
  // project is the first open one holding the recording, as it stands once
  // the recording's own transcript has arrived.
  Task<std::optional<Transcript>> cachedDeliveredTranscript(SourceAsset recording);
  // Makes a fresh transcript the recording's resident one (the transcription
  // stage calls this); running sidecar loads of it no longer store theirs.
  void cacheResidentTranscript(Transcript transcript, const Uuid& recordingID);
  // The resident transcript store these read through: the model's own store
  // (transcriptLRU below) unless replaced. None: only the recordings' inline
  // transcripts are at hand and nothing is cached.
  std::shared_ptr<ResidentTranscripts> residentTranscripts;
  // The model's own store behind that interface.
  std::shared_ptr<ResidentTranscripts> makeResidentTranscripts();

  // Audio choice (app_model_audio_choice.cpp): the user's say over which
  // sound carries a video's speech. None of these starts an analysis or
  // saves the package, except that rematchAudio asks for one.
  // Makes a video of an open project keep its camera audio; false (and
  // nothing changed) for an audio recording or one that isn't open.
  bool useCameraAudio(const Uuid& recordingID, const Uuid& projectID);
  // Matches the recorder against the video and adopts it only when the
  // match chooses it. Throws AudioChoiceRefused (nothing changed) when the
  // recordings are gone, the match chose otherwise, or the video changed
  // meanwhile; the matcher's own errors pass unchanged.
  Task<void> useRecorder(Uuid recorderID, Uuid videoID, Uuid projectID);
  // Forgets the video's choice and asks for its automatic match again.
  Task<void> rematchAudio(Uuid recordingID, Uuid projectID);
  // Replaces the audio matcher when set (tests script it); runs on the main
  // executor.
  using AudioSourceSelection =
      std::function<Task<AutomaticAudioSourceSelectionStage::Result>(AutomaticAudioSourceSelectionStage::Request)>;
  AudioSourceSelection audioSourceSelectionOverride;
  // Asks the analysis requests for a forced run of the audio-source
  // selection phase alone, for this one recording of the project, and waits
  // until the request is served (by default through analyzeSources). None:
  // nothing is asked.
  std::function<Task<void>(Uuid projectID, Uuid recordingID)> audioRematchAnalysisRequest;

  // Media discovery, import reports and the resident transcript store
  // (app_model_media_discovery.cpp, app_model_import_reports.cpp,
  // app_model_transcript_store.cpp).

  // What a drop of files and folders comes to: the media to import in drop
  // order (a folder's media in path order where the folder stood), the audio
  // files set aside because a same-named video in their folder carries their
  // sound, and the camera proxies found on cards (never imported).
  struct MediaExpansion {
    std::vector<std::filesystem::path> urls;
    std::vector<MediaFile::RedundantAudioSidecar> audioSidecars;
    std::vector<std::filesystem::path> cardProxies;
    bool operator==(const MediaExpansion&) const = default;
  };
  struct FolderMedia {
    std::vector<std::filesystem::path> media;
    std::vector<std::filesystem::path> proxies;
  };
  // Reads only the file system (names, kinds, a file's first bytes); never
  // fails: what cannot be read contributes nothing. Relative paths are
  // resolved against the current folder; every path given back is absolute.
  // Any thread.
  static MediaExpansion expandMedia(const std::vector<std::filesystem::path>& urls);
  // One folder tree: hidden items, session packages and the drive cache
  // folder skipped, links to folders not followed, card layouts recognised.
  static FolderMedia enumerateMediaFiles(const std::filesystem::path& folder);
  // Ascending by path, paths compared by their NFC code points (bytes for a
  // path that is not UTF-8); stable.
  static void sortByPath(std::vector<std::filesystem::path>& paths);

  // At most two importNotice problems: the chapter sets joined (eight named,
  // the rest counted), then the chapter gaps (eight named).
  void reportChapters(const SpannedRecording::Plan& plan, const Uuid& projectID);
  // The rows whose file does not hold the same bytes as `file`, compared on
  // `background` (each distinct row file once). A row whose comparison fails
  // is in the result too, with a log line: it is not proven the same. No
  // rows: the empty set without any background work. Never throws.
  using SameBytes = std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>;
  static Task<std::set<Uuid>> rowsHoldingOtherBytes(Executor& background, std::filesystem::path file,
                                                    std::vector<SourceAsset> rows, SameBytes sameBytes = {});

  // The resident transcript store, shared by all open projects.
  ResidentTranscriptCache transcriptLRU;
  // The stored or in-memory transcript, else the sidecar read now on this
  // thread; none without one or when it cannot be read (then reported once).
  std::optional<Transcript> residentTranscript(const SourceAsset& asset, std::optional<Uuid> projectID);
  // The same, reading the sidecar in the background; reads through one memo
  // are shared. The read holds the model weakly and outlives a cancelled caller.
  Task<std::optional<Transcript>> faultResidentTranscript(SourceAsset asset, std::optional<Uuid> projectID,
                                                          std::shared_ptr<TranscriptFaultMemo> memo);
  // A memo whose reads go to the package reader on the background executor.
  std::shared_ptr<TranscriptFaultMemo> makeTranscriptFaultMemo() const;
  // One lookup for a group of recordings: all its calls share one memo.
  using TranscriptLookup = std::function<Task<std::optional<Transcript>>(Uuid assetID)>;
  TranscriptLookup residentTranscriptLookup(std::optional<Uuid> projectID, std::map<Uuid, SourceAsset> assetsByID);
  // The recording's transcript through a memo of its own, from whichever open
  // project holds it.
  Task<std::optional<Transcript>> cachedTranscript(SourceAsset asset);
  // A stale sidecar becomes an analysis problem, any other failure a dataLoss
  // one; nothing is added while an equal problem is listed.
  void reportTranscriptLoadProblem(const std::exception_ptr& error, const std::string& assetDisplayName,
                                   std::optional<Uuid> projectID);
  PlaybackResourceLease playbackLease(const SourceAsset& asset) const;
  // Forgets the transcripts of the project's recordings (when its document is attached).
  void removeResidentTranscripts(const Project& project);

  // Recording ingest (app_model_ingest.cpp; its notices in app_model_import_reports.cpp).
  struct ProjectImportProgress {
    std::int64_t total = 0;      // files this import inspects
    std::int64_t completed = 0;  // files committed so far, in drop order
    std::optional<std::string> currentFileName;
    bool operator==(const ProjectImportProgress&) const = default;
  };
  // An entry for each project while an import into it runs.
  Observable<std::map<Uuid, ProjectImportProgress>> projectImportProgress;
  enum class DuplicateImportResolution { keepExisting, replace };
  // Asked once per import with the names of the duplicates; none: keepExisting.
  std::function<Task<DuplicateImportResolution>(std::vector<std::string> names)> duplicateImportResolver;
  // Inspects one file off the main thread (tests delay it); only a stop throws.
  using InspectRecording = std::function<SourceAsset(const std::filesystem::path&, const TaskContext&)>;
  InspectRecording inspectRecording = &SourceAsset::inspect;
  // The processor cores this process may run on (tests fix it).
  std::function<std::size_t()> activeCoreCount = &AppModel::activeProcessorCores;
  // Where joined camera chapters are kept.
  MediaCache mediaCache = MediaCache::production();

  // A new project, not yet added anywhere: the name trimmed (empty: none), no
  // recordings, this process's package provenance.
  Project makeMultiSourceProject(const std::optional<std::string>& name) const;
  // Imports the dropped files and folders into the open project and returns
  // it afterwards; none when it is not open or closes meanwhile. A relative
  // path is resolved against the current folder first (one that cannot be is
  // an importNotice problem). Never throws but for a stop of the calling task.
  Task<std::optional<Project>> addSources(Uuid projectID, std::vector<std::filesystem::path> urls);
  void reportAudioSidecarsSkipped(const std::vector<MediaFile::RedundantAudioSidecar>& sidecars,
                                  const Uuid& projectID);
  void reportCardProxiesSkipped(const std::vector<std::filesystem::path>& proxies, const Uuid& projectID);
  void reportDuplicatesSkipped(const std::vector<std::string>& skipped, const Uuid& projectID);
  // Inspections at a time: the active cores, at least 4, at most 16, never
  // more than the files.
  static std::size_t inspectionWidth(std::size_t activeCores, std::size_t files);
  // From the process's CPU affinity mask.
  static std::size_t activeProcessorCores();

  // Processing snapshots, analysis progress and bookmarks
  // (app_model_snapshots.cpp, analysis_run_progress.cpp, app_model_bookmarks.cpp).
  // The record of each project whose analysis runs, from the run's creation
  // until its end; the window shows it.
  using ProjectAnalysisProgress = dedava::ProjectAnalysisProgress;
  Observable<std::map<Uuid, ProjectAnalysisProgress>> projectAnalysisProgress;
  // Whether the recording may feed chained work (its audio-source
  // selection): not when the project is not open, the recording is unknown,
  // unreadable or without speech, or failed before the audio selection.
  bool sourceReleasesChainWork(const Uuid& assetID, const Uuid& projectID) const;
  // The recording's phases as its record, its package and the project's
  // current roster of audio candidates say. For a project that is not open
  // the speaker roster counts as holding its speakers.
  SourceProcessingSnapshot sourceProcessingSnapshot(const SourceAsset& asset,
                                                    const std::optional<std::filesystem::path>& packageURL,
                                                    const Uuid& projectID);
  SourceProcessingSnapshot sourceProcessingSnapshot(const SourceAsset& asset, const Uuid& projectID);
  // The digest of the recording's audio candidates in the open project (an
  // empty roster when it is not open). The digests of a whole project are
  // computed together and kept until its roster changes.
  std::string currentAudioCandidateSetDigest(const Uuid& assetID, const Uuid& projectID);
  using AudioCandidateSetDigester = std::function<std::string(const Uuid&, const std::vector<SourceAsset>&)>;
  AudioCandidateSetDigester audioCandidateSetDigester = &SourceAsset::audioSelectionCandidateSetDigest;

  // Where a stored bookmark leads now.
  struct BookmarkedLocation {
    enum class Kind { found, inTrash };
    Kind kind = Kind::found;
    std::filesystem::path url;
    bool isStale = false;  // found only: the bookmark should be made again
    static BookmarkedLocation found(std::filesystem::path url, bool isStale) {
      return {Kind::found, std::move(url), isStale};
    }
    static BookmarkedLocation inTrash(std::filesystem::path url) { return {Kind::inTrash, std::move(url), false}; }
    bool operator==(const BookmarkedLocation&) const = default;
  };
  // None without a bookmark, when it resolves to nothing or nothing is there.
  static std::optional<BookmarkedLocation> bookmarkedLocation(const std::optional<std::vector<std::uint8_t>>& bookmark);
  static std::optional<BookmarkedLocation> bookmarkedLocation(const SourceAsset& asset);
  struct RelinkedSources {
    Project project;
    std::vector<SourceAsset> inTrash;  // kept as they were
  };
  // A copy of the project whose recordings follow their files where the
  // bookmark found them elsewhere (or found another file at their path with
  // the recording's content hash); the caller stores it.
  static RelinkedSources relinkingMovedSources(const Project& project);

  // Analysis runs (analysis_run.cpp, app_model_analysis_run.cpp).
  // A recording being processed now by any run.
  struct InFlight {
    std::filesystem::path id;  // the recording's file as found when its stage began
    std::string displayName;
    DedavaMiningPipeline::Phase phase = DedavaMiningPipeline::Phase::idle();
    bool operator==(const InFlight&) const = default;
  };
  // Notifies on every assignment.
  Observable<std::vector<InFlight>> inFlight{{}, ObservableNotification::always};
  // The run of each project while it executes.
  std::map<Uuid, std::shared_ptr<AnalysisRun>> analysisRunsByProjectID;
  // The concurrency governor's level, the model's own governor unless replaced.
  std::function<AdaptiveConcurrencyGovernor::Level()> analysisConcurrencyLevel;
  // The stage bodies: the model's own unless replaced (tests fake them);
  // none: every stage ends as soon as it began.
  std::shared_ptr<AnalysisStages> analysisStages;
  // Starts a stage of a run: finds the recording (in the project, else as
  // planned), decides from its stored state whether the phase still runs,
  // and then marks it in flight and for automatic resume; otherwise clears
  // its resume mark and counts its step done.
  AnalysisStagePreparation beginAnalysisStage(SourceProcessingPhase pass, const Uuid& assetID, AnalysisRun& run);
  // Chained jobs that outlived a cancellation become an analysis problem.
  void noteChainDrainOutcome(const AnalysisChainScheduler::DrainOutcome& outcome, const Uuid& projectID);
  // The entries of the tracking URL or the recording's URL; observers are
  // told even when nothing was removed.
  void clearInFlight(const std::filesystem::path& trackingURL, const SourceAsset& asset);
  void setInFlightPhase(const DedavaMiningPipeline::Phase& phase, const std::filesystem::path& trackingURL,
                        const SourceAsset& asset);
  void markAutomaticResumePhase(SourceProcessingPhase phase, SourceAsset::AutomaticResumeScope scope,
                                const Uuid& assetID, const Uuid& projectID);
  // Only when the stored resume phase is this one.
  void clearAutomaticResumePhase(SourceProcessingPhase phase, const Uuid& assetID, const Uuid& projectID);

  // Speaker merge and pipeline rebuild (app_model_speaker_merge.cpp).
  // The analysis pipeline in use, replaced as a whole (the same object is
  // stored silently); work that holds an earlier one finishes on it. None
  // without a transcriber (tests).
  Observable<std::shared_ptr<DedavaMiningPipeline>> pipeline;
  // Where the transcription language setting is read; none: this user's store.
  SettingsStore* userDefaults = nullptr;
  // A new pipeline when the language setting differs from the pipeline's.
  void adoptSourceLanguageSetting();
  // Always a new pipeline, with the current reference lines and: the
  // pipeline's language when the argument is absent, else its inner value
  // (none: automatic detection).
  void rebuildPipeline(const std::optional<std::optional<std::string>>& sourceLanguage);
  // Merges the speakers and persons one analysis pass found (`mined`) into
  // the open project; with `replacingSourceID` that recording's earlier
  // speakers go first. The user's person links carry over to matching voices.
  static void mergeSpeakers(const Project& mined, Project& project, const std::optional<Uuid>& replacingSourceID);

  // Analysis requests (app_model_analysis_requests.cpp). One request per
  // project is served at a time; one that arrives meanwhile waits in the
  // project's queue and is served later, merged with the others of its batch.
  struct AnalysisQueueRequest {
    bool force = false;
    SourceProcessingRunScope scope = SourceProcessingRunScope::automatic();
    bool retryIncompleteOnly = false;
    bool operator==(const AnalysisQueueRequest&) const = default;
  };
  Observable<std::map<Uuid, std::vector<AnalysisQueueRequest>>> queuedAnalysisRequestsByProjectID;
  // The project as it stands when the request is done; none when it is not
  // open. Never throws: refusals and failures become problems. A request
  // with nothing to plan still dismisses the project's analysis problems and
  // drains its queue.
  Task<std::optional<Project>> analyzeSources(Uuid projectID, bool force, SourceProcessingRunScope scope,
                                              bool retryIncompleteOnly);
  Task<std::optional<Project>> resumeInterruptedAnalysis(Uuid projectID);
  Task<std::optional<Project>> selectDefaultAudioSources(Uuid projectID);
  // A forced request for the phases that did not complete, then an unforced
  // one for audio selections that became due meanwhile.
  Task<std::optional<Project>> retryIncompleteAnalysis(Uuid projectID, std::set<Uuid> excluding);
  // Only for a project being served: stops its run, drops its queue and
  // clears every resume mark of the project.
  void cancelAnalysis(const Uuid& projectID);
  // Waits (polling every 250 ms) until no recording of `urls` is in flight,
  // the wait is cancelled, or the time-out passes (then logged and reported).
  Task<void> waitForInFlightAnalysis(std::set<std::filesystem::path> urls, Uuid projectID, double timeout);

  // The reader pack check and the language-model lease
  // (app_model_reader_pack.cpp, app_model_llm_lease.cpp).
  using ReaderPackDamage = dedava::ReaderPackDamage;
  using LLMLeaseError = dedava::LLMLeaseError;
  // Starts this launch's integrity check of the local model pack (the pack
  // override, else the production pack when the launcher serves it); at most
  // once, from start-up. The check hashes off the main thread.
  void startReaderPackCheck();
  bool checksReaderPack() const { return readerPackCheck_.has_value(); }
  // Waits for the check; none without one or when it found nothing damaged
  // (a check that stopped gives the damage of a pack not checked).
  Task<std::optional<ReaderPackDamage>> readerPackDamage();
  // Deletes the files the check found damaged; one already gone is skipped,
  // any other failure is thrown.
  Task<void> removeDamagedReaderPackFiles();
  // Runs body(client) under a lease on the language model; under mocks
  // without one. Throws LLMLeaseError, CancelledError or the body's error.
  template <typename Body>
  auto withLLMClient(Body body) -> std::invoke_result_t<Body&, std::shared_ptr<LlamaCompleting>>;
  Task<void> withLLM(std::function<Task<void>()> body);
  // On success the caller holds one lease and the model is ready; a failed
  // acquisition has given its lease back.
  Task<void> acquireLLMLease();
  // Never below 0; the last release schedules the stop of the local server.
  void releaseLLMLease();
  // The pending stop of the local server after the last release.
  std::optional<Job<void>> llmTeardownTask;
  // Measures the patience: a clock that stands still while the computer sleeps.
  std::function<MainExecutor::SteadyClock::time_point()> llmStartupClock = [] {
    return MainExecutor::SteadyClock::now();
  };
  MainExecutor::SteadyClock::duration llmStartupPatience = std::chrono::seconds(900);
  std::function<void()> onEnsureLLMForTesting;
  std::function<Task<void>()> onReleaseLLMForTesting;
  // Transcription stages running now (the stage raises and lowers the
  // count); while any runs, a lease leaves the transcriber alone.
  std::int64_t runningTranscriptionStages() const { return runningTranscriptionStages_.load(); }
  void incrementRunningTranscriptionStages() { ++runningTranscriptionStages_; }
  void decrementRunningTranscriptionStages() {
    auto count = runningTranscriptionStages_.load();
    while (count > 0 && !runningTranscriptionStages_.compare_exchange_weak(count, count - 1)) {
    }
  }
  // Whether `duration` has not yet passed on `clock` since the call.
  static std::function<bool()> patience(MainExecutor::SteadyClock::duration duration,
                                        std::function<MainExecutor::SteadyClock::time_point()> clock);
  // Analysis stages (app_model_mine_stage.cpp, app_model_audio_selection_stage.cpp):
  // the bodies the run reaches through AnalysisStages (makeAnalysisStages).
  // None throws; each notes its step completed exactly once.
  // Transcribes (transcribe) or identifies speakers (identifySpeakers) with
  // the run's pipeline and merges the result into the open project.
  Task<void> runMinePhase(SourceProcessingPhase pass, SourceAsset asset, std::filesystem::path trackingURL,
                          std::optional<std::filesystem::path> packageURL, std::filesystem::path playbackURL,
                          std::shared_ptr<AnalysisRun> run);
  // A chained job: prepares the stage and runs the selection or mine stage.
  Task<void> runPostTranscribeStage(SourceProcessingPhase phase, Uuid assetID, std::shared_ptr<AnalysisRun> run);
  Task<void> runSelectAudioSourceStage(SourceAsset asset, std::filesystem::path trackingURL,
                                       std::optional<std::filesystem::path> packageURL,
                                       std::filesystem::path playbackURL, std::shared_ptr<AnalysisRun> run);
  // A result the pipeline publishes while it works.
  void applyStagedMinedProject(const Project& staged, const Uuid& projectID, const SourceAsset& matching,
                               bool forceSpeakers);
  // Writes the sidecar when the project has a package; a failure becomes a
  // dataLoss problem and a log line.
  void saveTranscriptSidecar(const Transcript& transcript, const Uuid& sourceID, const std::string& displayName,
                             const Uuid& projectID, std::string_view context);
  // Moves the recording's resume mark past the ended phase (clears it when
  // the phase failed or the analysis was cancelled).
  void completeAutomaticResumePhase(SourceProcessingPhase phase, SourceAsset& asset, const Uuid& projectID,
                                    bool jobCancelled = false);
  void reportAudioSelectionFailure(const Uuid& assetID, const Uuid& projectID, const std::string& headline);
  // A forced run of the audio-source selection of that one recording (the
  // retry of a failed match, and the request behind rematchAudio).
  static Task<void> requestAudioMatching(std::weak_ptr<AppModel> model, Uuid projectID, Uuid recordingID);
  // File names of the recorders the matcher could not read to their end, once each.
  static std::vector<std::string> untestedRecorderNames(const AudioSync::Report& report);
  std::shared_ptr<AnalysisStages> makeAnalysisStages();

  // Automatic resume of interrupted analysis after a project is opened
  // (app_model_auto_resume.cpp, scheduleAnalysisAutoResume above); writes
  // its lines to the system log.
  using SystemLogWriter = std::function<void(const std::string&)>;
  SystemLogWriter systemLog = &AppModel::writeSystemLog;
  static void writeSystemLog(const std::string& line);
  static bool isSyntheticQAProject(const Project& project);
  static bool isInvalidProjectPackageImport(const Project& project);

 private:
  AppModel(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig, AppServices services);
  static std::shared_ptr<AppModel> assemble(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig,
                                            AppServices services);
  void start();
  bool refusesWriteOpenElsewhere(const Uuid& projectID, std::string_view caller);
  void reportOpenElsewhere(const Uuid& projectID, std::string_view caller);
  Job<void> enqueuePackageWrite(Project snapshot, std::filesystem::path packageURL, bool persistTranscripts,
                                bool prune);

  MainExecutor& main_;
  Executor& background_;
  AppLaunchConfig launchConfig_;
  bool isMockMode_ = false;
  LLMBackend llmBackend_ = LLMBackend::local;
  Project::PackageProvenance generatedPackageProvenance_ = Project::PackageProvenance::user;
  std::map<Uuid, ProblemRetry> problemRetries_;
  AppServices services_;
  std::shared_ptr<AdaptiveConcurrencyGovernor> concurrencyGovernor_;
  std::optional<Job<void>> attachedPackagePersistTail_;

  // Delivered speech: a video's recorder as found in the project that holds
  // the pairing.
  struct DeliveredPairing {
    Uuid projectID;
    DeliveredSpeech::Pairing pairing;
    SourceAsset recorder;
  };
  std::optional<DeliveredPairing> deliveredPairing(const SourceAsset& recording,
                                                   const std::optional<Uuid>& projectID) const;
  std::optional<Transcript> ownResidentTranscript(const SourceAsset& recording, const std::optional<Uuid>& projectID);
  static Transcript deliveredComposition(const SourceAsset& recording, const Transcript& video,
                                         const DeliveredPairing& found, const std::optional<Transcript>& recorder);

  // Media discovery, import reports and the resident transcript store.
  std::optional<Transcript> lruOrInlineTranscript(const SourceAsset& asset);
  struct TranscriptLocation {
    std::filesystem::path packageURL;
    Uuid projectID;
  };
  std::optional<TranscriptLocation> transcriptPackageURL(const SourceAsset& asset, std::optional<Uuid> projectID);
  struct FaultRequest;
  static Task<std::optional<Transcript>> runFault(std::shared_ptr<FaultRequest> request);
  static Task<std::optional<Transcript>> faultThrough(std::shared_ptr<AppModel> model, SourceAsset asset,
                                                      std::optional<Uuid> projectID,
                                                      std::shared_ptr<TranscriptFaultMemo> memo);
  std::optional<Transcript> finishFault(const FaultRequest& request, TranscriptLoadOutcome outcome);

  // Recording ingest.
  Task<std::optional<Project>> importSources(Uuid projectID, std::vector<std::filesystem::path> urls,
                                             std::optional<std::filesystem::path> packageURL, TaskContext context);

  // Processing snapshots: per project, the roster fingerprint the digests
  // were computed for and each recording's audio-candidate digest.
  struct AudioCandidateDigests {
    std::int64_t universeFingerprint = 0;
    std::map<Uuid, std::string> digests;
  };
  std::map<Uuid, AudioCandidateDigests> audioCandidateDigestMemo_;
  // The first open project of the identifier: a pointer into `projects`,
  // valid until the list next changes.
  const Project* findOpenProject(const Uuid& projectID) const;

  // Analysis requests.
  std::optional<Project> openProjectCopy(const Uuid& projectID) const;
  Task<std::optional<Project>> serveAnalysisRequest(Uuid projectID, bool force, SourceProcessingRunScope scope,
                                                    bool retryIncompleteOnly);
  Task<std::optional<Project>> runAnalysis(Uuid projectID, bool force, SourceProcessingRunScope scope,
                                           SourceProcessingRunPlan plan);
  SourceProcessingRunScope::AssetPhases incompleteAnalysisPhases(const Project& project,
                                                                 const SourceProcessingRunScope& scope);
  bool clearStaleAutomaticResumePhases(const SourceProcessingRunScope::AssetPhases& phases, Project& project,
                                       const std::optional<std::filesystem::path>& packageURL, bool force);
  std::optional<AnalysisQueueRequest> dequeueCoalescedAnalysisRequest(const Uuid& projectID);
  SourceProcessingRunScope coalescedScope(const std::vector<SourceProcessingRunScope>& scopes,
                                          const Uuid& projectID) const;
  void scheduleQueuedAnalysisDrain(const Uuid& projectID);

  // Reader pack check and language-model lease.
  struct ReaderPackCheck {
    std::shared_ptr<LLMPackBootstrap> pack;
    Job<ReaderPackCheckOutcome> damaged;
  };
  std::optional<ReaderPackCheck> readerPackCheck_;
  std::atomic<std::int64_t> runningTranscriptionStages_{0};
  void refuseInvalidLaunchSeed() const;
  Task<void> ensureLLM();
  Task<void> ensureRemoteLLM();
  Task<void> ensureLocalLLM();
  Task<LlamaServerHealthState> probeLLM();
  Task<void> startLocalServer();
  Task<void> waitForStartedServer();
  Task<bool> launcherIsRunning();
  Task<void> sleepOneSecond();
  // Analysis stages and auto-resume.
  struct ResumableAnalysisWork {
    std::map<SourceProcessingPhase, int> resumeCounts;
    int pendingAudioSelectionCount = 0;
    int sourceCount = 0;
  };
  std::optional<ResumableAnalysisWork> resumableAnalysisWork(const Uuid& projectID);
  // The final result of a mine stage; false when there was nothing to merge into.
  bool mergeMinedProject(SourceProcessingPhase pass, const Project& mined, const SourceAsset& started,
                         const std::filesystem::path& playbackURL, const AnalysisRun& run, bool jobCancelled);
  int pendingAudioSelectionCount(const Uuid& projectID);
  static Task<void> autoResume(std::weak_ptr<AppModel> weak, Uuid projectID);
};

template <typename T>
struct TaskValue;
template <typename T>
struct TaskValue<Task<T>> {
  using type = T;
};

template <typename Body>
auto AppModel::withLLMClient(Body body) -> std::invoke_result_t<Body&, std::shared_ptr<LlamaCompleting>> {
  using Value = typename TaskValue<std::invoke_result_t<Body&, std::shared_ptr<LlamaCompleting>>>::type;
  const TaskContext& context = co_await currentContext();
  context.checkCancellation();
  refuseInvalidLaunchSeed();
  if constexpr (std::is_void_v<Value>) {
    if (launchConfig_.useMocks) {
      co_await body(services_.client);
      co_return;
    }
    std::function<Task<void>()> leased = [&]() -> Task<void> { co_await body(services_.client); };
    co_await withLLM(std::move(leased));
  } else {
    if (launchConfig_.useMocks) co_return co_await body(services_.client);
    std::optional<Value> value;
    std::function<Task<void>()> leased = [&]() -> Task<void> { value.emplace(co_await body(services_.client)); };
    co_await withLLM(std::move(leased));
    co_return std::move(*value);
  }
}

}  // namespace dedava
