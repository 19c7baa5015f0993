// The analysis pipeline of one recording at a time: `mine` inspects and
// fingerprints the file, reuses a saved or cached transcript made by the same
// transcription request or has the transcriber make one, fits it to the
// media's length and saves it beside the project record; `diarizeAsset` later
// finds who speaks when with the diarizer and names the speakers from a
// reference transcript. Both return a fresh one-recording Project that the
// caller merges into its own, and never throw: failures travel inside it.
//
// The pipeline holds no mutable state: its configuration is fixed when it is
// built, and every call owns its project, its content digest and its timeline
// intervals, so calls may run on any thread, also side by side. The progress
// and project-update callbacks may be called from any thread (the
// transcriber's and the diarizer's notices are passed on from theirs).
#pragma once

#include "foundation/cancellation.h"
#include "foundation/locations.h"
#include "foundation/uuid.h"
#include "media/media_file.h"
#include "media/source_audio.h"
#include "project/pipeline_dispositions.h"
#include "project/project.h"
#include "project/source_access.h"
#include "speakers/local_diarizer.h"
#include "speakers/recording_speakers.h"
#include "speakers/speaker_transcript_aligner.h"
#include "transcript/transcript.h"
#include "transcript/transcript_cache.h"
#include "transcription/media_transcribing.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dedava {

class DedavaMiningPipeline : public MiningPipelineDispositions, public MiningPipelineSpeakers {
 public:
  using ReferenceLine = SpeakerTranscriptAligner::ReferenceLine;

  // The progress phase of one recording's stage as the interface shows it.
  // idle and selectingAudioSource belong to the orchestration; the pipeline
  // reports the others.
  class Phase {
   public:
    enum class Kind {
      idle,                  // the orchestration began the stage
      inspecting,            // first report of every stage
      downloadingModel,      // the transcriber installs its speech models
      loadingModel,          // the transcriber loads them
      extractingAudio,       // fraction of the audio decoded
      detectingSpeech,       // the transcriber finds speech spans
      transcribing,          // recognition fraction; 1.0 once for a reused transcript
      selectingAudioSource,  // the orchestration's audio-source choice
      diarizing,             // speaker identification fraction
      warning,               // a notice; the stage goes on
      failed,                // the stage ended with this failure text
      done,                  // the stage ended without failure
    };

    static Phase idle() { return Phase(Kind::idle, {}); }
    static Phase inspecting() { return Phase(Kind::inspecting, {}); }
    static Phase downloadingModel(NemotronSpeechModels::Progress progress) {
      return Phase(Kind::downloadingModel, std::move(progress));
    }
    static Phase loadingModel() { return Phase(Kind::loadingModel, {}); }
    static Phase extractingAudio(double fraction) { return Phase(Kind::extractingAudio, fraction); }
    static Phase detectingSpeech() { return Phase(Kind::detectingSpeech, {}); }
    static Phase transcribing(double fraction) { return Phase(Kind::transcribing, fraction); }
    static Phase selectingAudioSource() { return Phase(Kind::selectingAudioSource, {}); }
    static Phase diarizing(double fraction) { return Phase(Kind::diarizing, fraction); }
    static Phase warning(std::string text) { return Phase(Kind::warning, std::move(text)); }
    static Phase failed(std::string text) { return Phase(Kind::failed, std::move(text)); }
    static Phase done() { return Phase(Kind::done, {}); }

    Kind kind() const { return kind_; }
    // extractingAudio, transcribing, diarizing.
    std::optional<double> fraction() const;
    // warning, failed.
    const std::string* text() const { return std::get_if<std::string>(&payload_); }
    const NemotronSpeechModels::Progress* downloadProgress() const {
      return std::get_if<NemotronSpeechModels::Progress>(&payload_);
    }

    bool operator==(const Phase&) const = default;

   private:
    using Payload = std::variant<std::monostate, double, std::string, NemotronSpeechModels::Progress>;
    Phase(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    Payload payload_;
  };

  using Progress = std::function<void(const Phase&)>;
  using ProjectUpdate = std::function<void(const Project&)>;

  // Where a mine call saves its transcript and looks for saved work.
  struct PackageContext {
    std::filesystem::path url;
    std::optional<Uuid> sourceAssetID;  // names the sidecar folder
  };

  struct TranscriptionPreparation {
    MediaFile file;
    std::optional<std::string> contentHash;  // absent when the file could not be hashed
  };

  // What saved work offers: a transcript to reuse and why a sidecar was not used.
  struct ReusableTranscript {
    std::optional<Transcript> transcript;
    std::optional<std::string> refusedSidecarMessage;
  };

  struct IdentifiedSpeakers {
    Transcript transcript;
    std::vector<Speaker> speakers;
    std::vector<Person> people;
  };

  // `transcriptCache` and `diarizer` may be null. The working WAV of speaker
  // identification goes into `artifactDirectory`.
  DedavaMiningPipeline(std::shared_ptr<MediaTranscribing> transcriber, std::shared_ptr<TranscriptCache> transcriptCache,
                       std::shared_ptr<SpeakerDiarizer> diarizer, std::vector<ReferenceLine> referenceTranscript,
                       std::optional<std::string> sourceLanguage,
                       std::filesystem::path artifactDirectory = Locations::privateTemporary());
  virtual ~DedavaMiningPipeline() = default;

  const std::optional<std::string>& sourceLanguage() const { return sourceLanguage_; }
  const std::vector<ReferenceLine>& referenceTranscript() const { return referenceTranscript_; }
  const MediaTranscriptionRequestIdentity& transcriberIdentity() const { return transcriberIdentity_; }
  // The generation digest that a reusable sidecar transcript must carry.
  const std::string& currentGenerationDigest() const { return currentGenerationDigest_; }

  // ---- stage entry points: never throw ---------------------------------------
  // Virtual so that the orchestration's tests can script what a stage returns.

  // The transcription stage of one recording.
  virtual Project mine(const std::filesystem::path& url, const std::optional<PackageContext>& package,
               const std::vector<Person>& existingPeople, const Progress& progress, const ProjectUpdate& projectUpdate,
               const TaskContext& task = {}) const noexcept;

  // The speaker-identification stage of a transcribed recording.
  virtual Project diarizeAsset(const std::filesystem::path& url, const SourceAsset& asset,
                       const std::optional<std::filesystem::path>& packageURL,
                       const std::vector<Person>& existingPeople, const Progress& progress,
                       const ProjectUpdate& projectUpdate, const TaskContext& task = {}) const noexcept;

  // ---- stage steps -------------------------------------------------------------

  // Inspects the file and takes its quick content hash. Throws CancelledError
  // when the task was cancelled and TranscriptionPreparationFailure otherwise.
  TranscriptionPreparation prepareForTranscription(const std::filesystem::path& url,
                                                   const std::optional<std::filesystem::path>& packageURL,
                                                   const Progress& progress, const TaskContext& task = {}) const;

  // The package's sidecar first, then the transcript cache. `sourceDigest`
  // is asked for the full digest only when the cache holds an entry. Throws
  // when saved work cannot be read safely (a sidecar of a newer build, a
  // damaged one that cannot be moved aside).
  ReusableTranscript loadCachedTranscript(const std::optional<PackageContext>& package,
                                          const std::optional<std::string>& contentHash,
                                          SourceDigest& sourceDigest, const TaskContext& task = {}) const;

  // The reusable transcript, or the transcriber's. On a transcriber failure
  // the project's first recording is marked failed and none is returned.
  std::optional<Transcript> runTranscription(const MediaFile& file, const std::optional<Transcript>& cachedTranscript,
                                             Project& project, const Progress& progress,
                                             const TaskContext& task = {}) const;

  // The transcript the transcription stage saved; throws SavedTranscriptFailure.
  Transcript savedTranscript(const SourceAsset& asset, const std::filesystem::path& url,
                             const std::optional<std::filesystem::path>& packageURL,
                             const TaskContext& task = {}) const;

  // Throws only SpeakerIdentificationFailure and CancelledError.
  IdentifiedSpeakers runDiarizationAndAlignment(const MediaFile& file, const Transcript& transcript,
                                                const Uuid& sourceAssetID, std::string_view assetDisplayName,
                                                const std::vector<Person>& existingPeople, const Progress& progress,
                                                const TaskContext& task = {}) const;

  // Runs `body` on a temporary 16 kHz mono WAV of the recording, deleted
  // afterwards whether the body returns or throws.
  template <typename Body>
  auto withDiarizationAudioURL(const MediaFile& file, Body&& body, const TaskContext& task = {}) const {
    WorkingAudio audio(prepareDiarizationAudio(file, task));
    return body(audio.path());
  }

  // The transcript of a recording without an audio track.
  static Transcript noAudioTrackTranscript();

 private:
  // The working WAV, removed when this goes out of scope.
  class WorkingAudio {
   public:
    explicit WorkingAudio(SourceAudio::PreparedAudio prepared) : prepared_(std::move(prepared)) {}
    ~WorkingAudio();
    WorkingAudio(const WorkingAudio&) = delete;
    WorkingAudio& operator=(const WorkingAudio&) = delete;
    std::filesystem::path path() const { return prepared_.path; }

   private:
    SourceAudio::PreparedAudio prepared_;
  };

  SourceAudio::PreparedAudio prepareDiarizationAudio(const MediaFile& file, const TaskContext& task) const;
  Project mineInStage(const std::filesystem::path& url, const std::optional<PackageContext>& package,
                      const std::vector<Person>& existingPeople, const Progress& progress,
                      const ProjectUpdate& projectUpdate, const TaskContext& task) const;
  Project diarizeInStage(const std::filesystem::path& url, const SourceAsset& asset,
                         const std::optional<std::filesystem::path>& packageURL,
                         const std::vector<Person>& existingPeople, const Progress& progress,
                         const ProjectUpdate& projectUpdate, const TaskContext& task) const;
  // Waits for the full digest, keeps it on the recording and caches the transcript under it.
  void recordDigestAndCache(SourceAsset& recording, const Transcript& transcript, SourceDigest& sourceDigest,
                            const TaskContext& task) const;
  std::optional<Transcript> loadSidecarForReuse(const PackageContext& package, const Uuid& sourceAssetID,
                                                std::optional<std::string>& notice) const;
  std::optional<Transcript> sidecarForIdentification(const SourceAsset& asset,
                                                     const std::filesystem::path& packageURL) const;
  std::optional<Transcript> cachedForIdentification(const SourceAsset& asset, const std::filesystem::path& url,
                                                    const std::optional<std::filesystem::path>& packageURL,
                                                    const TaskContext& task) const;
  IdentifiedSpeakers diarizeAndAlign(const MediaFile& file, const Transcript& transcript, const Uuid& sourceAssetID,
                                     std::string_view assetDisplayName, const std::vector<Person>& existingPeople,
                                     const Progress& progress, const TaskContext& task) const;
  IdentifiedSpeakers nameFromReference(const Transcript& transcript, const Uuid& sourceAssetID,
                                       std::string_view assetDisplayName, const std::vector<Person>& existingPeople,
                                       const TaskContext& task) const;

  std::shared_ptr<MediaTranscribing> transcriber_;
  std::shared_ptr<TranscriptCache> transcriptCache_;
  std::shared_ptr<SpeakerDiarizer> diarizer_;
  std::vector<ReferenceLine> referenceTranscript_;
  std::optional<std::string> sourceLanguage_;
  std::filesystem::path artifactDirectory_;
  MediaTranscriptionRequestIdentity transcriberIdentity_;
  std::string currentGenerationDigest_;
};

std::string_view label(DedavaMiningPipeline::Phase::Kind kind);

}  // namespace dedava
