/*
 * Turns a selection request over session assets into a resolver request and hands the resolver's
 * answer back. The overload without a cache argument runs the other one over the shared cache. Two
 * outcomes are settled here, with no source and a reason in the report: a visual source that is
 * not a video, and a camera file found to hold no audio stream after the resolver threw a camera
 * read error.
 */
#include "project/automatic_audio_source_selection_stage.h"

#include "media/stream_decode_checks.h"

namespace dedava {

AudioSourceSyncResolver::Recording AutomaticAudioSourceSelectionStage::recordingOf(const SourceAsset& asset) {
  return {asset.id, asset.url, asset.kind == MediaFile::Kind::video, asset.displayName, asset.duration};
}

AutomaticAudioSourceSelectionStage::Result AutomaticAudioSourceSelectionStage::selectDefaultAudioSource(
    const Request& request, const std::stop_token& stopToken) const {
  return selectDefaultAudioSource(request, AudioSyncCandidateCache::shared(), stopToken);
}

AutomaticAudioSourceSelectionStage::Result AutomaticAudioSourceSelectionStage::selectDefaultAudioSource(
    const Request& request, AudioSyncCandidateCache& cache, const std::stop_token& stopToken) {
  if (request.visualSource.kind != MediaFile::Kind::video) {
    AudioSync::Report report;
    report.rejectionReason = notAVideoReason;
    return {std::nullopt, std::move(report)};
  }
  if (request.progress) request.progress("Preparing audio match");
  AudioSourceSyncResolver::Request resolverRequest;
  resolverRequest.visualSource = recordingOf(request.visualSource);
  for (const auto& candidate : request.candidateSources)
    resolverRequest.candidateSources.push_back(recordingOf(candidate));
  resolverRequest.transcriptsByAssetID = request.transcriptsByAssetID;
  resolverRequest.transcriptLookup = request.transcriptLookup;
  resolverRequest.progress = request.progress;
  // The audio stream check waits for a failed read, so a resolve that returns costs no extra look
  // at the camera file.
  try {
    return AudioSourceSyncResolver(cache).resolve(resolverRequest, stopToken);
  } catch (const AudioSyncCameraReadError&) {
    // Matching went to the sound both recorded; a camera that recorded
    // none is no failure to read, and no retry would read more.
    if (!FFmpegTool::holdsNoAudioStream(request.visualSource.url, stopToken)) throw;
    AudioSync::Report report;
    report.rejectionReason = noCameraSoundReason;
    return {std::nullopt, std::move(report)};
  }
}

}  // namespace dedava
