/*
 * Brings one recording's reading up to date and turns its record into clips in the project.
 * readSource builds the input and its digest, loads the stored record and picks a path: apply it
 * again, refuse with an error, retire an older format, or go on to read, which runs the reading
 * step with a model client. Clips pass through two applyClips overloads: the first decides which
 * candidates are held back, the second places the rest, rebuilds the session's list and saves the
 * package. The run's flow object is the state these steps share: enrichment, replacement map,
 * retry requests and clip list.
 */
#include "clipfinding/clip_finder.h"

#include "clipfinding/clip_placing.h"
#include "clipreader/reader_digests.h"
#include "foundation/cancellation.h"
#include "project/delivered_speech.h"
#include "project/production_audio_source.h"
#include "readings/record_store.h"
#include "readings/repeated_moments.h"
#include "session/moment_join.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

DezuzaClipFinder::IDs idsOf(const std::vector<ClipCandidate>& clips) {
  DezuzaClipFinder::IDs ids;
  for (const ClipCandidate& clip : clips) ids.insert(clip.id);
  return ids;
}

// Keeps the order of the clips that remain; identifiers that match no clip have no effect.
std::vector<ClipCandidate> without(const std::vector<ClipCandidate>& clips, const DezuzaClipFinder::IDs& ids) {
  std::vector<ClipCandidate> kept;
  std::copy_if(clips.begin(), clips.end(), std::back_inserter(kept),
               [&](const ClipCandidate& clip) { return !ids.contains(clip.id); });
  return kept;
}

}  // namespace

const Project* DezuzaClipFinder::findProject(const AppModel& appModel, const Uuid& projectID) {
  const auto& projects = appModel.projects.get();
  const auto found =
      std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == projectID; });
  return found == projects.end() ? nullptr : &*found;
}

// The returned pointer keeps the model alive while the caller is suspended at a co_await, so
// callers hold it in a local instead of locking again after each step.
std::shared_ptr<DezuzaModel> DezuzaClipFinder::lockModel() const {
  auto model = model_.lock();
  if (!model) throw ClippingError::projectUnavailable();
  return model;
}

DezuzaClipFinder::ReaderInput DezuzaClipFinder::readerInput(const Uuid& sourceID, const Uuid& projectID,
                                                            const TranscriptReader::Parameters& parameters) const {
  const auto model = lockModel();
  AppModel& appModel = model->appModel();
  const Project* project = findProject(appModel, projectID);
  if (!project) throw ClippingError::projectUnavailable();
  const auto asset = std::find_if(project->sourceAssets.begin(), project->sourceAssets.end(),
                                  [&](const SourceAsset& candidate) { return candidate.id == sourceID; });
  // A recording that is missing and one that is not transcribed yet end in the same error.
  if (asset == project->sourceAssets.end() || asset->analysisState != SourceAsset::AnalysisState::transcribed) {
    throw ClippingError::sourceUnavailable();
  }
  // Copies first: loading the transcript may change the project list.
  SourceAsset recording = *asset;
  // The names must be taken before the transcript is loaded, because `project` points into the
  // list that loading may change.
  const TranscriptReader::SpeakerNames names = TranscriptReader::speakerNames(*project, sourceID);
  std::optional<Transcript> transcript = appModel.deliveredTranscript(recording, projectID);
  if (!transcript) throw ClippingError::transcriptUnavailable(recording.displayName);
  TranscriptReader::Source source(*transcript, names, recording.duration, parameters);
  // Rows without words mean the transcript has text but no word timings. A transcript with neither
  // passes and gives an empty source.
  if (source.words.empty() && !source.rows.empty()) throw ClippingError::wordTimingsUnavailable(recording.displayName);
  // Nothing from the recording's clip list goes into the digest, so placing or removing clips does
  // not make a stored reading outdated.
  std::string digest = TranscriptReader::inputDigest(source, recording.id, recording.contentHash,
                                                     transcript->transcriptionGenerationDigest(), parameters);
  return ReaderInput{std::move(recording), std::move(*transcript), std::move(source), std::move(digest)};
}

Task<void> DezuzaClipFinder::saveCheckpoint(std::shared_ptr<DezuzaFlow> runFlow) const {
  const auto model = lockModel();
  if (co_await model->persistManifestCheckpoint(runFlow)) co_return;
  const auto& failure = runFlow->failure.get();
  throw ClippingError::manifestCheckpointFailed(failure ? failure->message : "the project could not be saved");
}

// Works on a copy of the whole map and stores it back, so a reference into the earlier map must
// not be used after this call. The entry is created even when `change` leaves it alone.
void DezuzaClipFinder::updateEnrichment(DezuzaFlow& runFlow, const Uuid& sourceID,
                                        const std::function<void(DezuzaSourceEnrichment&)>& change) {
  auto enrichment = runFlow.enrichment.get();
  auto [entry, inserted] = enrichment.try_emplace(sourceID);
  change(entry->second);
  runFlow.enrichment.set(std::move(enrichment));
}

// Sorts the candidates into groups and passes on all but those held back. Example with
// keepingPublished: A is open in the editor, B is covered by production audio, C repeats A, D is
// already shown and E is new. A is preserved, fresh is B to E, uncovered is C to E, published is D
// and automatic is C and E. C is withheld as a repeat of A, so A, D and E go on to be placed.
Task<bool> DezuzaClipFinder::applyClips(TranscriptReader::Record record, TranscriptReader::Source source, IDs retiring,
                                        bool keepingPublished, std::shared_ptr<DezuzaFlow> runFlow,
                                        Uuid projectID) const {
  const auto model = lockModel();
  DezuzaFlow& flow = *runFlow;
  // The retiring clips count as the reader's own too, although the new record does not name them.
  IDs owned = record.ownedClipIDs();
  owned.insert(retiring.begin(), retiring.end());

  // Boundary moves; an entry already present stays.
  for (const auto& section : record.sections) {
    for (const TranscriptReader::Edge edge : {TranscriptReader::Edge::opening, TranscriptReader::Edge::ending}) {
      for (const auto& [from, to] : section.replacements(edge)) flow.momentReplacements.emplace(from, to);
    }
  }

  std::vector<SourceAsset> sources;
  // Copied, since the project pointer must not be kept. With no open project both `sources` and
  // `current` stay empty, and the placing at the end then reports no change.
  if (const Project* project = findProject(model->appModel(), projectID)) sources = project->sourceAssets;
  std::vector<ClipCandidate> current;
  const auto recording = std::find_if(sources.begin(), sources.end(),
                                      [&](const SourceAsset& asset) { return asset.id == record.sourceAssetID; });
  if (recording != sources.end()) current = recording->clips;

  // What the reading must keep, with the candidates the user exported or has open.
  const std::vector<ClipCandidate> candidates = record.candidates();
  std::vector<ClipCandidate> preserved = DezuzaClipPlacing::preservedReaderClips(current, owned, flow);
  IDs preservedIDs = idsOf(preserved);
  const auto& editor = model->activeMomentEditor.get();
  const IDs pinned =
      DezuzaClipPlacing::pinnedClipIDs(flow, editor ? std::optional<Uuid>(editor->momentID()) : std::nullopt);
  // The insert result keeps a pinned candidate that is already preserved from being listed twice.
  for (const ClipCandidate& candidate : candidates) {
    if (pinned.contains(candidate.id) && preservedIDs.insert(candidate.id).second) preserved.push_back(candidate);
  }
  // Both checks for holding back see only clips from this list, which is why a preserved or pinned
  // clip cannot be dropped by them.
  const std::vector<ClipCandidate> fresh = without(candidates, preservedIDs);

  // Held back: what a video's production audio covers, and repeats.
  const auto covered = ProductionAudioCoverage::covered(fresh, record.sourceAssetID, sources);
  IDs heldBack;
  for (const auto& entry : covered) heldBack.insert(entry.clipID);
  const std::vector<ClipCandidate> uncovered = without(fresh, heldBack);
  const IDs shown = idsOf(current);
  std::vector<ClipCandidate> published;
  if (keepingPublished) {
    std::copy_if(uncovered.begin(), uncovered.end(), std::back_inserter(published),
                 [&](const ClipCandidate& clip) { return shown.contains(clip.id); });
  }
  // Published clips are not judged as repeats themselves, but they join the retained ones that new
  // candidates are compared with.
  const std::vector<ClipCandidate> automatic = without(uncovered, idsOf(published));
  std::vector<ClipCandidate> retained = preserved;
  retained.insert(retained.end(), published.begin(), published.end());
  const auto withheld = RepeatedMoments::withheld(automatic, retained, shown, source.words);
  for (const auto& repeat : withheld) {
    heldBack.insert(repeat.clipID);
    // Overwrites an existing entry, unlike the boundary moves above: a clip withheld now must lead
    // to the clip that was kept instead of it.
    flow.momentReplacements[repeat.clipID] = repeat.keptID;
  }

  std::vector<ClipCandidate> listed = preserved;
  listed.insert(listed.end(), fresh.begin(), fresh.end());
  std::vector<std::string> details = ProductionAudioCoverage::details(covered, fresh, sources);
  for (std::string& line : RepeatedMoments::details(withheld, record, listed, preservedIDs)) {
    details.push_back(std::move(line));
  }
  // Stored before the clips are placed and even when the list is empty, so lines from an earlier
  // pass disappear although the clips may not change.
  updateEnrichment(flow, record.sourceAssetID,
                   [&](DezuzaSourceEnrichment& enrichment) { enrichment.repeatDetails = std::move(details); });

  co_return co_await applyClips(without(candidates, heldBack), std::move(owned), record.sourceAssetID, runFlow,
                                projectID);
}

// `found` and `changed` differ when the recording is open but its clips already match the result.
// The callback's return value tells mutateProject whether the project was changed.
DezuzaClipFinder::Placed DezuzaClipFinder::placeClips(DezuzaModel& model, const std::vector<ClipCandidate>& candidates,
                                                      const IDs& owned, const Uuid& sourceID, const DezuzaFlow& runFlow,
                                                      const Uuid& projectID) const {
  const IDs protectedIDs = DezuzaClipPlacing::protectedClipIDs(runFlow);
  Placed placed;
  placed.changed = model.appModel().mutateProject(projectID, [&](Project& project) {
    for (SourceAsset& asset : project.sourceAssets) {
      if (asset.id != sourceID) continue;
      placed.found = true;
      auto clips = DezuzaClipPlacing::placing(candidates, asset.clips, owned, protectedIDs, runFlow.momentReplacements);
      // An equal list is not written back. Applying the same reading twice therefore gives
      // `changed` false the second time, and applyClips skips the rebuild and the save.
      if (clips == asset.clips) return false;
      asset.clips = std::move(clips);
      return true;
    }
    return false;
  });
  return placed;
}

void DezuzaClipFinder::showProject(DezuzaModel& model, DezuzaFlow& runFlow) {
  if (const Project* project = model.currentProject()) {
    // The list is set from the whole project first and the curation applied after it; the other
    // way round, clips the user removed would show again.
    runFlow.moments.set(DezuzaMomentJoin::moments(*project));
    DezuzaModel::applyCuration(runFlow);
  }
  model.refreshSourceReports(runFlow);
}

Task<bool> DezuzaClipFinder::applyClips(std::vector<ClipCandidate> candidates, IDs owned, Uuid sourceID,
                                        std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID) const {
  const auto model = lockModel();
  if (!placeClips(*model, candidates, owned, sourceID, *runFlow, projectID).changed) co_return false;
  showProject(*model, *runFlow);
  // The project and the list are already updated here, so a failed save surfaces as an exception
  // and not as a false result.
  co_await saveCheckpoint(runFlow);
  co_return true;
}

Task<TranscriptReader::Record> DezuzaClipFinder::readSource(Uuid sourceID, std::shared_ptr<DezuzaFlow> runFlow) const {
  const TaskContext& context = co_await currentContext();
  const auto projectID = runFlow->projectID.get();
  const auto packageURL = runFlow->packageURL.get();
  if (!projectID || !packageURL) throw ClippingError::projectUnavailable();
  // Built before the retry request is touched, so an error thrown here leaves the request in place
  // for a later call.
  ReaderInput input = readerInput(sourceID, *projectID);

  // The retry request is used up here, whatever happens next.
  auto requested = runFlow->retryRequestedSources.get();
  const bool retry = requested.erase(sourceID) > 0;
  if (retry) runFlow->retryRequestedSources.set(std::move(requested));

  const TranscriptReader::RecordStore::Loaded loaded = TranscriptReader::RecordStore::load(*packageURL, sourceID);
  if (loaded.isAbsent())
    co_return co_await read(std::move(input), std::nullopt, retry, runFlow, *projectID, *packageURL);

  if (loaded.staleVersion()) {
    // The older automatic clips must be the reader's own (or protected) to be retired safely.
    const IDs protectedIDs = DezuzaClipPlacing::protectedClipIDs(*runFlow);
    // One model-made clip that neither carries the reader's prefix nor is protected stops the
    // retirement, even on a retry, because its owner can't be told.
    for (const ClipCandidate& clip : input.asset.clips) {
      if (clip.provenance != ClipCandidate::Provenance::llm) continue;
      if (!clip.reason.starts_with(TranscriptReader::Clip::reasonPrefix) && !protectedIDs.contains(clip.id)) {
        throw ClippingError::unknownOlderClipOwnership(input.asset.displayName);
      }
    }
    if (!retry) throw ClippingError::staleRecord(input.asset.displayName);
    // read checks this again, but here it must come first: the retirement below already takes
    // clips off the project and deletes a record.
    refuseUnauthorizedReading(*lockModel(), *runFlow, *projectID, context.stopToken);
    // Passes a copy, as the reading below still needs the input. It stays valid after the
    // retirement because its digest does not depend on the clips.
    co_await retireOlderClips(input, runFlow, *projectID, *packageURL);
    co_return co_await read(std::move(input), std::nullopt, retry, runFlow, *projectID, *packageURL);
  }

  TranscriptReader::Record stored = *loaded.currentRecord();
  // The stored record goes along on a retry, so the reading can still deal with the clips that
  // record owns.
  if (stored.inputDigest != input.inputDigest) {
    if (!retry) {
      throw ClippingError::outdatedReading(ClippingError::outdatedReadingText(
          input.asset.displayName, stored, TranscriptReader::Parameters::production()));
    }
    co_return co_await read(std::move(input), std::move(stored), retry, runFlow, *projectID, *packageURL);
  }

  // The same input: the stored reading stands; apply it again.
  co_await applyClips(stored, input.source, {}, true, runFlow, *projectID);
  // applyClips rebuilds the list only when clips changed. This call makes the session show the
  // project when the stored reading changed nothing.
  if (const auto model = model_.lock()) showProject(*model, *runFlow);
  if (stored.isComplete()) co_return stored;
  // Without a retry, a reading is continued only if it was not cancelled and still has sections
  // pending. A cancelled one is returned as it stands, so that it does not restart by itself.
  if (retry || (!stored.isCancelled && !stored.pendingSections().empty())) {
    co_return co_await read(std::move(input), std::move(stored), retry, runFlow, *projectID, *packageURL);
  }
  co_return stored;
}

Task<void> DezuzaClipFinder::retireOlderClips(ReaderInput input, std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                              std::filesystem::path packageURL) const {
  const auto model = lockModel();
  IDs owned;
  for (const ClipCandidate& clip : input.asset.clips) {
    if (clip.provenance == ClipCandidate::Provenance::llm &&
        clip.reason.starts_with(TranscriptReader::Clip::reasonPrefix)) {
      owned.insert(clip.id);
    }
  }
  // Placing an empty candidate list takes the owned clips off. The list is rebuilt whenever the
  // recording was found, even if it had no such clips.
  if (placeClips(*model, {}, owned, input.asset.id, *runFlow, projectID).found) showProject(*model, *runFlow);
  co_await saveCheckpoint(runFlow);
  // Must follow the save: if the save throws, the old record is still there and a later retry can
  // repeat the retirement.
  TranscriptReader::RecordStore::discardStale(packageURL, input.asset.id);
}

void DezuzaClipFinder::refuseUnauthorizedReading(DezuzaModel& model, DezuzaFlow& runFlow, const Uuid& projectID,
                                                 std::stop_token caller) {
  if (runFlow.generatedWorkIsAuthorized) return;
  // Such a package never receives another setup's results: nothing is asked
  // of the model and nothing is written.
  const Project* project = findProject(model.appModel(), projectID);
  // When the project is no longer open, the message is worded as for a user package.
  const auto package = project ? project->packageProvenance : Project::PackageProvenance::user;
  model.fail(runFlow, DezuzaFailure::Stage::libraryOpen,
             DezuzaModel::mismatchedOpenMessage(package, model.appModel().generatedPackageProvenanceForDisplay(),
                                                std::string(readingOwedText)),
             std::move(caller));
  // The run already carries its failure at this point; the exception only unwinds the reading.
  throw CancelledError();
}

Task<TranscriptReader::Record> DezuzaClipFinder::read(ReaderInput input, std::optional<TranscriptReader::Record> stored,
                                                      bool retry, std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                                      std::filesystem::path packageURL) const {
  const TaskContext& context = co_await currentContext();
  const auto model = lockModel();
  refuseUnauthorizedReading(*model, *runFlow, projectID, context.stopToken);
  // The timed stage takes a body that returns nothing, so the record comes back through this
  // shared slot.
  auto result = std::make_shared<std::optional<TranscriptReader::Record>>();
  const Uuid sourceID = input.asset.id;
  AppModel& appModel = model->appModel();
  const ReadingStep step = readingStep_;
  // The body refers to the app model and the finder without owning them. The local `model` keeps
  // the first alive until the stage is over; the finder's owner must do so for the second.
  std::function<Task<void>()> body = [&appModel, step, finder = this, result, input = std::move(input),
                                      stored = std::move(stored), retry, runFlow, projectID,
                                      packageURL]() -> Task<void> {
    co_await appModel.withLLMClient([&](std::shared_ptr<LlamaCompleting> client) -> Task<void> {
      if (step) {
        result->emplace(co_await step(input, stored, retry, std::move(client), runFlow, projectID, packageURL));
      } else {
        result->emplace(
            co_await finder->readRecording(input, stored, retry, std::move(client), runFlow, projectID, packageURL));
      }
    });
  };
  co_await DezuzaModel::timedStage(DezuzaModel::timelinePackage(*runFlow), std::string(sourceStage), std::move(body),
                                   sourceID);
  // Relies on the stage having either run its body to the end, which fills the slot, or thrown.
  co_return std::move(**result);
}

void DezuzaClipFinder::reportOutdatedReadings(DezuzaFlow& runFlow) const {
  const auto model = model_.lock();
  const auto projectID = runFlow.projectID.get();
  const auto packageURL = runFlow.packageURL.get();
  if (!model || !projectID || !packageURL) return;
  // Collected first and applied after the loop, because updateEnrichment replaces the map that the
  // loop is walking through.
  std::map<Uuid, std::string> outdated;
  for (const auto& [sourceID, enrichment] : runFlow.enrichment.get()) {
    if (enrichment.state.kind != DezuzaEnrichmentState::Kind::complete) continue;
    try {
      const ReaderInput input = readerInput(sourceID, *projectID);
      const auto loaded = TranscriptReader::RecordStore::load(*packageURL, sourceID);
      // Points into `loaded`, which must outlive it. It is null when there is no record in the
      // current format, and the recording then keeps its state.
      const TranscriptReader::Record* record = loaded.currentRecord();
      if (record && record->inputDigest != input.inputDigest) {
        outdated[sourceID] = ClippingError::outdatedReadingText(input.asset.displayName, *record,
                                                                TranscriptReader::Parameters::production());
      }
    } catch (const std::exception&) {
      // A recording that cannot be checked now keeps its state.
    }
  }
  for (auto& [sourceID, text] : outdated) {
    updateEnrichment(runFlow, sourceID, [&](DezuzaSourceEnrichment& enrichment) {
      enrichment.state = DezuzaEnrichmentState::outdated(std::move(text));
    });
  }
  model->refreshSourceReports(runFlow);
}

}  // namespace dedava::dezuza
