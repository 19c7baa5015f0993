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
#include "ordering/clip_ordering_record.h"
#include "session/model.h"
#include "speakers/speaker_curation.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace dedava::dezuza {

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
  ReaderInput readerInput(
      const Uuid& sourceID, const Uuid& projectID,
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

  // Strongest-first ordering of the model's clips (clip_finder_ordering.cpp).
  static constexpr std::string_view orderingOwedText = "strongest-first ordering is unfinished";
  static constexpr std::string_view orderingStatus = "Putting the strongest clips first\u2026";
  // A recording that must be transcribed again still holds model clips.
  bool orderingWaitsForTranscripts(const Uuid& projectID) const;
  // One input per model clip, recording after recording. Throws
  // ClippingError (projectUnavailable, transcriptUnavailable), the delivered
  // transcript's error, or OrderingError for a clip without a title.
  std::vector<ClipOrdering::Input> orderingInputs(const Uuid& projectID) const;
  // Whether an ordering run is still owed; an outdated order owes none.
  bool orderingOwed(const Uuid& projectID) const;
  // A complete record naming exactly the inputs' clips.
  static bool orderIsOutdated(const ClipOrdering::Record& record, const std::vector<ClipOrdering::Input>& inputs);
  // Brings the order of the run's project up to date: keeps a current or
  // outdated order, reuses one whose clips were only removed, else runs the
  // ordering under the lease (saving the record before it starts, after
  // every comparison and at the end) and re-sorts the clip list. A failure
  // fails the run (stage clipping) after a failure record; a cancellation
  // ends silently. Never throws.
  Task<void> orderMoments(std::shared_ptr<DezuzaFlow> runFlow) const;

  // The clipping worker (clipping_worker.cpp): once the run's analysis has
  // settled it reads the ready recordings one at a time in project order,
  // polling every half second while analysis is unsettled or the project is
  // still being analysed; then one final pass re-applies the stored readings
  // (marking changed inputs outdated), settles the recordings that can never
  // be read, rebuilds the clip list and orders the clips.
  static constexpr std::string_view nothingToClipText =
      "Analysis finished without producing anything to clip in this recording. Nothing was generated from it.";
  static constexpr std::string_view speakersFailedText =
      "Speaker identification failed for this recording, so nothing was generated from it.";
  static constexpr std::string_view unfinishedText =
      "Clipping stopped with this source unfinished and no reason recorded. Retry runs it again.";
  static constexpr std::chrono::milliseconds pollInterval{500};
  // A reading left unfinished while the worker itself goes on (the reading
  // was cancelled from elsewhere) is taken again after a pause that starts
  // at the poll interval and doubles up to this, never at once.
  static constexpr std::chrono::milliseconds longestRetryPause{30'000};
  // Cancels the model's running worker and starts one for the run in
  // clippingWorkerTask; the task holds the model weakly. Its timed stages
  // ("clipping.source", "clip-ordering") nest in `timing` (none: roots).
  static void startClippingWorker(DezuzaModel& model, const std::shared_ptr<DezuzaFlow>& runFlow,
                                  ReadingStep readingStep = {},
                                  std::shared_ptr<const ProcessingTimelineScope> timing = nullptr);
  // The final pass's verdict on each recording of the current project that
  // has no final state yet: refused (nothing to clip, or why its speakers
  // failed) or failed with no reason recorded (logged). Recordings without
  // an entry whose own analysis failed are left to it.
  void settleUnadvanceableSources(DezuzaModel& model, DezuzaFlow& runFlow) const;
  // Fills the session model's clip-finding seams; `model` is filled by the
  // maker once the model exists.
  static void fillNeighbours(DezuzaModel::Neighbours& neighbours, std::shared_ptr<std::weak_ptr<DezuzaModel>> model);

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
  static void refuseUnauthorizedReading(DezuzaModel& model, DezuzaFlow& runFlow, const Uuid& projectID,
                                        std::stop_token caller);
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

  // The worker's loop, over its own copy of the finder.
  static Task<void> clippingWorkerLoop(DezuzaClipFinder finder, std::shared_ptr<DezuzaFlow> runFlow);
  // The first recording of the project that is ready and not yet clipped.
  std::optional<Uuid> nextSource(DezuzaModel& model, const DezuzaFlow& runFlow) const;
  // Reads one recording and records how it ended; never throws. True when
  // the recording was left unfinished (still clipping) for a later cycle.
  Task<bool> clipSource(Uuid sourceID, std::shared_ptr<DezuzaFlow> runFlow) const;
  // False when the final pass must stop.
  Task<bool> rederiveFinishedSources(std::shared_ptr<DezuzaFlow> runFlow) const;
  static void recordSourceFailure(DezuzaModel& model, DezuzaFlow& runFlow, const Uuid& sourceID,
                                  const std::string& message);

  // Ordering: steps from the inputs to the saved order; throws what fails.
  Task<void> orderProject(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID, std::filesystem::path packageURL) const;
  // Runs the engine (or takes the one clip) and completes the record.
  Task<void> runOrdering(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID, std::filesystem::path packageURL,
                         std::vector<ClipOrdering::Input> inputs, std::string digest, ClipOrdering::Record& run,
                         std::int64_t generation) const;
  // Writes the record into the project and saves the package; a failed save
  // (the run has been failed) ends in CancelledError.
  Task<void> saveOrdering(ClipOrdering::Record record, std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID) const;
  // The engine's checkpoint callback: refused when the clips changed.
  Task<void> saveOrderingCheckpoint(ClipOrdering::Checkpoint checkpoint, std::shared_ptr<DezuzaFlow> runFlow,
                                    Uuid projectID) const;
  std::optional<ClipOrdering::Record> storedOrdering(const Uuid& projectID) const;

  // The open project with the identifier; valid until the projects change.
  static const Project* findProject(const AppModel& appModel, const Uuid& projectID);

  std::shared_ptr<DezuzaModel> lockModel() const;
  std::weak_ptr<DezuzaModel> model_;
  ReadingStep readingStep_;
};

}  // namespace dedava::dezuza
