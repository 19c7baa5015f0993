#include "clipfinding/clip_finder.h"

#include "clipfinding/clip_placing.h"
#include "clipreader/reader_digests.h"
#include "project/delivered_speech.h"
#include "project/production_audio_source.h"
#include "readings/repeated_moments.h"
#include "session/moment_join.h"

#include <algorithm>

namespace dedava {

namespace {

const Project* findProject(const AppModel& appModel, const Uuid& projectID) {
  const auto& projects = appModel.projects.get();
  const auto found = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == projectID; });
  return found == projects.end() ? nullptr : &*found;
}

DezuzaClipFinder::IDs idsOf(const std::vector<ClipCandidate>& clips) {
  DezuzaClipFinder::IDs ids;
  for (const ClipCandidate& clip : clips) ids.insert(clip.id);
  return ids;
}

std::vector<ClipCandidate> without(const std::vector<ClipCandidate>& clips, const DezuzaClipFinder::IDs& ids) {
  std::vector<ClipCandidate> kept;
  std::copy_if(clips.begin(), clips.end(), std::back_inserter(kept),
               [&](const ClipCandidate& clip) { return !ids.contains(clip.id); });
  return kept;
}

}  // namespace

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
  if (asset == project->sourceAssets.end() || asset->analysisState != SourceAsset::AnalysisState::transcribed) {
    throw ClippingError::sourceUnavailable();
  }
  // Copies first: loading the transcript may change the project list.
  SourceAsset recording = *asset;
  const TranscriptReader::SpeakerNames names = TranscriptReader::speakerNames(*project, sourceID);
  std::optional<Transcript> transcript = appModel.deliveredTranscript(recording, projectID);
  if (!transcript) throw ClippingError::transcriptUnavailable(recording.displayName);
  TranscriptReader::Source source(*transcript, names, recording.duration, parameters);
  if (source.words.empty() && !source.rows.empty()) throw ClippingError::wordTimingsUnavailable(recording.displayName);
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

void DezuzaClipFinder::updateEnrichment(DezuzaFlow& runFlow, const Uuid& sourceID,
                                        const std::function<void(DezuzaSourceEnrichment&)>& change) {
  auto enrichment = runFlow.enrichment.get();
  auto [entry, inserted] = enrichment.try_emplace(sourceID);
  change(entry->second);
  runFlow.enrichment.set(std::move(enrichment));
}

Task<bool> DezuzaClipFinder::applyClips(TranscriptReader::Record record, TranscriptReader::Source source, IDs retiring,
                                        bool keepingPublished, std::shared_ptr<DezuzaFlow> runFlow,
                                        Uuid projectID) const {
  const auto model = lockModel();
  DezuzaFlow& flow = *runFlow;
  IDs owned = record.ownedClipIDs();
  owned.insert(retiring.begin(), retiring.end());

  // Boundary moves; an entry already present stays.
  for (const auto& section : record.sections) {
    for (const TranscriptReader::Edge edge : {TranscriptReader::Edge::opening, TranscriptReader::Edge::ending}) {
      for (const auto& [from, to] : section.replacements(edge)) flow.momentReplacements.emplace(from, to);
    }
  }

  std::vector<SourceAsset> sources;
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
  for (const ClipCandidate& candidate : candidates) {
    if (pinned.contains(candidate.id) && preservedIDs.insert(candidate.id).second) preserved.push_back(candidate);
  }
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
  const std::vector<ClipCandidate> automatic = without(uncovered, idsOf(published));
  std::vector<ClipCandidate> retained = preserved;
  retained.insert(retained.end(), published.begin(), published.end());
  const auto withheld = RepeatedMoments::withheld(automatic, retained, shown, source.words);
  for (const auto& repeat : withheld) {
    heldBack.insert(repeat.clipID);
    flow.momentReplacements[repeat.clipID] = repeat.keptID;
  }

  std::vector<ClipCandidate> listed = preserved;
  listed.insert(listed.end(), fresh.begin(), fresh.end());
  std::vector<std::string> details = ProductionAudioCoverage::details(covered, fresh, sources);
  for (std::string& line : RepeatedMoments::details(withheld, record, listed, preservedIDs)) {
    details.push_back(std::move(line));
  }
  updateEnrichment(flow, record.sourceAssetID,
                   [&](DezuzaSourceEnrichment& enrichment) { enrichment.repeatDetails = std::move(details); });

  co_return co_await applyClips(without(candidates, heldBack), std::move(owned), record.sourceAssetID, runFlow,
                                projectID);
}

Task<bool> DezuzaClipFinder::applyClips(std::vector<ClipCandidate> candidates, IDs owned, Uuid sourceID,
                                        std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID) const {
  const auto model = lockModel();
  const IDs protectedIDs = DezuzaClipPlacing::protectedClipIDs(*runFlow);
  const std::map<Uuid, Uuid> replacements = runFlow->momentReplacements;
  const bool changed = model->appModel().mutateProject(projectID, [&](Project& project) {
    for (SourceAsset& asset : project.sourceAssets) {
      if (asset.id != sourceID) continue;
      auto placed = DezuzaClipPlacing::placing(candidates, asset.clips, owned, protectedIDs, replacements);
      if (placed == asset.clips) return false;
      asset.clips = std::move(placed);
      return true;
    }
    return false;
  });
  if (!changed) co_return false;
  if (const Project* project = model->currentProject()) {
    runFlow->moments.set(DezuzaMomentJoin::moments(*project));
    DezuzaModel::applyCuration(*runFlow);
  }
  model->refreshSourceReports(*runFlow);
  co_await saveCheckpoint(runFlow);
  co_return true;
}

}  // namespace dedava
