// The analysis run's one entry to choosing a video's production audio: which
// of the session's other recordings carries its speech, at what offset and
// drift. A stateless step over the process-wide candidate feature cache; the
// caller writes the outcome into the video's SourceAsset.
#pragma once

#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "audiosync/audio_sync_records.h"
#include "foundation/uuid.h"
#include "project/source_asset.h"
#include "transcript/transcript.h"

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava {

struct AutomaticAudioSourceSelectionStage {
  struct Request {
    SourceAsset visualSource;
    std::vector<SourceAsset> candidateSources;  // session order
    std::map<Uuid, Transcript> transcriptsByAssetID;
    AudioSourceSyncResolver::TranscriptLookup transcriptLookup;  // may be empty
    AudioSourceSyncResolver::Progress progress;                  // may be empty; called from any thread
  };

  using Result = AudioSourceSyncResolver::Result;

  static constexpr const char* notAVideoReason = "Only video sources need a default production-audio selection.";
  // A camera that recorded no sound: no recorder can be matched to it by the
  // sound both recorded.
  static constexpr const char* noCameraSoundReason = "It has no sound of its own, so no recorder can be matched to it.";

  // The resolver's answer over the shared cache, unchanged; a source that is
  // not a video gets an empty report at once, and a video whose file holds no
  // sound, where matching needs its sound, gets one with noCameraSoundReason.
  // Throws what the resolver throws (CancelledError, AudioSyncCameraReadError).
  Result selectDefaultAudioSource(const Request& request, const std::stop_token& stopToken = {}) const;

  // The same over the given cache, for callers (and tests) that keep their own.
  static Result selectDefaultAudioSource(const Request& request, AudioSyncCandidateCache& cache,
                                         const std::stop_token& stopToken = {});

  static AudioSourceSyncResolver::Recording recordingOf(const SourceAsset& asset);
};

}  // namespace dedava
