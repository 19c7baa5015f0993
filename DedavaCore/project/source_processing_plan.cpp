/*
 * Works out which analysis phases each recording still needs and in what order to run them. A
 * snapshot reduces a record, together with what is known of its transcript and audio candidates,
 * to one status per phase. A run scope then says which phases are asked for, and the run plan
 * combines scope, snapshots and the force flag into a queue of recording and phase pairs. The
 * overlap plan finally splits that queue by phase and picks out the recordings that need not wait
 * for an earlier one. Records are judged on copies, so planning does not change the project.
 */
#include "project/source_processing_plan.h"

#include "project/project.h"
#include "project/project_package.h"
#include "project/transcript_sidecar_labels.h"

#include <algorithm>

namespace dedava {

namespace {

using Phase = SourceProcessingPhase;
using Status = SourceProcessingPhaseStatus;
using State = SourceAsset::AnalysisState;
using SpeakerState = SourceAsset::SpeakerIdentificationState;
using AudioState = SourceAsset::AutomaticAudioSelectionState;

// Relies on the enumerators being declared in processing order: transcribe is 0, identifySpeakers
// 1, selectAudioSource 2.
int position(Phase phase) { return static_cast<int>(phase); }

// A snapshot without a next automatic phase sorts after all others.
int nextPhasePosition(const SourceProcessingSnapshot& snapshot) {
  auto next = snapshot.nextAutomaticPhase();
  return next ? position(*next) : static_cast<int>(automaticSourceProcessingOrder.size());
}

// One labelled segment is enough; a transcript without segments has no labels.
bool hasSpeakerLabels(const Transcript& transcript) {
  return std::any_of(transcript.segments().begin(), transcript.segments().end(),
                     [](const TranscriptSegment& segment) { return segment.speakerId.has_value(); });
}

// The labels count only while identification has not started: a transcript that already names
// speakers then makes the phase complete. In the other states the stored state decides alone.
Status identifySpeakersStatus(SpeakerState state, bool transcriptHasSpeakerLabels) {
  switch (state) {
    case SpeakerState::notStarted: return transcriptHasSpeakerLabels ? Status::complete : Status::pending;
    case SpeakerState::identifying: return Status::running;
    case SpeakerState::identified:
    case SpeakerState::noSpeakersDetected: return Status::complete;
    case SpeakerState::failed: return Status::failed;
    case SpeakerState::skipped: return Status::skipped;
  }
  return Status::pending;
}

// A stored verdict holds only while it is current. An outdated one, whether selected or skipped,
// turns back to pending so that the choice is made again.
Status selectAudioSourceStatus(const SourceAsset& asset) {
  bool isCurrent = asset.automaticAudioSelectionVerdictIsCurrent();
  switch (asset.automaticAudioSelectionState) {
    case AudioState::notStarted: return Status::pending;
    case AudioState::selecting: return Status::running;
    case AudioState::selected: return isCurrent ? Status::complete : Status::pending;
    case AudioState::skipped: return isCurrent ? Status::skipped : Status::pending;
  }
  return Status::pending;
}

}  // namespace

// ---- SourceAsset ----------------------------------------------------------------

bool SourceAsset::shouldRetryMissingPackageTranscript() const {
  // Only states that imply an earlier transcription qualify. A failed recording does so just when
  // speaker identification stopped with the message for a missing saved transcript; other failures
  // keep their own retry.
  switch (analysisState) {
    case State::imported:
    case State::inspected:
    case State::unreadable: return false;
    case State::transcribed:
    case State::noSpeech: return true;
    case State::failed:
      return failedProcessingPhase == Phase::identifySpeakers &&
             failureMessage == std::string(missingSavedTranscriptFailureMessage);
  }
  return false;
}

// ---- snapshot -------------------------------------------------------------------

Status SourceProcessingSnapshot::status(Phase phase, const SourceAsset& asset, bool transcriptHasSpeakerLabels) {
  if (asset.analysisState == State::unreadable) return Status::failed;
  // Tested whatever the analysis state is, so a recorded failure still shows after make has set
  // the state back to transcribed.
  if (asset.failedProcessingPhase == phase) return Status::failed;

  // A failure in one phase judges the others as if the recording had stopped
  // just before that phase.
  State effective = asset.analysisState;
  if (effective == State::failed) {
    // With no phase on record the failure cannot be placed, so it counts against all of them.
    if (!asset.failedProcessingPhase) return Status::failed;
    switch (*asset.failedProcessingPhase) {
      case Phase::transcribe:
        // A failed transcription takes speaker identification down with it, while audio selection
        // is still judged on its own state.
        if (phase == Phase::identifySpeakers) return Status::failed;
        effective = State::inspected;
        break;
      case Phase::identifySpeakers:
        // Here transcription counts as complete and audio selection is reported as failed too.
        if (phase == Phase::selectAudioSource) return Status::failed;
        effective = State::transcribed;
        break;
      case Phase::selectAudioSource: effective = State::transcribed; break;
    }
  }

  switch (phase) {
    case Phase::transcribe:
      if (effective == State::transcribed) return Status::complete;
      return effective == State::noSpeech ? Status::skipped : Status::pending;
    case Phase::identifySpeakers:
      if (effective == State::imported || effective == State::inspected) return Status::pending;
      if (effective == State::transcribed) {
        return identifySpeakersStatus(asset.speakerIdentificationState, transcriptHasSpeakerLabels);
      }
      // Only noSpeech gets this far, as unreadable and failed were dealt with above.
      return Status::skipped;
    case Phase::selectAudioSource:
      // Only a video can take its sound from another recording, so other kinds skip this phase
      // even when nothing has run yet.
      if (effective == State::noSpeech || asset.kind != MediaFile::Kind::video) return Status::skipped;
      return selectAudioSourceStatus(asset);
  }
  return Status::pending;
}

SourceProcessingSnapshot::SourceProcessingSnapshot(const SourceAsset& asset, bool transcriptHasSpeakerLabels)
    : assetID(asset.id) {
  // The retry starts at the phase that failed, or at transcribe when that phase is unknown.
  if (asset.analysisState == State::failed) retryEntryPhase = asset.failedProcessingPhase.value_or(Phase::transcribe);
  if (asset.analysisState == State::unreadable) retryEntryPhase = Phase::transcribe;
  for (Phase phase : automaticSourceProcessingOrder) statuses[phase] = status(phase, asset, transcriptHasSpeakerLabels);
}

SourceProcessingSnapshot SourceProcessingSnapshot::make(const SourceAsset& asset,
                                                        const std::optional<std::filesystem::path>& packageURL,
                                                        std::string_view currentAudioCandidateSetDigest,
                                                        bool rosterHasSpeakerClustersForAsset) {
  bool inMemory = asset.transcript.has_value();
  // A transcript in memory is enough; the package is consulted only when there is none.
  bool available = inMemory || (packageURL && DedavaProjectPackage::transcriptSidecarExists(*packageURL, asset.id));

  SourceAsset copy = asset;
  // Without a package there is nowhere to look, so a missing transcript is then no proof of loss
  // and the state stays.
  if (packageURL && !inMemory && !available && asset.shouldRetryMissingPackageTranscript()) {
    // The transcript is gone: the recording has to be transcribed again.
    copy.analysisState = State::inspected;
    copy.failureMessage.reset();
    copy.failedProcessingPhase.reset();
    copy.clips.clear();
    copy.speakerIdentificationState = SpeakerState::notStarted;
    // Everything derived from the lost transcript is reset with it. For a video this leaves all
    // three phases pending; for other media audio selection is skipped.
    copy.resetAutomaticAudioSelection(true);
  } else if (asset.analysisState == State::failed && asset.failedProcessingPhase == Phase::selectAudioSource &&
             available) {
    // The transcript is usable, so only audio selection is at fault. That phase still reads as
    // failed through failedProcessingPhase, but no retry entry is set.
    copy.analysisState = State::transcribed;
  }

  bool verdictIsStored = copy.automaticAudioSelectionState == AudioState::selected ||
                         copy.automaticAudioSelectionState == AudioState::skipped;
  // Manual choices are exempt. A verdict stored without a digest differs from every current digest
  // and so counts as outdated.
  if (copy.defaultAudioSourceProvenance == SourceAsset::AudioSourceSelectionProvenance::automatic &&
      verdictIsStored && copy.automaticAudioSelectionCandidateSetDigest != currentAudioCandidateSetDigest) {
    // Made for another set of eligible recordings: choose again.
    copy.automaticAudioSelectionInstrumentRevision.reset();
  }

  bool labels = false;
  // Labels affect the status only in this combination, so the sidecar is not read for other
  // recordings.
  if (copy.analysisState == State::transcribed && copy.speakerIdentificationState == SpeakerState::notStarted &&
      rosterHasSpeakerClustersForAsset) {
    if (inMemory) labels = hasSpeakerLabels(*asset.transcript);
    else labels = packageURL && available && transcriptSidecarHasSpeakerLabels(*packageURL, asset.id);
  }
  return SourceProcessingSnapshot(copy, labels);
}

Status SourceProcessingSnapshot::status(Phase phase) const {
  auto found = statuses.find(phase);
  return found == statuses.end() ? Status::pending : found->second;
}

// Pending and running phases run in any case, complete and failed ones only by force. If
// transcription failed and took identification with it, retryEntryPhase is transcribe and
// identification is refused here even by force.
bool SourceProcessingSnapshot::shouldRun(Phase phase, bool force) const {
  auto found = statuses.find(phase);
  if (found == statuses.end()) return true;
  // A failure after the retry entry is redone by the retry, not run on its own.
  if (retryEntryPhase && position(phase) > position(*retryEntryPhase) && found->second == Status::failed) {
    return false;
  }
  switch (found->second) {
    case Status::pending:
    case Status::running: return true;
    case Status::complete:
    case Status::failed: return force;
    // Force repeats a skipped transcription or identification, but not a skipped audio selection.
    case Status::skipped: return force && phase != Phase::selectAudioSource;
  }
  return false;
}

// Force means two things. With a failure present it repairs: failed and unfinished phases are
// planned and complete or skipped ones are left alone. With no failure it repeats finished work as
// shouldRun allows. So complete, failed, pending plans the last two, while complete, complete,
// complete plans all three.
bool SourceProcessingSnapshot::shouldPlan(Phase phase, bool force) const {
  bool anyFailed = std::any_of(statuses.begin(), statuses.end(),
                               [](const auto& entry) { return entry.second == Status::failed; });
  if (force && anyFailed) {
    auto found = statuses.find(phase);
    return found == statuses.end() || (found->second != Status::complete && found->second != Status::skipped);
  }
  return shouldRun(phase, force);
}

// Failed phases are passed over like finished ones: failed, failed, pending gives the third phase.
// Nothing is returned once no phase is pending or running.
std::optional<Phase> SourceProcessingSnapshot::nextAutomaticPhase() const {
  for (Phase phase : automaticSourceProcessingOrder) {
    auto found = statuses.find(phase);
    if (found == statuses.end() || found->second == Status::pending || found->second == Status::running) return phase;
  }
  return std::nullopt;
}

void SourceProcessingSnapshot::hashInto(HashBuilder& hash) const {
  // The count goes in before the entries, which marks where they end and the retry phase begins.
  hash.add(assetID).add(statuses.size());
  for (const auto& [phase, status] : statuses) hash.add(phase).add(status);
  hash.add(retryEntryPhase);
}

// ---- run scope --------------------------------------------------------------------

bool SourceProcessingRunScope::asks(Phase phase, const SourceProcessingSnapshot& snapshot) const {
  // A phase set applies to all recordings alike, a map only to those it names; a recording missing
  // from the map is asked for nothing. The automatic scope asks for every phase.
  if (const auto* set = phaseSet()) return set->contains(phase);
  if (const auto* map = assetPhaseMap()) {
    auto found = map->find(snapshot.assetID);
    return found != map->end() && found->second.contains(phase);
  }
  return true;
}

bool SourceProcessingRunScope::shouldRequest(const SourceProcessingSnapshot& snapshot, bool force) const {
  // Force requests a recording here without looking at its statuses.
  if (isAutomatic()) return force || snapshot.needsAutomaticProcessing();
  return std::any_of(automaticSourceProcessingOrder.begin(), automaticSourceProcessingOrder.end(),
                     [&](Phase phase) { return asks(phase, snapshot) && snapshot.shouldPlan(phase, force); });
}

SourceAsset::AutomaticResumeScope SourceProcessingRunScope::markerScope(const SourceAsset& asset) const {
  if (phaseSet()) return SourceAsset::AutomaticResumeScope::singlePhase;
  // A per-recording scope keeps the scope stored on the record, so resuming single-phase work does
  // not widen it to a full analysis.
  if (assetPhaseMap()) return asset.automaticResumeScope;
  return SourceAsset::AutomaticResumeScope::fullAnalysis;
}

// Rebuilds the work from the markers. A marker at identifySpeakers gives identifySpeakers and
// selectAudioSource under fullAnalysis, but identifySpeakers alone under singlePhase. With no
// markers there is no scope to resume.
std::optional<SourceProcessingRunScope> SourceProcessingRunScope::resume(const Project& project) {
  AssetPhases map;
  for (const auto& asset : project.sourceAssets) {
    if (!asset.automaticResumePhase) continue;
    PhaseSet phases;
    for (Phase phase : automaticSourceProcessingOrder) {
      bool isResumePhase = phase == *asset.automaticResumePhase;
      bool isLater = position(phase) > position(*asset.automaticResumePhase);
      if (isResumePhase || (isLater && asset.automaticResumeScope == SourceAsset::AutomaticResumeScope::fullAnalysis)) {
        phases.insert(phase);
      }
    }
    map[asset.id] = std::move(phases);
  }
  if (map.empty()) return std::nullopt;
  return assetPhases(std::move(map));
}

void SourceProcessingRunScope::hashInto(HashBuilder& hash) const {
  // The index of the held alternative comes first, so an empty phase set and an empty map feed
  // different values.
  hash.add(value_.index());
  if (const auto* set = phaseSet()) {
    hash.add(set->size());
    for (Phase phase : *set) hash.add(phase);
  } else if (const auto* map = assetPhaseMap()) {
    hash.add(map->size());
    for (const auto& [id, phases] : *map) {
      hash.add(id).add(phases.size());
      for (Phase phase : phases) hash.add(phase);
    }
  }
}

// ---- run plan ---------------------------------------------------------------------

SourceProcessingRunPlan::SourceProcessingRunPlan(const std::vector<SourceAsset>& assets,
                                                 const std::map<Uuid, SourceProcessingSnapshot>& snapshotsByAssetID,
                                                 const std::set<std::filesystem::path>& runningURLs, bool force,
                                                 const SourceProcessingRunScope& scope) {
  auto snapshotOf = [&](const SourceAsset& asset) {
    auto found = snapshotsByAssetID.find(asset.id);
    // A recording without a prepared snapshot is judged from its record alone, with no look at the
    // package and no speaker labels assumed.
    return found != snapshotsByAssetID.end() ? found->second : SourceProcessingSnapshot(asset, false);
  };
  std::vector<SourceProcessingSnapshot> runnable;
  for (const auto& asset : assets) {
    SourceProcessingSnapshot snapshot = snapshotOf(asset);
    if (!scope.shouldRequest(snapshot, force)) continue;
    requestedAssets.push_back(asset);
    // A recording that is already running still counts as requested but gets no new queue entries.
    if (!runningURLs.contains(asset.url)) runnable.push_back(std::move(snapshot));
  }
  targetStages = queue(runnable, force, scope);
}

std::set<std::filesystem::path> SourceProcessingRunPlan::requestedURLs() const {
  std::set<std::filesystem::path> urls;
  for (const auto& asset : requestedAssets) urls.insert(asset.url);
  return urls;
}

// Orders the work phase by phase, not recording by recording. If A needs all three phases and B
// only identifySpeakers, the queue is A transcribe, A identifySpeakers, B identifySpeakers, A
// selectAudioSource.
std::vector<SourceProcessingQueueEntry> SourceProcessingRunPlan::queue(
    const std::vector<SourceProcessingSnapshot>& snapshots, bool force, const SourceProcessingRunScope& scope) {
  auto planned = [&](Phase phase, const SourceProcessingSnapshot& snapshot) {
    return scope.asks(phase, snapshot) && snapshot.shouldPlan(phase, force);
  };
  // Points into the caller's snapshots to avoid copying them; the pointers do not outlive this
  // call.
  std::vector<const SourceProcessingSnapshot*> kept;
  for (const auto& snapshot : snapshots) {
    if (std::any_of(automaticSourceProcessingOrder.begin(), automaticSourceProcessingOrder.end(),
                    [&](Phase phase) { return planned(phase, snapshot); })) {
      kept.push_back(&snapshot);
    }
  }
  // Recordings with the earliest open phase come first within each phase. The sort is stable, so
  // those at the same phase keep the order in which they were passed in.
  std::stable_sort(kept.begin(), kept.end(), [](const auto* left, const auto* right) {
    return nextPhasePosition(*left) < nextPhasePosition(*right);
  });
  std::vector<SourceProcessingQueueEntry> entries;
  for (Phase phase : automaticSourceProcessingOrder) {
    for (const auto* snapshot : kept) {
      if (planned(phase, *snapshot)) entries.push_back({snapshot->assetID, phase});
    }
  }
  return entries;
}

// ---- overlap plan -----------------------------------------------------------------

SourceProcessingOverlapPlan::SourceProcessingOverlapPlan(const std::vector<SourceProcessingQueueEntry>& entries) {
  for (const auto& entry : entries) {
    switch (entry.phase) {
      case Phase::transcribe: transcribeAssetIDs.push_back(entry.assetID); break;
      case Phase::identifySpeakers: identifyAssetIDs.push_back(entry.assetID); break;
      case Phase::selectAudioSource: chainAssetIDs.push_back(entry.assetID); break;
    }
  }
  // Keeps the order of the first list; the set serves only for lookup.
  auto without = [](const std::vector<Uuid>& ids, const std::vector<Uuid>& excluded) {
    std::set<Uuid> skip(excluded.begin(), excluded.end());
    std::vector<Uuid> result;
    for (const auto& id : ids) {
      if (!skip.contains(id)) result.push_back(id);
    }
    return result;
  };
  // These recordings have no transcription in this queue, so their identification has nothing to
  // wait for. With A queued for both phases and B for identification only, the list holds just B.
  immediateIdentifyAssetIDs = without(identifyAssetIDs, transcribeAssetIDs);
  // Recordings queued for audio selection but not for identification. One queued for both stays in
  // chainAssetIDs only.
  waveEndChainAssetIDs = without(chainAssetIDs, identifyAssetIDs);
}

}  // namespace dedava
