// The session model's clip work for one recording: the reader's input of a
// recording (with the digest that tells whether a stored reading still
// fits), the checkpoint save that turns a failed package save into a
// clipping error, and applying a reading's accepted clips to the project and
// the session's clip list. Holds the session model weakly; everything runs
// on the main executor.
#pragma once

#include "clipfinding/clipping_error.h"
#include "clipreader/transcript_reader_text.h"
#include "session/model.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace dedava {

class DezuzaClipFinder {
 public:
  // Everything the reader needs of one recording, built fresh each time. Two
  // inputs describe the same material exactly when their digests are equal.
  struct ReaderInput {
    SourceAsset asset;  // as the project holds it now
    Transcript transcript;  // the delivered transcript
    TranscriptReader::Source source;
    std::string inputDigest;
  };
  using IDs = std::unordered_set<Uuid>;

  explicit DezuzaClipFinder(std::weak_ptr<DezuzaModel> model) : model_(std::move(model)) {}

  // Throws ClippingError (projectUnavailable when the project is not open or
  // the model has gone, sourceUnavailable, transcriptUnavailable,
  // wordTimingsUnavailable) or the delivered transcript's own error.
  ReaderInput readerInput(const Uuid& sourceID, const Uuid& projectID,
                          const TranscriptReader::Parameters& parameters = TranscriptReader::Parameters::production()) const;

  // Saves the session package; throws ClippingError::manifestCheckpointFailed
  // with the run's failure message ("the project could not be saved" when
  // it has none) when the save failed (the run has been failed by then).
  Task<void> saveCheckpoint(std::shared_ptr<DezuzaFlow> runFlow) const;

  // Applies the record's accepted clips to its recording: merges the
  // record's boundary moves into the run's replacement map (present entries
  // win), holds back candidates covered by a video's production audio and
  // repeats of kept clips (noting them in the recording's enrichment and the
  // map), then places the rest. A clip the user exported or has open in the
  // editor is never held back; with `keepingPublished` a candidate already
  // shown is never withheld as a repeat. True when the recording's clips
  // changed and the checkpoint was saved; false when nothing changed or the
  // project or recording is not open. Throws when the checkpoint fails.
  Task<bool> applyClips(TranscriptReader::Record record, TranscriptReader::Source source, IDs retiring,
                        bool keepingPublished, std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID) const;
  // The second half: places `candidates` among the recording's clips, and
  // when they changed rebuilds the clip list and reports and saves.
  Task<bool> applyClips(std::vector<ClipCandidate> candidates, IDs owned, Uuid sourceID,
                        std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID) const;

  // Replaces the run's enrichment of the recording (a transcribed one with
  // nothing else when it has none) by its changed copy, in one store.
  static void updateEnrichment(DezuzaFlow& runFlow, const Uuid& sourceID,
                               const std::function<void(DezuzaSourceEnrichment&)>& change);

 private:
  std::shared_ptr<DezuzaModel> lockModel() const;
  std::weak_ptr<DezuzaModel> model_;
};

}  // namespace dedava
