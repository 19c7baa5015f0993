// Reading one recording with the clip reader: the record chosen or cut
// fresh, then its pending sections read one by one off the main thread.
#include "clipfinding/clip_finder.h"

#include "clipfinding/clip_placing.h"
#include "clipfinding/reader_progress.h"
#include "clipreader/reader_digests.h"
#include "clipreader/reader_sections.h"
#include "clipreading/reading_loop.h"
#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "project/delivered_speech.h"
#include "project/production_audio_source.h"
#include "readings/record_store.h"
#include "remotellm/llm_reasoning_journal.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

using ReaderRecord = TranscriptReader::Record;

// The open project's recordings; empty when it is not open.
std::vector<SourceAsset> projectSources(const AppModel& appModel, const Uuid& projectID) {
  // Returns a copy, so background work can hold the list while the main thread goes on changing
  // the project.
  for (const Project& project : appModel.projects.get()) {
    if (project.id == projectID) return project.sourceAssets;
  }
  return {};
}

std::vector<ClipCandidate> currentClips(const std::vector<SourceAsset>& sources, const Uuid& sourceID) {
  const auto found =
      std::find_if(sources.begin(), sources.end(), [&](const SourceAsset& asset) { return asset.id == sourceID; });
  return found == sources.end() ? std::vector<ClipCandidate>{} : found->clips;
}

// The loudness of what the recording delivers over the range: a separate
// recorder's where one carries its speech.
LoudnessEnvelope deliveredLoudness(const SourceAsset& recording, const std::vector<SourceAsset>& sources,
                                   const TranscriptReader::SecondsRange& range, const TaskContext& task) {
  const auto byID = [&](const Uuid& id) {
    return std::find_if(sources.begin(), sources.end(), [&](const SourceAsset& asset) { return asset.id == id; });
  };
  const auto audio =
      ProductionAudioSource::resolve(recording, [&](const Uuid& id) -> std::optional<std::filesystem::path> {
        // An id that is not among the project's recordings resolves to no path.
        const auto found = byID(id);
        if (found == sources.end()) return std::nullopt;
        return found->url;
      });
  std::optional<DeliveredSpeech::Recorder> recorder;
  if (audio && audio->assetID) {
    // The recorder is set only if the resolved audio names a recording of this project. Otherwise
    // it stays empty and the loudness call gets just the recording's own file and duration.
    if (const auto found = byID(*audio->assetID); found != sources.end()) {
      recorder = DeliveredSpeech::Recorder{*audio, found->duration};
    }
  }
  return DeliveredSpeech::loudness(recording.url, recording.duration, recorder, range.lower, range.upper, 120, task);
}

// Runs `job` on the main thread and waits for it; what it throws is thrown
// here. A stop, or the main loop's end, before the job began throws
// CancelledError instead of blocking.
void onMainAndWait(MainExecutor& main, const std::stop_token& stop, const std::function<void()>& job) {
  std::exception_ptr error;
  // The job and the error slot are captured by reference, which relies on the call waiting for the
  // closure (the true argument). This differs from the ordering's hand-off, which may leave early
  // and so shares its state.
  main.runOnMainThread(
      [&] {
        try {
          job();
        } catch (...) {
          // Caught on the main thread and carried over, so the exception does not unwind through
          // the main loop.
          error = std::current_exception();
        }
      },
      true, stop);
  if (error) std::rethrow_exception(error);
}

}  // namespace

// Rebuilds the reader input from the open project and compares digests. It is repeated after waits
// because the main thread can change the transcript or the recording whenever a reading is
// suspended.
void DezuzaClipFinder::checkDigest(const ReaderInput& input, const Uuid& projectID) const {
  if (readerInput(input.asset.id, projectID).inputDigest != input.inputDigest) {
    throw ClippingError::sourceChanged(input.asset.displayName);
  }
}

// Chooses the record and then reads its pending sections. Without a stored record it cuts a new
// one; a stored record with a matching digest is continued; one that does not match is refused,
// unless retry is set, in which case a new record replaces it.
Task<ReaderRecord> DezuzaClipFinder::readRecording(ReaderInput input, std::optional<ReaderRecord> stored, bool retry,
                                                   std::shared_ptr<LlamaCompleting> client,
                                                   std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                                   std::filesystem::path packageURL) const {
  const auto model = lockModel();
  const TaskContext& context = co_await currentContext();
  Executor& background = model->appModel().backgroundExecutor();
  const TranscriptReader::Parameters& parameters = TranscriptReader::Parameters::production();

  auto askIdentity = [client](const TaskContext& task) { return client->servingIdentity(task); };
  const LLMServingIdentity identity = co_await runInBackground(background, std::move(askIdentity));
  context.checkCancellation();
  checkDigest(input, projectID);

  std::optional<ReaderRecord> record;
  // The digest covers both the input and the serving identity, so a record made from the same
  // transcript by another model does not match.
  if (stored && stored->generationDigest == TranscriptReader::generationDigest(input.inputDigest, identity)) {
    record = stored;
  } else if (stored && !retry) {
    throw ClippingError::outdatedReading(ClippingError::otherSetupText(input.asset.displayName, *stored, parameters));
  }
  if (!record) {
    runFlow->statusDetail.set("Preparing the transcript of " + input.asset.displayName + "\u2026");
    // The ids owned by the record being replaced are needed twice: to pick the preserved clips,
    // and to apply the new record over the old one's clips.
    const IDs storedOwned = stored ? stored->ownedClipIDs() : IDs{};
    const std::vector<ClipCandidate> preserved = DezuzaClipPlacing::preservedReaderClips(
        currentClips(projectSources(model->appModel(), projectID), input.asset.id), storedOwned, *runFlow);
    auto cut = [client, &input, &parameters, preserved](const TaskContext& task) {
      return TranscriptReader::sections(input.source, parameters, *client, preserved, task);
    };
    const std::vector<TranscriptReader::Section> sections = co_await runInBackground(background, std::move(cut));
    context.checkCancellation();
    checkDigest(input, projectID);
    record.emplace(input.asset.id, input.inputDigest, identity, parameters, sections, input.source);
    // Runs only when an old record is replaced, and before the new one is written. If it throws,
    // the old record on disk still lists the clips it owns. The checkpoint is saved here when
    // applyClips returns false.
    if (stored && !co_await applyClips(*record, input.source, storedOwned, false, runFlow, projectID)) {
      co_await saveCheckpoint(runFlow);
    }
    // Written before the first section is read, so an interrupted reading can be continued with
    // the same cut.
    TranscriptReader::RecordStore::save(*record, packageURL);
  }
  if (retry) {
    // Applies to a continued and a freshly cut record alike. It has to come before readSections,
    // which picks sections by their state.
    record->prepareRetry();
    checkDigest(input, projectID);
    TranscriptReader::RecordStore::save(*record, packageURL);
  }

  try {
    // Every request of the reading is journaled, and the reading is timed as the journal's stage.
    co_await DezuzaModel::timedStage(packageURL, LLMReasoningJournal::timelineStage(TranscriptReader::stage), [&] {
      return readSections(input, *record, client, runFlow, projectID, packageURL);
    });
  } catch (...) {
    // The activity is cleared on failure and on success, so no section is shown as being read once
    // the reading has ended.
    runFlow->readerActivity.set(std::nullopt);
    throw;
  }
  runFlow->readerActivity.set(std::nullopt);
  co_return std::move(*record);
}

// Reads the pending sections in sequence, each seeing the clips of those before it. The reference
// parameters belong to readRecording's frame, which awaits this task. record is changed on the
// main thread; background work gets copies or hands its changes back.
Task<void> DezuzaClipFinder::readSections(const ReaderInput& input, ReaderRecord& record,
                                          const std::shared_ptr<LlamaCompleting>& client,
                                          const std::shared_ptr<DezuzaFlow>& runFlow, const Uuid& projectID,
                                          const std::filesystem::path& packageURL) const {
  const auto model = lockModel();
  const TaskContext& context = co_await currentContext();
  Executor& background = model->appModel().backgroundExecutor();
  MainExecutor& main = model->mainExecutor();
  const TranscriptReader::Parameters& parameters = TranscriptReader::Parameters::production();
  const auto journal =
      LLMReasoningJournal::journalTrace(context.attemptTrace, packageURL, std::string(TranscriptReader::stage));
  const std::size_t count = record.sections.size();
  // Finds the next pending section at or after an index, or count if none is left. With sections 0
  // and 2 finished and 1 and 3 pending, the loop visits 1 and 3 and then ends at 4.
  const auto pendingFrom = [&](std::size_t from) {
    while (from < count && record.sections[from].state() != TranscriptReader::SectionRecord::State::pending) ++from;
    return from;
  };

  for (std::size_t i = pendingFrom(0); i < count; i = pendingFrom(i + 1)) {
    context.checkCancellation();
    checkDigest(input, projectID);
    DezuzaReaderActivity activity;
    // The recording is named only when the flow has two or more source reports.
    if (runFlow->sourceReports.get().size() >= 2) activity.sourceName = input.asset.displayName;
    // Shown counting from one: index 0 of 5 sections is section 1, and the label reads "section
    // 1/5".
    activity.section = static_cast<std::int64_t>(i) + 1;
    activity.sections = static_cast<std::int64_t>(count);
    activity.sourceID = input.asset.id;
    runFlow->readerActivity.set(activity);
    const std::string label = "section " + std::to_string(i + 1) + "/" + std::to_string(count);

    // Taken afresh for each section, since the previous one may have added clips and the user may
    // have edited others.
    const std::vector<SourceAsset> sources = projectSources(model->appModel(), projectID);
    const std::vector<TranscriptReader::Clip> committed = record.clips();
    const std::vector<ClipCandidate> preserved =
        DezuzaClipPlacing::preservedReaderClips(currentClips(sources, input.asset.id), record.ownedClipIDs(), *runFlow);
    // Called by the reader off the main thread after each request it recorded.
    const std::weak_ptr<DezuzaModel> weak = model;
    // Saves a section's progress in three steps: check and update the record on the main thread,
    // write the file on the reader's thread, then show the progress. A changed source throws at
    // the first step, before anything is written.
    TranscriptReader::CommitSection commit = [this, weak, &main, &input, &record, runFlow, projectID, packageURL, i,
                                              stop =
                                                  context.stopToken](const TranscriptReader::SectionRecord& section) {
      // The copy is taken on the main thread, so the file is written from a fixed state and the
      // disk work does not block the main thread.
      std::optional<ReaderRecord> snapshot;
      onMainAndWait(main, stop, [&] {
        const auto model = weak.lock();
        // With the model gone or the program ending, the commit ends as a stop and the record is
        // left untouched.
        if (!model || model->isProgramEnding()) throw CancelledError();
        checkDigest(input, projectID);
        record.sections[i] = section;
        snapshot = record;
      });
      TranscriptReader::RecordStore::commit(*snapshot, packageURL);
      onMainAndWait(main, stop, [&] {
        runFlow->readerActivity.set(DezuzaReaderProgress::followed(runFlow->readerActivity.get(), section));
      });
    };
    // The section is copied into the closure, because commit overwrites record.sections[i] while
    // the reading is still going on.
    auto readOne = [&input, &parameters, client, journal, label, committed, preserved, sources,
                    section = record.sections[i], commit = std::move(commit)](const TaskContext& task) {
      TaskContext journaled = task;
      journaled.attemptTrace = journal;
      TranscriptReader::MeasureLoudness loudness = [&](const TranscriptReader::SecondsRange& range) {
        return deliveredLoudness(input.asset, sources, range, journaled);
      };
      const TranscriptReader::ReadingContext reading{input.source, input.transcript, input.asset.id, committed,
                                                     preserved,    parameters,       *client,        label,
                                                     loudness,     journaled,        commit};
      return TranscriptReader::read(section, reading);
    };
    // The returned section replaces the state left by the last commit.
    record.sections[i] = co_await runInBackground(background, std::move(readOne));
    // A section that ends with a failure is logged and does not end the loop; the next pending
    // section is still read.
    if (const auto failure = record.sections[i].failure()) {
      CoreLog::error("Dezuza: " + input.asset.displayName + " " + label + " did not complete \u2014 " + *failure);
    }
    context.checkCancellation();
    checkDigest(input, projectID);
    // Applied after each section, so its clips reach the project before the whole recording is
    // read. No older record is being replaced here, so the list of formerly owned ids is empty.
    co_await applyClips(record, input.source, {}, false, runFlow, projectID);
  }
}

}  // namespace dedava::dezuza
