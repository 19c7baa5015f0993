// Reusing a transcript that the same transcription request made: the
// package's sidecar (by generation digest) and the transcript cache (by quick
// hash, request identity and full digest); running the transcriber otherwise;
// and fetching the saved transcript for speaker identification.
#include "pipeline/mining_pipeline.h"

#include "foundation/core_log.h"
#include "foundation/file_url.h"
#include "pipeline/pipeline_reports.h"
#include "project/processing_timeline.h"
#include "project/project_package.h"

#include <chrono>

namespace dedava {

namespace fs = std::filesystem;
using namespace pipeline_detail;

namespace {

// Turns a transcriber notice into a progress phase. A download notice must carry its progress and
// a warning its text, since both are dereferenced; a missing fraction counts as 0.
DedavaMiningPipeline::Phase phaseOf(const TranscriberLifecycle& notice) {
  using Phase = DedavaMiningPipeline::Phase;
  switch (notice.kind()) {
    case TranscriberLifecycle::Kind::downloadingModel: return Phase::downloadingModel(*notice.downloadProgress());
    case TranscriberLifecycle::Kind::loadingModel: return Phase::loadingModel();
    case TranscriberLifecycle::Kind::extractingAudio: return Phase::extractingAudio(notice.fraction().value_or(0));
    case TranscriberLifecycle::Kind::detectingSpeech: return Phase::detectingSpeech();
    case TranscriberLifecycle::Kind::transcribing: return Phase::transcribing(notice.fraction().value_or(0));
    case TranscriberLifecycle::Kind::warning: return Phase::warning(*notice.warningText());
  }
  // Reached only for a kind that has no case above. It becomes a warning, so the run goes on.
  return Phase::warning("The transcriber sent a notice this version does not know.");
}

}  // namespace

// ---- reusable work for mine ----------------------------------------------------

DedavaMiningPipeline::ReusableTranscript DedavaMiningPipeline::loadCachedTranscript(
    const std::optional<PackageContext>& package, const std::optional<std::string>& contentHash,
    SourceDigest& sourceDigest, const TaskContext& task) const {
  ReusableTranscript result;
  // The sidecar comes first and ends the search when it is usable. When it is refused, its message
  // stays in the result even if the cache then supplies a transcript, so the caller can still
  // warn.
  if (package && package->sourceAssetID) {
    result.transcript = loadSidecarForReuse(*package, *package->sourceAssetID, result.refusedSidecarMessage);
    if (result.transcript) return result;
  }
  if (contentHash && transcriptCache_) {
    // The full digest is passed as a callback, so it is requested only if the cache asks for it.
    // The SourceDigest belongs to the caller, which can go on using it afterwards.
    auto cached = transcriptCache_->load(*contentHash, currentGenerationDigest_,
                                         [&] { return sourceDigest.value(task.stopToken); });
    // A cached failed decode counts as a miss, which leaves the result empty and lets
    // transcription run again.
    if (cached && !isFailedDecode(*cached)) result.transcript = std::move(cached);
  }
  return result;
}

// Has four outcomes: a usable transcript; nothing with a notice, for a stale, damaged or foreign
// sidecar; nothing without a notice, for an absent sidecar or a failed decode; or an exception,
// for a newer sidecar or a damaged one that cannot be moved.
std::optional<Transcript> DedavaMiningPipeline::loadSidecarForReuse(const PackageContext& package,
                                                                    const Uuid& sourceAssetID,
                                                                    std::optional<std::string>& notice) const {
  std::optional<Transcript> saved;
  try {
    saved = DedavaProjectPackage::loadTranscript(package.url, sourceAssetID);
  } catch (const TranscriptStaleSchemaError& stale) {
    notice = stale.what();
    return std::nullopt;
  } catch (const TranscriptLoadError& damaged) {
    // Rethrown before the quarantine step, so a file written by a newer app stays untouched under
    // its own name.
    if (damaged.isFromNewerApp()) throw;
    // Kept now because inside the inner catch the current exception is the one from the move.
    // Rethrowing that would hide why the sidecar could not be read.
    std::exception_ptr loadError = std::current_exception();
    fs::path moved;
    try {
      moved = DedavaProjectPackage::quarantineTranscriptSidecar(package.url, sourceAssetID,
                                                                std::chrono::system_clock::now());
    } catch (...) {
      CoreLog::error(
          "DedavaMiningPipeline.loadCachedTranscript: could not move the damaged transcript sidecar aside for " +
          sourceAssetID.text() + ": " + currentErrorDescription());
      // The damaged file is still in place, so the load fails here; going on could let a new
      // transcript overwrite it.
      std::rethrow_exception(loadError);
    }
    notice = std::string(damaged.what()) + " — the damaged file was kept as " + lastPathComponent(moved) +
             " and this source is transcribed again.";
    return std::nullopt;
  }
  if (!saved) return std::nullopt;

  const std::optional<std::string>& recorded = saved->transcriptionGenerationDigest();
  // An empty optional never equals a string, so a sidecar without a digest falls through to the
  // refusal below.
  if (recorded == currentGenerationDigest_) {
    // The identity is right but the decode had failed, so the source is transcribed again without
    // a warning.
    if (isFailedDecode(*saved)) return std::nullopt;
    return saved;
  }
  notice = "Saved transcript was refused: " +
           (recorded ? "recorded generation digest " + *recorded : std::string("no recorded identity")) +
           "; current generation digest " + currentGenerationDigest_ +
           ". A current cached transcript or re-transcription is required.";
  return std::nullopt;
}

// ---- running or reusing -----------------------------------------------------------

std::optional<Transcript> DedavaMiningPipeline::runTranscription(const MediaFile& file,
                                                                 const std::optional<Transcript>& cachedTranscript,
                                                                 Project& project, const Progress& progress,
                                                                 const TaskContext& task) const {
  // Reuse gets its own timeline entry and reports 1.0 at once, so listeners see transcription as
  // complete although the transcriber did not run.
  if (cachedTranscript) {
    return ProcessingTimeline::recording(task, "media.reuse-transcript", [&](const TaskContext&) {
      report(progress, Phase::transcribing(1.0));
      return cachedTranscript;
    });
  }
  using Outcome = std::optional<Transcript>;
  // The return type is spelled out because the paths return different types. An empty result means
  // that the project has already been marked as failed.
  return ProcessingTimeline::recording(task, "media.transcribe", [&](const TaskContext& stage) -> Outcome {
    // Both callbacks hold progress by reference, so they must not be called after this function
    // has returned.
    MediaTranscribing::LifecycleCallback lifecycle = [&progress](const TranscriberLifecycle& notice) {
      report(progress, phaseOf(notice));
    };
    MediaTranscribing::ProgressCallback fraction = [&progress](double value) {
      report(progress, Phase::transcribing(value));
    };
    try {
      // Timed inside media.transcribe, which separates the recogniser's own share from the
      // handling around it.
      return ProcessingTimeline::recording(stage, "speech.recognizer", [&](const TaskContext& recognizer) {
        return transcriber_->transcribe(file, sourceLanguage_, lifecycle, fraction, recognizer);
      });
    } catch (const TranscriberError&) {
      // A TranscriberError does not fail the source: the caller gets the no-audio-track transcript
      // as an ordinary result.
      return noAudioTrackTranscript();
    } catch (...) {
      // Any other exception is recorded on the project and reported through progress, so it does
      // not leave this function.
      markFailed(project, "Transcription failed: " + currentErrorDescription(), SourceProcessingPhase::transcribe,
                 progress);
      return std::nullopt;
    }
  });
}

// ---- the saved transcript for speaker identification ------------------------------

Transcript DedavaMiningPipeline::savedTranscript(const SourceAsset& asset, const fs::path& url,
                                                 const std::optional<fs::path>& packageURL,
                                                 const TaskContext& task) const {
  // Sources are tried from nearest to farthest: the asset in memory, the package's sidecar, then
  // the cache. The first one found is returned, with no digest check on the first two.
  if (asset.transcript) return *asset.transcript;
  if (packageURL) {
    // A sidecar that exists but cannot be read throws, so the cache is tried only when there is no
    // sidecar or no package.
    if (auto saved = sidecarForIdentification(asset, *packageURL)) return std::move(*saved);
  }
  if (auto cached = cachedForIdentification(asset, url, packageURL, task)) return std::move(*cached);
  throw SavedTranscriptFailure(SourceProcessingPhase::identifySpeakers,
                               "Diarization failed: saved transcript is missing.");
}

// Returns nothing only when the load finds no sidecar. Load errors become SavedTranscriptFailure
// with the transcribe phase, since transcribing again is what replaces the sidecar.
std::optional<Transcript> DedavaMiningPipeline::sidecarForIdentification(const SourceAsset& asset,
                                                                         const fs::path& packageURL) const {
  std::string description;
  try {
    return DedavaProjectPackage::loadTranscript(packageURL, asset.id);
  } catch (const TranscriptStaleSchemaError& stale) {
    // The stale message is passed on without a prefix and, like the newer-app case below, is not
    // logged.
    throw SavedTranscriptFailure(SourceProcessingPhase::transcribe, stale.what());
  } catch (const TranscriptLoadError& error) {
    if (error.isFromNewerApp()) {
      throw SavedTranscriptFailure(SourceProcessingPhase::transcribe,
                                   "Transcript load failed: " + std::string(error.what()));
    }
    // Damaged sidecars and unexpected exceptions both leave their text in description, then share
    // the log line and failure after the try block.
    description = error.what();
  } catch (...) {
    description = currentErrorDescription();
  }
  CoreLog::error("DedavaMiningPipeline.savedTranscript: failed to load transcript sidecar for " + asset.id.text() +
                 ": " + description);
  throw SavedTranscriptFailure(SourceProcessingPhase::transcribe,
                               "Transcript load failed: the saved transcript could not be read (" + description +
                                   "). Retry to transcribe this recording again.");
}

std::optional<Transcript> DedavaMiningPipeline::cachedForIdentification(const SourceAsset& asset, const fs::path& url,
                                                                        const std::optional<fs::path>& packageURL,
                                                                        const TaskContext& task) const {
  // The cache is keyed by the quick hash, so an asset without one cannot be looked up.
  if (!asset.contentHash || !transcriptCache_) return std::nullopt;
  SourceDigest sourceDigest(url);
  auto cached = transcriptCache_->load(*asset.contentHash, currentGenerationDigest_,
                                       [&] { return sourceDigest.value(task.stopToken); });
  // Covers both a miss and a hit without a package; in neither case is there anything to write
  // back.
  if (!cached || !packageURL) return cached;
  try {
    // Saved under the asset's ID, so the next call for this source finds a sidecar and does not
    // need the cache.
    DedavaProjectPackage::saveTranscript(*cached, *packageURL, asset.id);
  } catch (...) {
    std::string description = currentErrorDescription();
    CoreLog::error("DedavaMiningPipeline.savedTranscript: failed to backfill transcript sidecar for " +
                   asset.id.text() + ": " + description);
    // A failed write fails the whole call, even though the transcript is in hand: a transcript is
    // not returned for a package that could not store it.
    throw SavedTranscriptFailure(SourceProcessingPhase::transcribe,
                                 "Transcript save failed: the transcript was recovered from the cache but could not "
                                 "be written into this project (" +
                                     description + "). Retry to transcribe this source again.");
  }
  return cached;
}

}  // namespace dedava
