// What state a recording is in before any analysis work is planned or started
// on it: its processing snapshot, the digest of its audio candidates (memoised
// per project until the roster changes) and whether it may feed chained work.
#include "appmodel/app_model.h"

#include "foundation/hashing.h"

#include <algorithm>

namespace dedava {

const Project* AppModel::findOpenProject(const Uuid& projectID) const {
  const auto& list = projects.get();
  const auto found = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == projectID; });
  return found == list.end() ? nullptr : &*found;
}

namespace {

// Changes whenever the roster's order, membership, content hashes or
// transcript-awaiting flags change; valid only inside this process.
std::int64_t rosterFingerprint(const std::vector<SourceAsset>& roster) {
  HashBuilder hash;
  for (const auto& asset : roster) {
    hash.add(asset.id);
    if (asset.contentHash) {
      hash.add(1).add(*asset.contentHash);
    } else {
      hash.add(0);
    }
    hash.add(asset.awaitsTranscriptForAudioSelection());
  }
  return static_cast<std::int64_t>(hash.value());
}

}  // namespace

bool AppModel::sourceReleasesChainWork(const Uuid& assetID, const Uuid& projectID) const {
  const Project* project = findOpenProject(projectID);
  if (!project) return false;
  const auto asset = std::find_if(project->sourceAssets.begin(), project->sourceAssets.end(),
                                  [&](const SourceAsset& a) { return a.id == assetID; });
  if (asset == project->sourceAssets.end()) return false;
  switch (asset->analysisState) {
    case SourceAsset::AnalysisState::imported:
    case SourceAsset::AnalysisState::inspected:
    case SourceAsset::AnalysisState::transcribed:
      return true;
    case SourceAsset::AnalysisState::unreadable:
    case SourceAsset::AnalysisState::noSpeech:
      return false;
    case SourceAsset::AnalysisState::failed:
      return asset->failedProcessingPhase == SourceProcessingPhase::selectAudioSource;
  }
  return false;
}

SourceProcessingSnapshot AppModel::sourceProcessingSnapshot(const SourceAsset& asset,
                                                            const std::optional<std::filesystem::path>& packageURL,
                                                            const Uuid& projectID) {
  const std::string digest = currentAudioCandidateSetDigest(asset.id, projectID);
  bool rosterHasSpeakers = true;
  if (const Project* project = findOpenProject(projectID)) {
    rosterHasSpeakers = std::any_of(project->speakers.begin(), project->speakers.end(),
                                    [&](const Speaker& speaker) { return speaker.sourceAssetID == asset.id; });
  }
  return SourceProcessingSnapshot::make(asset, packageURL, digest, rosterHasSpeakers);
}

SourceProcessingSnapshot AppModel::sourceProcessingSnapshot(const SourceAsset& asset, const Uuid& projectID) {
  return sourceProcessingSnapshot(asset, packageURL(projectID), projectID);
}

std::string AppModel::currentAudioCandidateSetDigest(const Uuid& assetID, const Uuid& projectID) {
  const Project* project = findOpenProject(projectID);
  const std::vector<SourceAsset> noRoster;
  const std::vector<SourceAsset>& roster = project ? project->sourceAssets : noRoster;
  const std::int64_t fingerprint = rosterFingerprint(roster);
  if (auto memo = audioCandidateDigestMemo_.find(projectID);
      memo != audioCandidateDigestMemo_.end() && memo->second.universeFingerprint == fingerprint) {
    if (auto digest = memo->second.digests.find(assetID); digest != memo->second.digests.end()) return digest->second;
    // Not in the roster: the memo is current, so only this one is computed.
    return audioCandidateSetDigester(assetID, roster);
  }
  AudioCandidateDigests entry{fingerprint, {}};
  for (const auto& asset : roster) entry.digests[asset.id] = audioCandidateSetDigester(asset.id, roster);
  std::optional<std::string> digest;
  if (auto found = entry.digests.find(assetID); found != entry.digests.end()) digest = found->second;
  audioCandidateDigestMemo_[projectID] = std::move(entry);
  // A recording outside the roster is answered without being memoised.
  return digest ? *digest : audioCandidateSetDigester(assetID, roster);
}

}  // namespace dedava
