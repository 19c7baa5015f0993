// The session model's clip work for one recording: the reader's input of a
// recording (with the digest that tells whether a stored reading still
// fits), the checkpoint save that turns a failed package save into a
// clipping error, applying a reading's accepted clips to the project and
// the session's clip list, the choice of what a recording needs (reuse the
// stored reading, refuse, retire an old-format one, or read) and the reading
// itself. Holds the session model weakly; everything but the reader's own
// work runs on the main executor.
#pragma once

#include "clipfinding/clipping_error.h"
#include "clipreader/transcript_reader_text.h"
#include "session/model.h"
#include "speakers/speaker_curation.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace dedava {

class DezuzaClipFinder {
 public:
  // Everything the reader needs of one recording, built fresh each time. Two
  // inputs describe the same material exactly when their digests are equal.
  struct ReaderInput {
    SourceAsset asset;      // as the project holds it now
    Transcript transcript;  // the delivered transcript
    TranscriptReader::Source source;
    std::string inputDigest;
  };
  using IDs = std::unordered_set<Uuid>;
  // Reads the recording with the leased client, continuing `stored` or
  // from a fresh record, and returns the record as it stands at the end.
  using ReadingStep = std::function<Task<TranscriptReader::Record>(
      ReaderInput input, std::optional<TranscriptReader::Record> stored, bool retry,
      std::shared_ptr<LlamaCompleting> client, std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
      std::filesystem::path packageURL)>;

  // What a reading owes when it cannot run in a package of another AI setup.
  static constexpr std::string_view readingOwedText = "clip reading is unfinished";
  // The timeline stage of one recording's reading.
  static constexpr std::string_view sourceStage = "clipping.source";

  // The finder must outlive the tasks it starts. Without a reading step it
  // reads with readRecording.
  explicit DezuzaClipFinder(std::weak_ptr<DezuzaModel> model, ReadingStep readingStep = {})
      : model_(std::move(model)), readingStep_(std::move(readingStep)) {}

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

  // The reading of one recording, stored or new. Uses up the recording's
  // retry request whatever happens next. A stored reading of the same input
  // is applied again and returned when complete, cancelled (without a retry)
  // or finished; otherwise, and without a usable stored reading, the
  // recording is read under the model lease as the timed stage
  // "clipping.source". An old-format reading is retired on a retry when its
  // automatic clips are all the reader's or protected. A reading that needs
  // the model in a package whose generated work is not authorized fails the
  // run (stage libraryOpen) and writes nothing; then CancelledError.
  Task<TranscriptReader::Record> readSource(Uuid sourceID, std::shared_ptr<DezuzaFlow> runFlow) const;

  // Reads one recording with the leased client (clip_finder_reading.cpp):
  // continues `stored` when it was made from this input under this serving
  // identity; else, on a retry, starts a fresh record (retiring the stored
  // reading's unedited clips), and without one refuses the outdated
  // reading. A fresh record is saved before the first request and the
  // record is committed after every request; the accepted clips are applied
  // after every section. The reader runs off the main thread with the
  // task's stop token, each request journaled under the stage "clipping";
  // the commits do their main-thread steps (the quit flag, the digest
  // check, the record, the reading activity) there. Throws
  // ClippingError::sourceChanged when the input changes meanwhile.
  Task<TranscriptReader::Record> readRecording(ReaderInput input, std::optional<TranscriptReader::Record> stored,
                                               bool retry, std::shared_ptr<LlamaCompleting> client,
                                               std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                               std::filesystem::path packageURL) const;

  // Marks the complete readings whose input has changed since as outdated.
  void reportOutdatedReadings(DezuzaFlow& runFlow) const;

  // Speaker edits of the open session (clip_finder_speakers.cpp): allowed
  // once the current run is complete or failed, has a package and may
  // receive generated work. An edit changes the project in memory, then
  // saves the package; a saved edit marks the readings it made outdated, a
  // failed save puts the speakers and people back and adds a problem note.
  // An edit that changes nothing saves nothing.
  static constexpr std::string_view speakerSaveFailedNote =
      "The speaker change couldn't be saved, so nothing changed: ";
  bool canEditSpeakers() const;
  Task<void> renameSpeaker(std::string speakerID, std::string name) const;
  Task<void> mergeSpeaker(std::string speakerID, std::string targetID) const;
  Task<void> separateSpeaker(std::string speakerID) const;

  // Replaces the run's enrichment of the recording (a transcribed one with
  // nothing else when it has none) by its changed copy, in one store.
  static void updateEnrichment(DezuzaFlow& runFlow, const Uuid& sourceID,
                               const std::function<void(DezuzaSourceEnrichment&)>& change);

 private:
  struct Placed {
    bool found = false;    // the recording is in the open project
    bool changed = false;  // its clips changed
  };
  // Places the candidates among the recording's clips in the project.
  Placed placeClips(DezuzaModel& model, const std::vector<ClipCandidate>& candidates, const IDs& owned,
                    const Uuid& sourceID, const DezuzaFlow& runFlow, const Uuid& projectID) const;
  // The session's clip list from the current project, and the reports.
  static void showProject(DezuzaModel& model, DezuzaFlow& runFlow);
  // Takes the reader's older clips off the recording, saves, and deletes
  // the old-format record.
  Task<void> retireOlderClips(ReaderInput input, std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                              std::filesystem::path packageURL) const;
  // Fails the run (stage libraryOpen) and throws CancelledError when its
  // package must not receive generated work.
  static void refuseUnauthorizedReading(DezuzaModel& model, DezuzaFlow& runFlow, const Uuid& projectID);
  Task<TranscriptReader::Record> read(ReaderInput input, std::optional<TranscriptReader::Record> stored, bool retry,
                                      std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                      std::filesystem::path packageURL) const;

  // Throws sourceChanged when the recording's input is no longer `input`'s.
  void checkDigest(const ReaderInput& input, const Uuid& projectID) const;
  // The reading loop over the record's pending sections.
  Task<void> readSections(const ReaderInput& input, TranscriptReader::Record& record,
                          const std::shared_ptr<LlamaCompleting>& client, const std::shared_ptr<DezuzaFlow>& runFlow,
                          const Uuid& projectID, const std::filesystem::path& packageURL) const;

  Task<void> applySpeakerEdit(std::function<bool(SpeakerRoster)> change) const;

  std::shared_ptr<DezuzaModel> lockModel() const;
  std::weak_ptr<DezuzaModel> model_;
  ReadingStep readingStep_;
};

}  // namespace dedava
