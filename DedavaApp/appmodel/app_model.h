// The application model: one per process, created on the main thread from the
// launch settings, holding the open projects and their documents, the
// problems shown to the user and the state the window observes. Every field
// is read and written on the main executor; background work reaches the
// model only through main-executor jobs that hold it weakly. Operations are
// spread over one source file per concern (app_model_problems.cpp, …).
#pragma once

#include "appmodel/app_launch_config.h"
#include "appmodel/app_services.h"
#include "appmodel/audio_choice_refused.h"
#include "appmodel/dedava_document.h"
#include "appmodel/observable.h"
#include "appmodel/project_problem.h"
#include "appmodel/resident_transcripts.h"
#include "async/executor.h"
#include "async/job.h"
#include "async/task.h"
#include "foundation/uuid.h"
#include "project/automatic_audio_source_selection_stage.h"
#include "project/delivered_speech.h"
#include "project/project.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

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

  // The per-process scratch root under `base` (default: this user's private
  // temporary folder): "DedavaEphemeral-<UUID>", made and claimed for this
  // process once per base; scratch roots of dead processes under the base are
  // reaped in the background. The same base gives the same root for the life
  // of the process. Main thread only.
  static std::filesystem::path ephemeralStoreRoot(const std::optional<std::filesystem::path>& base = std::nullopt);

  // Observable state. The window reads and observes it; only the model's own
  // operations write it. Equal whole values are stored silently, except for
  // documentsByProjectID, which notifies on every assignment.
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
  // them), tells onReferenceTranscriptReloaded, and reports a new warning
  // when the file still has no lines.
  void reloadReferenceTranscript();
  // Told after every reload; the analysis pipeline is rebuilt here with the
  // new lines and the same source language.
  std::function<void()> onReferenceTranscriptReloaded;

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
  // open or has no package. The caller awaits the returned job.
  std::optional<Job<void>> prepareQuitManifestFlush(const Uuid& projectID);
  // A quick save during analysis: true when saved; a failure is logged and
  // becomes a dataLoss problem. Never throws.
  Task<bool> saveDocumentDuringAnalysis(Uuid projectID);

  // The write the chain performs, on the background executor: the package's
  // own writer unless replaced (tests wrap it to watch the order).
  using PackageWriter = std::function<void(const Project&, const std::filesystem::path&, bool, bool)>;
  static void writePackage(const Project& project, const std::filesystem::path& packageURL, bool persistTranscripts,
                           bool prune);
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
  // The resident transcript store these read through. None: only the
  // recordings' inline transcripts are at hand and nothing is cached.
  std::shared_ptr<ResidentTranscripts> residentTranscripts;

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
  // until the request is served. None: nothing is asked.
  std::function<Task<void>(Uuid projectID, Uuid recordingID)> audioRematchAnalysisRequest;

 private:
  AppModel(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig, AppServices services);
  void start();
  bool refusesWriteOpenElsewhere(const Uuid& projectID);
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
};

}  // namespace dedava
