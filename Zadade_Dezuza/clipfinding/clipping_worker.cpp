// The clipping worker of a session run: the recordings read one at a time
// once analysis has settled, then the final pass and the ordering.
#include "clipfinding/clip_finder.h"

#include "appmodel/error_description.h"
#include "clipfinding/reader_progress.h"
#include "foundation/core_log.h"
#include "readings/record_store.h"
#include "runtime/package_folder.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

using Identification = SourceAsset::SpeakerIdentificationState;
using AudioSelection = SourceAsset::AutomaticAudioSelectionState;
using Analysis = SourceAsset::AnalysisState;

// Says whether a source's speaker and audio choices will hold still while it is read. Not started
// counts as settled because the worker asks only once analysis as a whole has settled, so
// identification is not awaited. A failed identification is never ready here;
// settleUnadvanceableSources gives that source its closing state.
bool speakersSettled(const SourceAsset& asset) {
  switch (asset.speakerIdentificationState) {
    case Identification::notStarted: return true;
    case Identification::identified:
    case Identification::noSpeakersDetected:
    case Identification::skipped: return asset.automaticAudioSelectionState != AudioSelection::selecting;
    case Identification::identifying:
    case Identification::failed: return false;
  }
  return false;
}

}  // namespace

// Replaces a running worker: the old one is told to cancel but is not waited for, so it may still
// be unwinding when the new one starts. The new loop gets a weak reference to the model and does
// not keep it alive.
void DezuzaClipFinder::startClippingWorker(DezuzaModel& model, const std::shared_ptr<DezuzaFlow>& runFlow,
                                           ReadingStep readingStep,
                                           std::shared_ptr<const ProcessingTimelineScope> timing) {
  if (model.clippingWorkerTask) model.clippingWorkerTask->cancel();
  // Only the timing scope is the caller's: the worker is stopped on its own.
  TaskContext worker;
  worker.timingScope = std::move(timing);
  model.clippingWorkerTask = spawn(
      model.mainExecutor(),
      clippingWorkerLoop(DezuzaClipFinder(model.weak_from_this(), std::move(readingStep)), runFlow), std::move(worker));
}

// The shared slot is dereferenced on each call, not here, so the stored functions use whichever
// model it refers to by then.
void DezuzaClipFinder::fillNeighbours(DezuzaModel::Neighbours& neighbours,
                                      std::shared_ptr<std::weak_ptr<DezuzaModel>> model) {
  neighbours.startClippingWorker = [](DezuzaModel& owner, const std::shared_ptr<DezuzaFlow>& runFlow,
                                      std::shared_ptr<const ProcessingTimelineScope> timing) {
    startClippingWorker(owner, runFlow, {}, std::move(timing));
  };
  neighbours.orderingOwed = [model](const Uuid& projectID) { return DezuzaClipFinder(*model).orderingOwed(projectID); };
  neighbours.readerInputDigest = [model](const Uuid& sourceID, const Uuid& projectID) {
    return DezuzaClipFinder(*model).readerInput(sourceID, projectID).inputDigest;
  };
}

// Each round does one thing: wait, read one source, or run the final pass and end. Cancellation is
// checked at the top of every round, so the branches below can simply continue.
Task<void> DezuzaClipFinder::clippingWorkerLoop(DezuzaClipFinder finder, std::shared_ptr<DezuzaFlow> runFlow) {
  const TaskContext& context = co_await currentContext();
  std::chrono::milliseconds retryPause{0};  // after a reading left unfinished; none after one that ended
  while (true) {
    if (context.isCancelled()) co_return;
    std::optional<Uuid> next;
    bool wait = false;
    {
      // The strong reference lives only in this block. Held across the sleeps and readings below,
      // it would keep a closed model alive.
      const auto model = finder.model_.lock();
      if (!model || model->isProgramEnding()) co_return;
      if (!model->analysisSettled) {
        wait = true;
      } else if (!(next = finder.nextSource(*model, *runFlow))) {
        const auto projectID = runFlow->projectID.get();
        wait = projectID && model->appModel().analyzingProjectIDs.get().contains(*projectID);
        if (!wait) model->clippingWorkerFinishes += 1;
      }
    }
    if (wait) {
      co_await sleepFor(pollInterval);
      continue;
    }
    if (next) {
      // True means the source is still at clipping, so nextSource would offer it again at once;
      // the pause stops that from becoming a busy loop.
      if (!co_await finder.clipSource(*next, runFlow)) {
        retryPause = std::chrono::milliseconds{0};
      } else if (!context.isCancelled()) {
        // The first pause is pollInterval, since zero doubled is clamped up to it. Further
        // unfinished readings in a row give two and then four times that, up to longestRetryPause.
        // A reading that ends resets the pause to zero.
        retryPause = std::clamp(retryPause * 2, std::chrono::milliseconds(pollInterval), longestRetryPause);
        CoreLog::info("Dezuza: source " + next->text() + " clipping was left unfinished; trying again in " +
                      std::to_string(retryPause.count()) + " ms");
        co_await sleepFor(retryPause);
      }
      continue;
    }
    // The final pass.
    if (!co_await finder.rederiveFinishedSources(runFlow)) co_return;
    {
      const auto model = finder.model_.lock();
      if (!model) co_return;
      // Comes before showing and ordering, so that both work from sources that have been given
      // their closing states.
      finder.settleUnadvanceableSources(*model, *runFlow);
      showProject(*model, *runFlow);
    }
    co_await finder.orderMoments(runFlow);
    co_return;
  }
}

// Takes the first ready source in project order that has no enrichment entry or a state that is
// not terminal. A source that a cancelled worker left at clipping is therefore picked up again.
std::optional<Uuid> DezuzaClipFinder::nextSource(DezuzaModel& model, const DezuzaFlow& runFlow) const {
  const Project* project = model.currentProject();
  if (!project) return std::nullopt;
  const auto& enrichment = runFlow.enrichment.get();
  for (const SourceAsset& asset : project->sourceAssets) {
    if (asset.analysisState != Analysis::transcribed || !speakersSettled(asset)) continue;
    const auto entry = enrichment.find(asset.id);
    if (entry == enrichment.end() || !entry->second.state.isTerminal()) return asset.id;
  }
  return std::nullopt;
}

// Reads one source and records the outcome in its enrichment. The result is true when the state is
// still clipping afterwards, which tells the loop to pause and try again; it is false once another
// state was recorded or the model has gone.
Task<bool> DezuzaClipFinder::clipSource(Uuid sourceID, std::shared_ptr<DezuzaFlow> runFlow) const {
  const TaskContext& context = co_await currentContext();
  if (const auto model = model_.lock()) {
    updateEnrichment(*runFlow, sourceID,
                     [](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::clipping(); });
    model->refreshSourceReports(*runFlow);
  } else {
    co_return false;
  }
  // Looks the entry up afresh at each call, because the state is changed between here and the
  // returns.
  const auto leftClipping = [&] {
    const auto& enrichment = runFlow->enrichment.get();
    const auto entry = enrichment.find(sourceID);
    return entry != enrichment.end() && entry->second.state.kind == DezuzaEnrichmentState::Kind::clipping;
  };
  std::optional<TranscriptReader::Record> record;
  std::exception_ptr failure;
  try {
    record = co_await readSource(sourceID, runFlow);
  } catch (...) {
    // The exception is kept until the model has been locked again. If the model is gone by then,
    // there is nowhere to report it and it is dropped.
    failure = std::current_exception();
  }
  const auto model = model_.lock();
  if (!model) co_return false;
  if (record) {
    // Stored for incomplete records too, so the summary and details of a partial reading are there
    // beside its failure message.
    updateEnrichment(*runFlow, sourceID, [&](DezuzaSourceEnrichment& e) {
      e.reading = record->summary();
      e.proposalDetails = record->proposalDetails();
      const auto notices = record->checkNotices();
      e.proposalDetails.insert(e.proposalDetails.end(), notices.begin(), notices.end());
    });
    if (record->isComplete()) {
      updateEnrichment(*runFlow, sourceID,
                       [](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::complete(); });
      model->refreshSourceReports(*runFlow);
    } else if (!model->isProgramEnding()) {
      recordSourceFailure(*model, *runFlow, sourceID, DezuzaReaderProgress::sectionFailureMessage(*record));
    }
    co_return leftClipping();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledError&) {
    // Left at clipping for the next worker.
  } catch (const DedavaPackageMissingError&) {
    // A missing package concerns the whole session, so the flow is failed rather than this one
    // source.
    model->fail(*runFlow, DezuzaFailure::Stage::sessionGone, DezuzaModel::sessionFolderWentMessage, context.stopToken);
  } catch (const ClippingError& error) {
    // Recorded even after cancellation, unlike the other errors, and as outdated rather than
    // failed.
    if (error.kind() == ClippingError::Kind::outdatedReading) {
      updateEnrichment(*runFlow, sourceID, [&](DezuzaSourceEnrichment& e) {
        e.state = DezuzaEnrichmentState::outdated(error.description());
      });
      model->refreshSourceReports(*runFlow);
    } else if (!context.isCancelled() && !model->isProgramEnding()) {
      recordSourceFailure(*model, *runFlow, sourceID, error.description());
    }
  } catch (...) {
    // An error that surfaces during cancellation or shutdown is not held against the source, which
    // stays at clipping for a later worker.
    if (!context.isCancelled() && !model->isProgramEnding()) {
      recordSourceFailure(*model, *runFlow, sourceID, errorDescription(failure));
    }
  }
  co_return leftClipping();
}

// Goes over the sources with a terminal state and applies their stored records again without a new
// reading. False tells the worker to stop: the model has gone, the run was replaced or cancelled,
// or applying clips threw. Having no open project to work on counts as true.
Task<bool> DezuzaClipFinder::rederiveFinishedSources(std::shared_ptr<DezuzaFlow> runFlow) const {
  const TaskContext& context = co_await currentContext();
  const auto projectID = runFlow->projectID.get();
  const auto packageURL = runFlow->packageURL.get();
  std::vector<SourceAsset> sources;
  {
    const auto model = model_.lock();
    if (!model || !projectID || !packageURL) co_return true;
    const Project* open = findProject(model->appModel(), *projectID);
    if (!open) co_return true;
    // Copied because the loop below suspends, and the project's own list may change meanwhile.
    sources = open->sourceAssets;
  }
  for (const SourceAsset& asset : sources) {
    const auto& enrichment = runFlow->enrichment.get();
    const auto entry = enrichment.find(asset.id);
    if (entry == enrichment.end() || !entry->second.state.isTerminal()) continue;
    const bool wasComplete = entry->second.state.kind == DezuzaEnrichmentState::Kind::complete;
    {
      // Repeated for each source, since another run may have taken over during the last
      // suspension.
      const auto model = model_.lock();
      if (!model || model->flow.get() != runFlow || context.isCancelled()) co_return false;
    }
    std::optional<ReaderInput> input;
    std::optional<TranscriptReader::Record> record;
    try {
      input = readerInput(asset.id, *projectID);
      const auto loaded = TranscriptReader::RecordStore::load(*packageURL, asset.id);
      // Copied out because `loaded` ends with this try block.
      if (const TranscriptReader::Record* current = loaded.currentRecord()) record = *current;
    } catch (const std::exception&) {
      // A source whose input or record cannot be had keeps its present state, and the pass goes
      // on.
      continue;
    }
    if (!record) continue;
    // Equal digests mean the record was made from the input the recording gives now, so its clips
    // still apply. Otherwise a complete source becomes outdated, while one that ended in another
    // state keeps it.
    if (record->inputDigest == input->inputDigest) {
      bool applied = true;
      try {
        co_await applyClips(*record, input->source, {}, true, runFlow, *projectID);
      } catch (...) {
        applied = false;
      }
      if (!applied) co_return false;
    } else if (wasComplete) {
      const std::string reason = ClippingError::outdatedReadingText(input->asset.displayName, *record,
                                                                    TranscriptReader::Parameters::production());
      updateEnrichment(*runFlow, asset.id,
                       [&](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::outdated(reason); });
      if (const auto model = model_.lock()) model->refreshSourceReports(*runFlow);
    }
  }
  co_return true;
}

// Gives a closing state to sources that the worker could not bring to an end. Those that could
// have been read are recorded as failed with the unfinished text, the others as refused with a
// reason.
void DezuzaClipFinder::settleUnadvanceableSources(DezuzaModel& model, DezuzaFlow& runFlow) const {
  const Project* project = model.currentProject();
  if (!project) return;
  const std::vector<SourceAsset> sources = project->sourceAssets;
  for (const SourceAsset& asset : sources) {
    const auto& enrichment = runFlow.enrichment.get();
    const auto entry = enrichment.find(asset.id);
    if (entry != enrichment.end() && entry->second.state.isTerminal()) continue;
    // Skipped only while there is no entry. A source with such an analysis state and an unfinished
    // entry goes on and is refused below.
    if (entry == enrichment.end() &&
        (asset.analysisState == Analysis::failed || asset.analysisState == Analysis::unreadable ||
         asset.analysisState == Analysis::noSpeech)) {
      continue;
    }
    std::optional<std::string> refusal;
    bool unfinished = false;
    if (asset.analysisState != Analysis::transcribed) {
      refusal = std::string(nothingToClipText);
    } else {
      switch (asset.speakerIdentificationState) {
        case Identification::notStarted:
          // Mirrors speakersSettled: once analysis has settled, this source was open to reading,
          // so a missing end is a failure and not a refusal.
          if (model.analysisSettled) {
            unfinished = true;
          } else {
            refusal = std::string(nothingToClipText);
          }
          break;
        case Identification::identifying: refusal = std::string(nothingToClipText); break;
        // Prefers the asset's own message and falls back to the fixed text when it has none.
        case Identification::failed: refusal = asset.failureMessage.value_or(std::string(speakersFailedText)); break;
        case Identification::identified:
        case Identification::noSpeakersDetected:
        case Identification::skipped:
          if (asset.automaticAudioSelectionState == AudioSelection::selecting) {
            refusal = std::string(nothingToClipText);
          } else {
            unfinished = true;
          }
          break;
      }
    }
    if (unfinished) {
      recordSourceFailure(model, runFlow, asset.id, std::string(unfinishedText));
    } else if (refusal) {
      updateEnrichment(runFlow, asset.id,
                       [&](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::refused(*refusal); });
    }
  }
}

// The state is set before the reports are refreshed, so that they show the failure.
void DezuzaClipFinder::recordSourceFailure(DezuzaModel& model, DezuzaFlow& runFlow, const Uuid& sourceID,
                                           const std::string& message) {
  updateEnrichment(runFlow, sourceID,
                   [&](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::failed(message); });
  CoreLog::error("Dezuza: source " + sourceID.text() + " clipping failed: " + message);
  model.refreshSourceReports(runFlow);
}

}  // namespace dedava::dezuza
