// The speaker-identification stage: who speaks when (the diarizer, on a
// temporary working WAV), speaker ids on the transcript, the recording's
// speakers, and names from a reference transcript.
#include "pipeline/mining_pipeline.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "pipeline/pipeline_reports.h"
#include "project/processing_timeline.h"
#include "project/project_package.h"
#include "speakers/speaker_assigner.h"

#include <algorithm>

namespace dedava {

namespace fs = std::filesystem;
using namespace pipeline_detail;
using State = SourceAsset::AnalysisState;
using SpeakerState = SourceAsset::SpeakerIdentificationState;

namespace {

// False for a transcript without segments, since any_of finds nothing in an empty range;
// diarizeAndAlign then leaves its speaker list empty.
bool hasLabelledSegment(const Transcript& transcript) {
  const auto& segments = transcript.segments();
  return std::any_of(segments.begin(), segments.end(),
                     [](const TranscriptSegment& segment) { return segment.speakerId.has_value(); });
}

// The fresh result of the stage: the stored recording's hash, the probed kind
// and duration (the stored ones when the probe failed or found no length).
Project identificationProject(const fs::path& url, const SourceAsset& stored, const MediaFile* probed) {
  MediaFile::Kind kind = probed ? probed->kind : stored.kind;
  // A probed length of 0 s beside a stored 90 s gives 90 s, while the kind still comes from the
  // probe.
  double duration = probed && probed->duration > 0 ? probed->duration : stored.duration;
  return MiningPipelineDispositions::recordingProject(url, kind, duration, std::nullopt, stored.contentHash);
}

}  // namespace

DedavaMiningPipeline::WorkingAudio::~WorkingAudio() {
  // Deletion goes by cleanupURL, not by path: when it is absent, the file that path() names stays
  // on disk.
  if (!prepared_.cleanupURL) return;
  HeldFolder::removeFilePath(*prepared_.cleanupURL);
}

SourceAudio::PreparedAudio DedavaMiningPipeline::prepareDiarizationAudio(const MediaFile& file,
                                                                         const TaskContext& task) const {
  return SourceAudio::losslessWAV(file, SourceAudio::LosslessAudioConsumer::diarizer, artifactDirectory_, {},
                                  task.stopToken);
}

// ---- the stage ----------------------------------------------------------------------

Project DedavaMiningPipeline::diarizeAsset(const fs::path& url, const SourceAsset& asset,
                                           const std::optional<fs::path>& packageURL,
                                           const std::vector<Person>& existingPeople, const Progress& progress,
                                           const ProjectUpdate& projectUpdate, const TaskContext& task) const noexcept {
  try {
    // The stage runs on `inner`, the context handed to the lambda, and not on `task`.
    return ProcessingTimeline::recording(
        task, packageURL, "media.identify-speakers", asset.id, [&](const TaskContext& inner) {
          return diarizeInStage(url, asset, packageURL, existingPeople, progress, projectUpdate, inner);
        });
  } catch (...) {
    std::string message = "Speaker identification failed for " + asset.displayName + ": " + currentErrorDescription();
    CoreLog::error(message);
    try {
      // No probe result is at hand here, so the kind, duration and hash come from the stored
      // asset. Building this project can throw as well, hence the second try: this function is
      // noexcept, and an exception that left it would end the program.
      Project project = identificationProject(url, asset, nullptr);
      markFailed(project, message, SourceProcessingPhase::identifySpeakers, progress);
      return project;
    } catch (...) {
      // Last resort: a default Project that does not carry the message, which by now stands in the
      // log.
      return Project{};
    }
  }
}

namespace {

// The probe of the recording failed: unreadable, or an abandoned run.
Project probeFailureProject(const fs::path& url, const SourceAsset& stored,
                            const DedavaMiningPipeline::Progress& progress,
                            const TaskContext& task) {
  // Needs the probe's exception still in flight, so it is called from the catch block.
  // Cancellation is asked first; otherwise a probe that was merely stopped would mark the
  // recording unreadable.
  if (handlingCancellation(task)) return DedavaMiningPipeline::abandonedRunProject(url, failedReport(progress));
  std::string message = "Inspect failed: " + currentErrorDescription();
  report(progress, DedavaMiningPipeline::Phase::failed(message));
  Project project = identificationProject(url, stored, nullptr);
  project.failureMessage = message;
  // Set by hand instead of through setFailure, which would write the state `failed` and a
  // processing phase; an unreadable file gets neither.
  project.sourceAssets.front().analysisState = State::unreadable;
  project.sourceAssets.front().failureMessage = message;
  return project;
}

// A saved transcript without segments: no speech, or a failed decode to redo.
Project emptyTranscriptProject(Project project, const Transcript& saved,
                               const MiningPipelineDispositions::EmptyTranscriptDisposition& disposition,
                               const DedavaMiningPipeline::Progress& progress,
                               const DedavaMiningPipeline::ProjectUpdate& projectUpdate) {
  SourceAsset& recording = project.sourceAssets.front();
  recording.transcript = saved;
  // No speech counts as a success: identification is skipped, the update goes out and the stage
  // ends with `done`, without a failure message.
  if (disposition.kind == MiningPipelineDispositions::EmptyTranscriptDisposition::Kind::noSpeech) {
    recording.analysisState = State::noSpeech;
    recording.speakerIdentificationState = SpeakerState::skipped;
    update(projectUpdate, project);
    report(progress, DedavaMiningPipeline::Phase::done());
    return project;
  }
  CoreLog::error(disposition.message);
  // The failure is booked on the transcribe phase although this stage found it, because
  // identifying speakers again would meet the same empty transcript.
  setFailure(project, disposition.message, SourceProcessingPhase::transcribe);
  update(projectUpdate, project);
  report(progress, DedavaMiningPipeline::Phase::failed(disposition.message));
  return project;
}

}  // namespace

// Probes the file, fetches the saved transcript, identifies the speakers, saves the labelled
// transcript and only then fills in the project. A step that fails returns at once with a project
// that describes the failure, so the later steps can rely on `file`, `saved` and `identified`
// holding values.
Project DedavaMiningPipeline::diarizeInStage(const fs::path& url, const SourceAsset& asset,
                                             const std::optional<fs::path>& packageURL,
                                             const std::vector<Person>& existingPeople, const Progress& progress,
                                             const ProjectUpdate& projectUpdate, const TaskContext& task) const {
  report(progress, Phase::inspecting());
  std::optional<MediaFile> file;
  try {
    file = MediaFile::inspect(url, task.stopToken);
  } catch (...) {
    return probeFailureProject(url, asset, progress, task);
  }

  Project project = identificationProject(url, asset, &*file);
  // Refers into `project`, so sourceAssets must not grow while it is in use, and it must not be
  // touched once `project` has been moved away, as happens for an empty transcript.
  SourceAsset& recording = project.sourceAssets.front();
  std::optional<Transcript> saved;
  try {
    saved = savedTranscript(asset, url, packageURL, task);
  } catch (const SavedTranscriptFailure& failure) {
    // The phase comes from the failure itself and is not fixed to identifySpeakers. An exception
    // of another type is not caught here and ends in the handler of diarizeAsset.
    markFailed(project, failure.message(), failure.phase(), progress);
    return project;
  }
  if (auto disposition = emptyTranscriptDisposition(*saved, asset.displayName)) {
    return emptyTranscriptProject(std::move(project), *saved, *disposition, progress, projectUpdate);
  }

  std::optional<IdentifiedSpeakers> identified;
  try {
    identified = runDiarizationAndAlignment(*file, *saved, asset.id, asset.displayName, existingPeople, progress, task);
  } catch (const SpeakerIdentificationFailure& failure) {
    markSpeakerIdentificationFailed(project, *saved, failure.message());
    update(projectUpdate, project);
    report(progress, Phase::failed(failure.message()));
    return project;
  } catch (const CancelledError&) {
    // The fresh project has no transcript yet, so the saved one is put back unlabelled; without
    // this line the cancelled result would come back without its text.
    recording.transcript = saved;
    markFailed(project,
               "Speaker identification was cancelled for " + asset.displayName +
                   ". Nothing was saved; retry to run it again.",
               SourceProcessingPhase::identifySpeakers, progress);
    return project;
  }

  // Saving comes before the project is filled in. If it fails, the returned project holds neither
  // the new labels nor the new speakers, so it never announces results that did not reach the
  // package. Without a package, the result lives in the returned project alone.
  if (packageURL) {
    try {
      DedavaProjectPackage::saveTranscript(identified->transcript, *packageURL, asset.id);
    } catch (...) {
      markFailed(project, "Transcript save failed: " + currentErrorDescription(),
                 SourceProcessingPhase::identifySpeakers, progress);
      return project;
    }
  }
  project.speakers = identified->speakers;
  project.people = identified->people;
  recording.transcript = identified->transcript;
  recording.analysisState = State::transcribed;
  recording.failureMessage.reset();
  recording.speakerIdentificationState =
      speakerIdentificationState(identified->transcript, identified->speakers, diarizer_ != nullptr);
  // Sent before `done`, so that a listener acting on `done` has already been given the finished
  // project.
  update(projectUpdate, project);
  report(progress, Phase::done());
  return project;
}

// ---- identification proper ---------------------------------------------------------

DedavaMiningPipeline::IdentifiedSpeakers DedavaMiningPipeline::runDiarizationAndAlignment(
    const MediaFile& file, const Transcript& transcript, const Uuid& sourceAssetID, std::string_view assetDisplayName,
    const std::vector<Person>& existingPeople, const Progress& progress, const TaskContext& task) const {
  std::optional<IdentifiedSpeakers> result;
  try {
    // Three cases: with a diarizer, diarizeAndAlign also does the naming if there is a reference;
    // with a reference alone, the transcript is named as it stands; with neither, the transcript
    // and the people pass through unchanged and the speaker list is empty.
    if (diarizer_) {
      result = diarizeAndAlign(file, transcript, sourceAssetID, assetDisplayName, existingPeople, progress, task);
    } else if (!referenceTranscript_.empty()) {
      result = nameFromReference(transcript, sourceAssetID, assetDisplayName, existingPeople, task);
    } else {
      result = IdentifiedSpeakers{transcript, {}, existingPeople};
    }
  } catch (const SpeakerIdentificationFailure&) {
    // Passed on untouched because its message is complete; the handler below would log it again
    // and put "Speaker identification failed for ..." in front a second time.
    throw;
  } catch (...) {
    // Reference naming and turn assignment do not fail on their own; anything
    // else that escapes them fails the stage instead of passing for a cancel.
    if (handlingCancellation(task)) throw CancelledError();
    std::string message =
        "Speaker identification failed for " + std::string(assetDisplayName) + ": " + currentErrorDescription();
    CoreLog::error(message);
    throw SpeakerIdentificationFailure(message);
  }
  // A cancel that arrives after the work has finished still discards the result here, before the
  // caller can save it.
  task.checkCancellation();
  // Each branch above either sets `result` or throws, so it holds a value here.
  return std::move(*result);
}

DedavaMiningPipeline::IdentifiedSpeakers DedavaMiningPipeline::diarizeAndAlign(
    const MediaFile& file, const Transcript& transcript, const Uuid& sourceAssetID, std::string_view assetDisplayName,
    const std::vector<Person>& existingPeople, const Progress& progress, const TaskContext& task) const {
  report(progress, Phase::diarizing(0));
  std::optional<DiarizationResult> diarization;
  Centroids centroids;
  try {
    // The working WAV exists only while the lambda runs, so the diarizer must be finished with the
    // file when diarize returns. The same holds for the fraction callback, which keeps `progress`
    // by reference.
    diarization = withDiarizationAudioURL(
        file,
        [&](const fs::path& audio) {
          return diarizer_->diarize(
              audio, std::nullopt, [&progress](double fraction) { report(progress, Phase::diarizing(fraction)); },
              task.stopToken);
        },
        task);
    // The turns are checked inside the try and before anything is built on them, so a rejection
    // becomes a failure that names the recording, and no label is assigned from them.
    validateDiarizerTurns(diarization->turns);
    centroids = perSourceCentroids(*diarization);
    task.checkCancellation();
  } catch (...) {
    // A stopped conversion or diarizer may surface as some other error, so the task is asked too
    // before this counts as a failure.
    if (handlingCancellation(task)) throw CancelledError();
    std::string description = currentErrorDescription();
    std::string message = "Speaker identification failed for " + std::string(assetDisplayName) + ": " + description;
    CoreLog::error(message);
    throw SpeakerIdentificationFailure(message);
  }

  // The labels and the speaker list below come from the same turns and the same sourceAssetID;
  // change one and the other must follow, or segments would point at speakers that are not listed.
  Transcript labelled = namespacedTranscript(SpeakerAssigner::assignTranscript(transcript, diarization->turns),
                                             sourceAssetID);
  std::vector<Speaker> speakers;
  // Turns that reach no segment give no speakers: with five turns and no labelled segment the list
  // stays empty.
  if (hasLabelledSegment(labelled)) speakers = makeSpeakers(diarization->turns, sourceAssetID, centroids);
  if (referenceTranscript_.empty()) return IdentifiedSpeakers{std::move(labelled), std::move(speakers), existingPeople};
  return nameFromReference(labelled, sourceAssetID, assetDisplayName, existingPeople, task);
}

DedavaMiningPipeline::IdentifiedSpeakers DedavaMiningPipeline::nameFromReference(
    const Transcript& transcript, const Uuid& sourceAssetID, std::string_view assetDisplayName,
    const std::vector<Person>& existingPeople, const TaskContext& task) const {
  SpeakerTranscriptAligner::Result aligned =
      SpeakerTranscriptAligner::align(transcript, referenceTranscript_, sourceAssetID, existingPeople);
  // Checked before the matches are looked at, so a cancelled run is not reported as a reference
  // that does not fit.
  task.checkCancellation();
  // A single match is enough to go on. With none, for example against 12 segments, the stage fails
  // with "matched none of the 12 transcript rows" instead of returning a transcript that the
  // reference did not name.
  if (aligned.matches.empty()) {
    throw SpeakerIdentificationFailure(
        "Speaker identification failed for " + std::string(assetDisplayName) + ": the reference transcript " +
        "matched none of the " + formatInteger(static_cast<std::int64_t>(transcript.segments().size())) +
        " transcript rows. " + "Check the reference transcript and retry.");
  }
  return IdentifiedSpeakers{std::move(aligned.transcript), std::move(aligned.speakers), std::move(aligned.people)};
}

}  // namespace dedava
