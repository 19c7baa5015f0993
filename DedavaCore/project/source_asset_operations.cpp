// The changes an analysis run makes to a recording record: taking over the
// pipeline's result, storing the production-audio verdict of a video, and
// keeping the resume marker of interrupted automatic work.
#include "project/project.h"
#include "project/source_asset.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace dedava {

namespace {

using Provenance = SourceAsset::AudioSourceSelectionProvenance;
using AudioState = SourceAsset::AutomaticAudioSelectionState;

// NaN and infinity become 0; a finite value such as 0.002 passes unchanged.
double finiteOperationValue(double value) { return std::isfinite(value) ? value : 0; }

// A non-finite offset is stored as no offset, whereas a non-finite drift rate becomes 0, the same
// value clearChosenSource leaves.
void setChosenSource(SourceAsset& asset, const AudioSync::Choice& choice) {
  asset.defaultAudioSourceAssetID = choice.sourceAssetID;
  asset.defaultAudioSourceMediaPath = choice.sourceMediaPath;
  asset.defaultAudioSourceOffset =
      std::isfinite(choice.offset) ? std::optional<double>(choice.offset) : std::nullopt;
  asset.defaultAudioSourceDriftRate = finiteOperationValue(choice.driftRate);
}

void clearChosenSource(SourceAsset& asset) {
  asset.defaultAudioSourceAssetID.reset();
  asset.defaultAudioSourceMediaPath.reset();
  asset.defaultAudioSourceOffset.reset();
  asset.defaultAudioSourceDriftRate = 0;
}

// Drops the marker only if it waits for audio selection. A marker for transcription or speaker
// identification stays, since an audio verdict does not settle that work.
void clearPendingAudioSelectionResume(SourceAsset& asset) {
  if (asset.automaticResumePhase == SourceProcessingPhase::selectAudioSource) asset.clearAutomaticResumePhase();
}

}  // namespace

// ---- taking over a pipeline result -------------------------------------------------

void SourceAsset::adoptMinedResult(const Project& project, const SourceAsset& preMineSnapshot,
                                   bool keepInlineTranscript) {
  // May be null; the fields below then fall back to the project's values, to defaults or to
  // preMineSnapshot.
  const SourceAsset* mined = project.primarySourceAsset();
  kind = project.kind;
  duration = project.duration;

  bool hashChanged = false;
  if (project.contentHash) {
    // Compared before the assignment, since afterwards both sides would be equal. A project
    // without a hash leaves the record's hash and hashChanged as they are.
    hashChanged = contentHash != project.contentHash;
    contentHash = project.contentHash;
  }
  if (mined && mined->contentDigest) {
    contentDigest = mined->contentDigest;
  } else if (hashChanged) {
    // A digest of other bytes must not stay with the new hash.
    contentDigest.reset();
  }

  if (project.kind == MediaFile::Kind::video) {
    // A video result without properties leaves the earlier ones in place, while another kind of
    // media clears them.
    if (mined && mined->videoProperties) videoProperties = mined->videoProperties;
  } else {
    videoProperties.reset();
  }

  analysisState = mined ? mined->analysisState : AnalysisState::imported;
  // The project's own message wins over the one on the mined record.
  failureMessage = project.failureMessage ? project.failureMessage
                                          : (mined ? mined->failureMessage : std::optional<std::string>());
  failedProcessingPhase = mined ? mined->failedProcessingPhase : std::nullopt;
  // Without keepInlineTranscript the record ends up with no transcript, even if it held one before
  // the call.
  transcript = keepInlineTranscript && mined ? mined->transcript : std::nullopt;
  // After a decode in this run an empty clamp is an answer too and erases the old one. Without
  // such a decode only a clamp that is present is taken over.
  if (mined && (mined->transcriptDecodedThisRun || mined->transcriptDurationClamp)) {
    transcriptDurationClamp = mined->transcriptDurationClamp;
  }
  if (mined && mined->analysisState == AnalysisState::noSpeech) {
    // Without speech the language model's clips mean nothing; the user's own stay.
    std::erase_if(clips, [](const ClipCandidate& clip) { return clip.provenance != ClipCandidate::Provenance::manual; });
  }
  speakerIdentificationState =
      mined ? mined->speakerIdentificationState : preMineSnapshot.speakerIdentificationState;
}

// Follows the same rule as adoptMinedResult, for callers that take over nothing but the clamp.
void SourceAsset::adoptTranscriptDurationClamp(const SourceAsset& other) {
  if (other.transcriptDecodedThisRun || other.transcriptDurationClamp) {
    transcriptDurationClamp = other.transcriptDurationClamp;
  }
}

// ---- production-audio verdicts ----------------------------------------------------

std::vector<SourceAsset::DefaultAudioSourceCandidate> SourceAsset::rankedAudioCandidates(
    const std::vector<AudioSync::Candidate>& candidates) {
  std::vector<DefaultAudioSourceCandidate> converted;
  converted.reserve(candidates.size());
  for (const auto& candidate : candidates) converted.push_back(DefaultAudioSourceCandidate::fromCandidate(candidate));
  return rankedAudioCandidates(std::move(converted));
}

// Does no sorting: the order passed in is the ranking. The first entry for a recording wins, so A,
// B, A, C gives A, B, C if the limit allows three.
std::vector<SourceAsset::DefaultAudioSourceCandidate> SourceAsset::rankedAudioCandidates(
    std::vector<DefaultAudioSourceCandidate> candidates) {
  std::set<Uuid> seen;
  std::vector<DefaultAudioSourceCandidate> ranked;
  for (auto& candidate : candidates) {
    if (ranked.size() == maximumAudioCandidates) break;
    if (seen.insert(candidate.sourceAssetID).second) ranked.push_back(std::move(candidate));
  }
  return ranked;
}

// Clears the former choice and its reason but keeps the candidate list, the instrument revision
// and the digest until a later call replaces them.
void SourceAsset::beginAutomaticAudioSelection() {
  automaticAudioSelectionState = AudioState::selecting;
  defaultAudioSourceProvenance = Provenance::automatic;
  clearChosenSource(*this);
  defaultAudioSourceReason.reset();
}

// Stores the revision and digest for both outcomes, so that a skipped verdict can also be
// recognised as outdated later. The resume marker is left untouched here.
void SourceAsset::applyAutomaticAudioSelection(const std::optional<AudioSync::Choice>& choice,
                                               const std::vector<DefaultAudioSourceCandidate>& candidates,
                                               std::string candidateSetDigest,
                                               std::optional<std::string> skipReason) {
  defaultAudioSourceProvenance = Provenance::automatic;
  automaticAudioSelectionInstrumentRevision = std::string(currentAudioSelectionInstrumentRevision);
  automaticAudioSelectionCandidateSetDigest = std::move(candidateSetDigest);
  auto ranked = rankedAudioCandidates(candidates);
  if (!choice) {
    automaticAudioSelectionState = AudioState::skipped;
    clearChosenSource(*this);
    defaultAudioSourceReason = std::move(skipReason);
    defaultAudioSourceCandidates = std::move(ranked);
    return;
  }
  automaticAudioSelectionState = AudioState::selected;
  setChosenSource(*this, *choice);
  defaultAudioSourceReason = choice->reason;
  bool chosenIsListed = std::any_of(ranked.begin(), ranked.end(), [&](const auto& candidate) {
    return candidate.sourceAssetID == choice->sourceAssetID;
  });
  if (!chosenIsListed) {
    // The chosen recording always stands in the list, first.
    ranked.insert(ranked.begin(), DefaultAudioSourceCandidate::make(choice->sourceAssetID, choice->sourceMediaPath,
                                                                    choice->offset, choice->score, 0));
    // Ranking again cuts the list back to the limit: if it was full, the insertion pushes the last
    // candidate out.
    ranked = rankedAudioCandidates(std::move(ranked));
  }
  defaultAudioSourceCandidates = std::move(ranked);
}

void SourceAsset::applyManualAudioSelection(const AudioSync::Choice& choice) {
  automaticAudioSelectionState = AudioState::selected;
  defaultAudioSourceProvenance = Provenance::manual;
  setChosenSource(*this, choice);
  defaultAudioSourceReason = choice.reason;
  automaticAudioSelectionInstrumentRevision = std::string(currentAudioSelectionInstrumentRevision);
  // A manual choice is not tied to a set of candidates; SourceProcessingSnapshot::make compares
  // the digest only for automatic verdicts.
  automaticAudioSelectionCandidateSetDigest.reset();
  clearPendingAudioSelectionResume(*this);
}

// Records the camera's own sound as a settled verdict: state skipped, no chosen source. The
// provenance passed in decides whether SourceProcessingSnapshot::make later compares the digest.
void SourceAsset::useCameraAudioAsDefault(AudioSourceSelectionProvenance provenance,
                                          std::optional<std::string> candidateSetDigest,
                                          std::optional<std::string> reason) {
  automaticAudioSelectionState = AudioState::skipped;
  defaultAudioSourceProvenance = provenance;
  clearChosenSource(*this);
  defaultAudioSourceReason = std::move(reason);
  automaticAudioSelectionInstrumentRevision = std::string(currentAudioSelectionInstrumentRevision);
  automaticAudioSelectionCandidateSetDigest = std::move(candidateSetDigest);
  clearPendingAudioSelectionResume(*this);
}

// Returns the selection to its unjudged state. With clearCandidates false the earlier candidate
// list survives the reset.
void SourceAsset::resetAutomaticAudioSelection(bool clearCandidates) {
  automaticAudioSelectionState = AudioState::notStarted;
  defaultAudioSourceProvenance = Provenance::automatic;
  clearChosenSource(*this);
  defaultAudioSourceReason.reset();
  automaticAudioSelectionInstrumentRevision.reset();
  automaticAudioSelectionCandidateSetDigest.reset();
  if (clearCandidates) defaultAudioSourceCandidates.clear();
  clearPendingAudioSelectionResume(*this);
}

// ---- resume marker ------------------------------------------------------------------

void SourceAsset::markAutomaticResumePhase(SourceProcessingPhase phase, AutomaticResumeScope scope) {
  automaticResumePhase = phase;
  automaticResumeScope = scope;
}

// Moves the marker on only for an uncancelled full analysis that stands at this phase. With the
// marker at transcribe and identifySpeakers next, finishing transcribe leaves it at
// identifySpeakers; an empty next phase empties it. A cancelled run, a single-phase marker or a
// marker at another phase is cleared instead.
void SourceAsset::completeAutomaticResumePhase(SourceProcessingPhase phase,
                                               std::optional<SourceProcessingPhase> nextAutomaticPhase,
                                               bool cancelled) {
  if (!cancelled && automaticResumePhase == phase && automaticResumeScope == AutomaticResumeScope::fullAnalysis) {
    automaticResumePhase = nextAutomaticPhase;
    return;
  }
  clearAutomaticResumePhase();
}

// The scope goes back to fullAnalysis along with the phase, so no single-phase scope lingers
// without a marker.
void SourceAsset::clearAutomaticResumePhase() {
  automaticResumePhase.reset();
  automaticResumeScope = AutomaticResumeScope::fullAnalysis;
}

}  // namespace dedava
