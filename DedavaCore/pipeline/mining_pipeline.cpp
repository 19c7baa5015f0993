/*
 * Turns one media file into a Project holding a single recording and its transcript. Control runs
 * from mine through mineInStage: inspect the file, look for a reusable transcript, transcribe if
 * there is none, clamp and strip labels, save, then classify an empty result. Failures along the
 * way don't reach the caller as exceptions; they come back as a project that carries the failure.
 * A full content digest may be computed beside the transcription, and it is needed before a new
 * transcript can enter the cache.
 */
#include "pipeline/mining_pipeline.h"

#include "foundation/core_log.h"
#include "foundation/file_url.h"
#include "media/media_cache.h"
#include "pipeline/pipeline_reports.h"
#include "project/processing_timeline.h"
#include "project/project_package.h"

namespace dedava {

namespace fs = std::filesystem;
using namespace pipeline_detail;
using State = SourceAsset::AnalysisState;
using SpeakerState = SourceAsset::SpeakerIdentificationState;

std::string_view label(DedavaMiningPipeline::Phase::Kind kind) {
  using K = DedavaMiningPipeline::Phase::Kind;
  switch (kind) {
    case K::idle: return "idle";
    case K::inspecting: return "inspecting";
    case K::downloadingModel: return "downloadingModel";
    case K::loadingModel: return "loadingModel";
    case K::extractingAudio: return "extractingAudio";
    case K::detectingSpeech: return "detectingSpeech";
    case K::transcribing: return "transcribing";
    case K::selectingAudioSource: return "selectingAudioSource";
    case K::diarizing: return "diarizing";
    case K::warning: return "warning";
    case K::failed: return "failed";
    case K::done: return "done";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new kind lacks a name.
  return "unknown";
}

std::optional<double> DedavaMiningPipeline::Phase::fraction() const {
  // Only phases whose payload is a double have a fraction; for the others there is nothing to show
  // as progress.
  if (const double* value = std::get_if<double>(&payload_)) return *value;
  return std::nullopt;
}

// The transcriber must not be null, because its identity is asked for right here. The last two
// members are computed from transcriber_ and sourceLanguage_, not from the parameters, which have
// been moved from by then. Members initialise in declaration order, so those two must stay
// declared after the ones they read.
DedavaMiningPipeline::DedavaMiningPipeline(std::shared_ptr<MediaTranscribing> transcriber,
                                           std::shared_ptr<TranscriptCache> transcriptCache,
                                           std::shared_ptr<SpeakerDiarizer> diarizer,
                                           std::vector<ReferenceLine> referenceTranscript,
                                           std::optional<std::string> sourceLanguage, fs::path artifactDirectory)
    : transcriber_(std::move(transcriber)),
      transcriptCache_(std::move(transcriptCache)),
      diarizer_(std::move(diarizer)),
      referenceTranscript_(std::move(referenceTranscript)),
      sourceLanguage_(std::move(sourceLanguage)),
      artifactDirectory_(std::move(artifactDirectory)),
      transcriberIdentity_(transcriber_->transcriptionIdentity(sourceLanguage_)),
      currentGenerationDigest_(transcriberIdentity_.generationDigest()) {}

Transcript DedavaMiningPipeline::noAudioTrackTranscript() { return Transcript({}, std::nullopt, ""); }

// ---- preparation ----------------------------------------------------------------

DedavaMiningPipeline::TranscriptionPreparation DedavaMiningPipeline::prepareForTranscription(
    const fs::path& url, const std::optional<fs::path>& packageURL, const Progress& progress,
    const TaskContext& task) const {
  return ProcessingTimeline::recording(task, packageURL, "media.prepare", std::nullopt, [&](const TaskContext& inner) {
    report(progress, Phase::inspecting());
    // Optional so that the file can be filled inside the try and still be used after it.
    std::optional<MediaFile> file;
    try {
      file = MediaFile::inspect(url, inner.stopToken);
    } catch (...) {
      // Cancellation is sorted out first; otherwise a user's cancel would be reported as an
      // unreadable file.
      if (handlingCancellation(inner)) throw CancelledError();
      throw TranscriptionPreparationFailure(currentErrorDescription(), std::nullopt, std::nullopt);
    }
    std::optional<std::string> contentHash;
    try {
      contentHash = MediaContentHash::compute(url, MediaContentHash::quickWindowBytes);
    } catch (...) {
      // Without the quick hash the transcript is neither cached nor looked up in the cache.
    }
    return TranscriptionPreparation{std::move(*file), std::move(contentHash)};
  });
}

// ---- the transcription stage ------------------------------------------------------

Project DedavaMiningPipeline::mine(const fs::path& url, const std::optional<PackageContext>& package,
                                   const std::vector<Person>& existingPeople, const Progress& progress,
                                   const ProjectUpdate& projectUpdate, const TaskContext& task) const noexcept {
  // The function is noexcept, so anything that escaped would end the process. The outer catch
  // builds a failed project from what the URL alone tells, with duration 0, and if even that
  // throws, an empty Project is returned.
  try {
    std::optional<fs::path> packageURL;
    std::optional<Uuid> sourceID;
    if (package) {
      // Without a package both values stay empty, and the stage is recorded with no package and no
      // source.
      packageURL = package->url;
      sourceID = package->sourceAssetID;
    }
    return ProcessingTimeline::recording(task, packageURL, "media.mine", sourceID, [&](const TaskContext& inner) {
      return mineInStage(url, package, existingPeople, progress, projectUpdate, inner);
    });
  } catch (...) {
    std::string message = "Transcription failed: " + currentErrorDescription();
    CoreLog::error("DedavaMiningPipeline.mine: " + message);
    try {
      Project project =
          recordingProject(url, MediaFile::kindNamedBy(url), 0, std::nullopt, std::nullopt, existingPeople);
      markFailed(project, message, SourceProcessingPhase::transcribe, progress);
      return project;
    } catch (...) {
      return Project{};
    }
  }
}

namespace {

// What an empty transcript makes of the recording; the failure text of a
// failed decode, none otherwise.
std::optional<std::string> classifyEmptyTranscript(Project& project) {
  // Needs a project with a recording whose transcript is already set, since both are dereferenced
  // unchecked.
  SourceAsset& recording = project.sourceAssets.front();
  auto disposition = MiningPipelineDispositions::emptyTranscriptDisposition(*recording.transcript,
                                                                            recording.displayName);
  // No disposition means the transcript needs no special treatment, and the project is left as it
  // is.
  if (!disposition) return std::nullopt;
  // Silence is a valid result, not a failure: old failure marks are cleared, speaker
  // identification is skipped and clips are dropped. Returning no text makes the caller report
  // done.
  if (disposition->kind == MiningPipelineDispositions::EmptyTranscriptDisposition::Kind::noSpeech) {
    project.failureMessage.reset();
    recording.analysisState = State::noSpeech;
    recording.speakerIdentificationState = SpeakerState::skipped;
    recording.failureMessage.reset();
    recording.failedProcessingPhase.reset();
    recording.clips.clear();
    return std::nullopt;
  }
  CoreLog::error(disposition->message);
  // No progress callback is passed here, so the caller has to report the returned text as the
  // failed phase.
  setFailure(project, disposition->message, SourceProcessingPhase::transcribe);
  return disposition->message;
}

}  // namespace

// Best effort: whatever goes wrong, including a cancelled digest, is logged and the transcript
// stays usable. What is lost is the cache entry and, if the digest itself failed, the recording's
// contentDigest.
void DedavaMiningPipeline::recordDigestAndCache(SourceAsset& recording, const Transcript& transcript,
                                                SourceDigest& sourceDigest, const TaskContext& task) const {
  try {
    std::string digest = sourceDigest.value(task.stopToken);
    // Set before the cache is tried, so the recording keeps its digest even if saving to the cache
    // throws.
    recording.contentDigest = digest;
    // The quick hash is part of the cache key, so without it nothing can be saved. A failed decode
    // is kept out as well, or later runs would reuse it instead of transcribing again.
    if (recording.contentHash && transcriptCache_ && !isFailedDecode(transcript)) {
      transcriptCache_->save(transcript, *recording.contentHash, currentGenerationDigest_, digest);
    }
  } catch (...) {
    CoreLog::error("DedavaMiningPipeline.mine: no full digest of " + lastPathComponent(sourceDigest.url()) +
                   ", so its transcript isn't cached and Locate can't confirm it by content (" +
                   currentErrorDescription() + ")");
  }
}

Project DedavaMiningPipeline::mineInStage(const fs::path& url, const std::optional<PackageContext>& package,
                                          const std::vector<Person>& existingPeople, const Progress& progress,
                                          const ProjectUpdate& projectUpdate, const TaskContext& task) const {
  std::optional<TranscriptionPreparation> prepared;
  try {
    // Two ways out: a preparation failure becomes a failed project with its reason, and anything
    // else, such as CancelledError, is treated as an abandoned run.
    prepared = prepareForTranscription(url, package ? std::optional(package->url) : std::nullopt, progress, task);
  } catch (const TranscriptionPreparationFailure& failure) {
    return failedProject(failure, url, failedReport(progress));
  } catch (...) {
    return abandonedRunProject(url, failedReport(progress));
  }
  const MediaFile& file = prepared->file;
  const std::optional<std::string>& contentHash = prepared->contentHash;
  Project project = recordingProject(url, file.kind, file.duration, file.videoProperties, contentHash, existingPeople);
  // Refers into project's own vector, so nothing below may add or remove source assets while it is
  // in use.
  SourceAsset& recording = project.sourceAssets.front();

  // Destroying the digest cancels a computation that is still running.
  SourceDigest sourceDigest(url);
  ReusableTranscript reusable;
  try {
    reusable = loadCachedTranscript(package, contentHash, sourceDigest, task);
  } catch (...) {
    markFailed(project, "Transcript load failed: " + currentErrorDescription(), SourceProcessingPhase::transcribe,
               progress);
    return project;
  }
  // A refused sidecar is only a warning; the run goes on with a cached or a new transcript.
  if (reusable.refusedSidecarMessage) report(progress, Phase::warning(*reusable.refusedSidecarMessage));
  // Started before transcribing so the hashing overlaps with the slow work. It is skipped when a
  // transcript is reused or when there is no key or cache to save under.
  if (!reusable.transcript && contentHash && transcriptCache_) sourceDigest.start();

  // An empty result ends the run, and the project is returned as runTranscription left it. A
  // reused transcript passes through here too, but isn't marked as decoded in this run.
  std::optional<Transcript> transcribed = runTranscription(file, reusable.transcript, project, progress, task);
  if (!transcribed) return project;
  if (!reusable.transcript) recording.transcriptDecodedThisRun = true;

  // Cuts the transcript to the file's duration before it is cached or saved, so both copies hold
  // the clamped form. The record is present only when something was changed, and the user is told.
  Transcript::ClampResult clamped = transcribed->clampedToMediaDuration(file.duration);
  if (clamped.record) {
    recording.transcriptDurationClamp = clamped.record;
    report(progress, Phase::warning(clamped.record->summary()));
  }
  Transcript transcript = clamped.transcript.removingSpeakerLabels();

  // Asks whether the digest has started rather than repeating the condition above, because the
  // cache lookup was also handed sourceDigest. If none is running, value() isn't called.
  if (sourceDigest.hasStarted()) recordDigestAndCache(recording, transcript, sourceDigest, task);

  recording.transcript = transcript;
  recording.analysisState = State::transcribed;
  recording.speakerIdentificationState = SpeakerState::notStarted;
  recording.failureMessage.reset();

  if (package) {
    // An empty transcript is saved too, since classification comes later. If saving fails, the
    // project is returned as failed without a call to projectUpdate.
    try {
      // Saves under the package's own source ID when it has one, and otherwise under the ID of the
      // recording just made.
      DedavaProjectPackage::saveTranscript(transcript, package->url, package->sourceAssetID.value_or(recording.id));
    } catch (...) {
      markFailed(project, "Transcript save failed: " + currentErrorDescription(), SourceProcessingPhase::transcribe,
                 progress);
      return project;
    }
  }

  // Must follow the assignment of recording.transcript, which it reads, and the setting of the
  // transcribed state, which it may replace with noSpeech or a failure.
  std::optional<std::string> failureText = classifyEmptyTranscript(project);
  // The project goes out before the closing phase, so a listener that reacts to done or failed
  // already has the final state.
  update(projectUpdate, project);
  report(progress, failureText ? Phase::failed(*failureText) : Phase::done());
  return project;
}

}  // namespace dedava
