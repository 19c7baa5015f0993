// Planning an analysis run over a project's recordings: the status of each
// processing phase of one recording (its snapshot), what a run is asked to
// cover (its scope), which recordings it requests and the phase-major list of
// (recording, phase) stages it executes (its plan), and those stages regrouped
// for the transcription wave and the follow-up chains (the overlap plan).
// Everything here is a plain value with pure rules, apart from
// SourceProcessingSnapshot::make, which looks at the package's transcript file.
#pragma once

#include "foundation/hashing.h"
#include "foundation/uuid.h"
#include "project/source_asset.h"
#include "project/source_processing_phase.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

namespace dedava {

struct Project;

struct SourceProcessingSnapshot {
  Uuid assetID;
  // A snapshot built here holds all three phases; an absent phase reads as
  // pending and counts as work to do.
  std::map<SourceProcessingPhase, SourceProcessingPhaseStatus> statuses;
  // Where a retry of a failed recording starts; absent when it has not failed.
  std::optional<SourceProcessingPhase> retryEntryPhase;

  SourceProcessingSnapshot() = default;
  SourceProcessingSnapshot(Uuid assetID, std::map<SourceProcessingPhase, SourceProcessingPhaseStatus> statuses,
                           std::optional<SourceProcessingPhase> retryEntryPhase)
      : assetID(assetID), statuses(std::move(statuses)), retryEntryPhase(retryEntryPhase) {}
  // From the record alone.
  SourceProcessingSnapshot(const SourceAsset& asset, bool transcriptHasSpeakerLabels);

  // From the stored state: the record, the package's transcript file (when a
  // package is given), the digest of the recordings currently eligible as the
  // recording's production audio and whether the speaker roster holds
  // speakers of it. Works on a copy; the record is never changed.
  static SourceProcessingSnapshot make(const SourceAsset& asset,
                                       const std::optional<std::filesystem::path>& packageURL,
                                       std::string_view currentAudioCandidateSetDigest,
                                       bool rosterHasSpeakerClustersForAsset);

  // The status rule for one phase of a record.
  static SourceProcessingPhaseStatus status(SourceProcessingPhase phase, const SourceAsset& asset,
                                            bool transcriptHasSpeakerLabels);

  SourceProcessingPhaseStatus status(SourceProcessingPhase phase) const;
  // Whether a stage about to begin still runs.
  bool shouldRun(SourceProcessingPhase phase, bool force) const;
  // Whether a run plans the phase; a forced retry of a failed recording also
  // plans the failed phases after its retry entry.
  bool shouldPlan(SourceProcessingPhase phase, bool force) const;
  // The first phase still absent, pending or running.
  std::optional<SourceProcessingPhase> nextAutomaticPhase() const;
  bool needsAutomaticProcessing() const { return nextAutomaticPhase().has_value(); }

  bool operator==(const SourceProcessingSnapshot&) const = default;
  void hashInto(HashBuilder& hash) const;
};

struct SourceProcessingQueueEntry {
  Uuid assetID;
  SourceProcessingPhase phase = SourceProcessingPhase::transcribe;

  bool operator==(const SourceProcessingQueueEntry&) const = default;
  void hashInto(HashBuilder& hash) const { hash.add(assetID).add(phase); }
};

class SourceProcessingRunScope {
 public:
  using PhaseSet = std::set<SourceProcessingPhase>;
  using AssetPhases = std::map<Uuid, PhaseSet>;

  // The listed phases of every recording.
  static SourceProcessingRunScope phases(PhaseSet phases) { return SourceProcessingRunScope(std::move(phases)); }
  // Per recording, the listed phases; recordings not in the map are not covered.
  static SourceProcessingRunScope assetPhases(AssetPhases map) { return SourceProcessingRunScope(std::move(map)); }
  // The automatic analysis of every recording.
  static SourceProcessingRunScope automatic() { return SourceProcessingRunScope(Automatic{}); }

  const PhaseSet* phaseSet() const { return std::get_if<PhaseSet>(&value_); }
  const AssetPhases* assetPhaseMap() const { return std::get_if<AssetPhases>(&value_); }
  bool isAutomatic() const { return std::holds_alternative<Automatic>(value_); }

  // Whether the scope asks for the phase of the recording with this snapshot.
  bool asks(SourceProcessingPhase phase, const SourceProcessingSnapshot& snapshot) const;
  bool shouldRequest(const SourceProcessingSnapshot& snapshot, bool force) const;
  // The resume scope recorded with a recording's resume phase when a run of
  // this scope starts a phase.
  SourceAsset::AutomaticResumeScope markerScope(const SourceAsset& asset) const;
  // The scope of a run that continues interrupted automatic work; none when
  // no recording carries a resume phase.
  static std::optional<SourceProcessingRunScope> resume(const Project& project);

  bool operator==(const SourceProcessingRunScope&) const = default;
  void hashInto(HashBuilder& hash) const;

 private:
  struct Automatic {
    bool operator==(const Automatic&) const = default;
  };
  using Value = std::variant<PhaseSet, AssetPhases, Automatic>;
  explicit SourceProcessingRunScope(Value value) : value_(std::move(value)) {}
  Value value_;
};

struct SourceProcessingRunPlan {
  std::vector<SourceAsset> requestedAssets;  // input order, including recordings another run processes
  std::vector<SourceProcessingQueueEntry> targetStages;  // execution order; never a running recording

  // `snapshotsByAssetID` may lack entries: a missing one is made from the
  // record alone. `runningURLs` are the recordings another run is processing.
  SourceProcessingRunPlan(const std::vector<SourceAsset>& assets,
                          const std::map<Uuid, SourceProcessingSnapshot>& snapshotsByAssetID,
                          const std::set<std::filesystem::path>& runningURLs, bool force,
                          const SourceProcessingRunScope& scope);

  std::set<std::filesystem::path> requestedURLs() const;

  // Phase-major: every transcription before every speaker identification
  // before every audio selection; within a phase, recordings whose next
  // automatic phase is earlier come first, ties in input order.
  static std::vector<SourceProcessingQueueEntry> queue(const std::vector<SourceProcessingSnapshot>& snapshots,
                                                       bool force, const SourceProcessingRunScope& scope);

  bool operator==(const SourceProcessingRunPlan&) const = default;
  void hashInto(HashBuilder& hash) const { hash.add(requestedAssets).add(targetStages); }
};

struct SourceProcessingOverlapPlan {
  std::vector<Uuid> transcribeAssetIDs;
  std::vector<Uuid> identifyAssetIDs;
  std::vector<Uuid> chainAssetIDs;
  // Speaker identifications that wait for no transcription of this run.
  std::vector<Uuid> immediateIdentifyAssetIDs;
  // Audio selections that wait for no speaker identification of this run.
  std::vector<Uuid> waveEndChainAssetIDs;

  explicit SourceProcessingOverlapPlan(const std::vector<SourceProcessingQueueEntry>& entries);

  bool operator==(const SourceProcessingOverlapPlan&) const = default;
};

}  // namespace dedava
