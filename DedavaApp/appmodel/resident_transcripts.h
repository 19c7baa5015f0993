// The application model's way to the recordings' own transcripts: the
// resident transcript store (a bounded cache of transcripts by recording,
// filled from the inline transcripts and the package's transcript sidecars).
// The delivered-speech reads and the transcription stage reach the store
// only through this interface, so the store can be replaced in tests.
// Main thread only.
#pragma once

#include "async/task.h"
#include "audiosync/audio_source_sync_resolver.h"
#include "foundation/uuid.h"
#include "project/source_asset.h"
#include "transcript/transcript.h"

#include <functional>
#include <map>
#include <optional>

namespace dedava {

class ResidentTranscripts {
 public:
  virtual ~ResidentTranscripts() = default;

  // The cached transcript (now the most recently used), else the recording's
  // inline one, else its sidecar in the package of the holding project (the
  // given one, else the open project holding the recording), read on the
  // spot and cached. A sidecar that cannot be read is reported as a problem
  // of the project and gives none; so does a project without a package.
  virtual std::optional<Transcript> residentTranscript(const SourceAsset& recording,
                                                       const std::optional<Uuid>& projectID) = 0;

  // One request's loads: the same as residentTranscript, but a missing
  // sidecar is read off the main thread. Loads through one returned function
  // share its memo of loads in flight, so one recording is read once per
  // request. A load stores its result only while no newer transcript of the
  // recording was cached after it began.
  using FaultingLoad = std::function<Task<std::optional<Transcript>>(SourceAsset recording,
                                                                     std::optional<Uuid> projectID)>;
  virtual FaultingLoad faultingLoad() = 0;

  // Makes the transcript the recording's resident one in one step: loads of
  // the recording still running no longer store their results, the
  // transcript replaces any earlier one, becomes the most recently used, and
  // the least recently used ones beyond the capacity (24) are dropped.
  virtual void cacheResidentTranscript(Transcript transcript, const Uuid& recordingID) = 0;

  // The audio matcher's lookup of a recording's transcript, callable from
  // any thread: for a recording of `assetsByID`, its load in the given
  // project, every load of the lookup sharing one memo; none for any other
  // id, and none once the application model is gone.
  virtual AudioSourceSyncResolver::TranscriptLookup residentTranscriptLookup(
      const std::optional<Uuid>& projectID, std::map<Uuid, SourceAsset> assetsByID) = 0;
};

}  // namespace dedava
