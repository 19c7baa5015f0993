// One recording inside a project: its identity, media facts, where its
// analysis stands, its clips and, for a video, the separate recording chosen
// to play as its sound. Stored in project.json; the transcript is kept in the
// package's sidecar file, never in this record's JSON.
#pragma once

#include "audiosync/audio_sync_records.h"
#include "foundation/cancellation.h"
#include "foundation/hashing.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "media/media_file.h"
#include "ordering/clip_candidate.h"
#include "project/source_processing_phase.h"
#include "transcript/transcript.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dedava {

struct Project;

struct SourceAsset {
  // imported: in the project, file not inspected yet. inspected: media facts
  // known. transcribed: has a transcript. failed: see failureMessage and
  // failedProcessingPhase. unreadable: not readable as media. noSpeech:
  // transcription found no speech.
  enum class AnalysisState { imported, inspected, transcribed, failed, unreadable, noSpeech };
  // identifying lasts only while identification runs; it reads back as notStarted.
  enum class SpeakerIdentificationState { notStarted, identifying, identified, noSpeakersDetected, failed, skipped };
  // selecting lasts only while the choice runs; skipped: the video keeps its own audio.
  enum class AutomaticAudioSelectionState { notStarted, selecting, selected, skipped };
  enum class AudioSourceSelectionProvenance { automatic, manual, unverifiedManual, locked };
  // fullAnalysis: resume at the phase and go on; singlePhase: run only that phase.
  enum class AutomaticResumeScope { fullAnalysis, singlePhase };

  static constexpr std::string_view currentAudioSelectionInstrumentRevision =
      "audio-select-resolver-16k-onset-correlation-v3";

  // One recording tested as a video's production audio.
  struct DefaultAudioSourceCandidate {
    Uuid sourceAssetID;
    std::string sourceMediaPath;
    double offset = 0;
    double score = 0;
    double analysisStart = 0;
    std::optional<std::string> rejectionReason;

    // Non-finite numbers are stored as 0.
    static DefaultAudioSourceCandidate make(Uuid sourceAssetID, std::string sourceMediaPath, double offset,
                                            double score, double analysisStart,
                                            std::optional<std::string> rejectionReason = std::nullopt);
    static DefaultAudioSourceCandidate fromCandidate(const AudioSync::Candidate& candidate);

    // "<UUID>:<offset %.3f>:<score %.4f>"
    std::string id() const;

    bool operator==(const DefaultAudioSourceCandidate&) const = default;
    void hashInto(HashBuilder& hash) const {
      hash.add(sourceAssetID).add(sourceMediaPath).add(offset).add(score).add(analysisStart).add(rejectionReason);
    }
    Json toJson() const;
    static DefaultAudioSourceCandidate fromJson(const Json& json, const JsonPath& path);
  };

  Uuid id;
  std::filesystem::path url;
  std::optional<std::string> contentHash;
  std::optional<std::string> contentDigest;
  MediaFile::Kind kind = MediaFile::Kind::audio;
  double duration = 0;
  std::optional<MediaFile::VideoProperties> videoProperties;
  std::string displayName;
  TimePoint importedAt;
  AnalysisState analysisState = AnalysisState::imported;
  std::optional<std::string> failureMessage;
  std::optional<SourceProcessingPhase> failedProcessingPhase;
  std::optional<Transcript> transcript;  // in memory only
  std::optional<Transcript::MediaDurationClampRecord> transcriptDurationClamp;
  bool transcriptDecodedThisRun = false;  // in memory only
  std::vector<ClipCandidate> clips;
  SpeakerIdentificationState speakerIdentificationState = SpeakerIdentificationState::notStarted;
  AutomaticAudioSelectionState automaticAudioSelectionState = AutomaticAudioSelectionState::notStarted;
  std::optional<Uuid> defaultAudioSourceAssetID;
  std::optional<std::string> defaultAudioSourceMediaPath;
  std::optional<double> defaultAudioSourceOffset;  // never non-finite
  double defaultAudioSourceDriftRate = 0;          // never non-finite
  AudioSourceSelectionProvenance defaultAudioSourceProvenance = AudioSourceSelectionProvenance::automatic;
  std::vector<DefaultAudioSourceCandidate> defaultAudioSourceCandidates;
  std::optional<std::string> defaultAudioSourceReason;
  std::optional<std::string> automaticAudioSelectionInstrumentRevision;
  std::optional<std::string> automaticAudioSelectionCandidateSetDigest;
  std::optional<SourceProcessingPhase> automaticResumePhase;
  AutomaticResumeScope automaticResumeScope = AutomaticResumeScope::fullAnalysis;
  std::optional<std::vector<std::uint8_t>> referenceBookmark;

  // The full initializer: every field from `fields` except that
  // transcriptDecodedThisRun is false and defaultAudioSourceReason absent; the
  // display name is the given one or the file name of `url`; video properties
  // are kept only for a video; a non-finite offset becomes absent and a
  // non-finite drift rate 0.
  static SourceAsset make(SourceAsset fields, std::optional<std::string> displayName = std::nullopt);
  // A freshly inspected file: new id, imported now, state inspected.
  static SourceAsset fromMedia(const MediaFile& media, std::optional<std::string> contentHash);

  // Same recording: equal ids; else equal content hashes when both have one;
  // else equal URLs.
  bool matches(const SourceAsset& other) const;
  const SourceAsset* counterpart(const std::vector<SourceAsset>& assets) const;
  std::set<Uuid> resolvedIdentityMatchIDs(const std::vector<SourceAsset>& assets) const;
  SourceAsset reidentified(Uuid newID, TimePoint newImportedAt) const;

  // Digest of the recordings eligible as the production audio of a video;
  // independent of their order.
  static std::string audioSelectionCandidateSetDigest(const Uuid& visualSourceID,
                                                      const std::vector<SourceAsset>& candidates);

  bool hasFailedAnalysis() const;
  bool awaitsTranscriptForAudioSelection() const;
  bool requiresRetranscriptionForSpeechVerification() const;
  bool automaticAudioSelectionVerdictIsCurrent() const;

  // ---- processing state (source_processing_plan.cpp) ---------------------------
  // Recorded by the analysis pipeline, with failed phase identifySpeakers,
  // when speaker identification finds no saved transcript.
  static constexpr std::string_view missingSavedTranscriptFailureMessage =
      "Diarization failed: saved transcript is missing.";
  // Whether a recording whose transcript has gone from the package must be
  // transcribed again.
  bool shouldRetryMissingPackageTranscript() const;

  // ---- reading a file (source_asset_inspection.cpp) ---------------------------
  // The record of a dropped file: probed while its quick content hash is
  // computed alongside. A file that cannot be probed gives an unreadable
  // record carrying the reason; only cancellation is thrown (CancelledError).
  static SourceAsset inspect(const std::filesystem::path& url, const TaskContext& context);
  // Whether the file at `url` is still this recording: false when the probed
  // duration is off by more than 0.05 s (without reading the file), true
  // without a stored hash, else whether the quick hash still matches. Throws
  // what hashing throws.
  bool recordingIsUnchanged(const std::filesystem::path& url, std::optional<double> inspectedDuration) const;

  // ---- changes made by an analysis run (source_asset_operations.cpp) ----------
  // Takes over the one-recording project the analysis pipeline returned.
  // `preMineSnapshot` is this record as it was before the run.
  void adoptMinedResult(const Project& project, const SourceAsset& preMineSnapshot, bool keepInlineTranscript);
  void adoptTranscriptDurationClamp(const SourceAsset& other);

  static constexpr std::size_t maximumAudioCandidates = 12;
  // The matcher's candidates in its own order, the first of each recording,
  // at most 12; never sorted.
  static std::vector<DefaultAudioSourceCandidate> rankedAudioCandidates(
      const std::vector<AudioSync::Candidate>& candidates);
  static std::vector<DefaultAudioSourceCandidate> rankedAudioCandidates(
      std::vector<DefaultAudioSourceCandidate> candidates);

  // Production-audio verdicts; each sets only the fields its verdict owns.
  void beginAutomaticAudioSelection();
  void applyAutomaticAudioSelection(const std::optional<AudioSync::Choice>& choice,
                                    const std::vector<DefaultAudioSourceCandidate>& candidates,
                                    std::string candidateSetDigest, std::optional<std::string> skipReason);
  void applyManualAudioSelection(const AudioSync::Choice& choice);
  void useCameraAudioAsDefault(AudioSourceSelectionProvenance provenance,
                               std::optional<std::string> candidateSetDigest, std::optional<std::string> reason);
  void resetAutomaticAudioSelection(bool clearCandidates);

  // The resume marker of interrupted automatic work.
  void markAutomaticResumePhase(SourceProcessingPhase phase, AutomaticResumeScope scope);
  void completeAutomaticResumePhase(SourceProcessingPhase phase, std::optional<SourceProcessingPhase> nextAutomaticPhase,
                                    bool cancelled);
  void clearAutomaticResumePhase();

  bool operator==(const SourceAsset&) const = default;
  void hashInto(HashBuilder& hash) const;
  // Never writes the transcript or the in-memory marker.
  Json toJson() const;
  // Refuses a record that still carries its transcript; work-in-progress
  // states read back as notStarted.
  static SourceAsset fromJson(const Json& json, const JsonPath& path);
};

inline bool isManualOverride(SourceAsset::AudioSourceSelectionProvenance provenance) {
  return provenance != SourceAsset::AudioSourceSelectionProvenance::automatic;
}

template <>
struct JsonEnumNames<SourceAsset::AnalysisState> {
  using E = SourceAsset::AnalysisState;
  static constexpr std::array<std::pair<E, std::string_view>, 6> cases{{
      {E::imported, "imported"},
      {E::inspected, "inspected"},
      {E::transcribed, "transcribed"},
      {E::failed, "failed"},
      {E::unreadable, "unreadable"},
      {E::noSpeech, "noSpeech"},
  }};
};

template <>
struct JsonEnumNames<SourceAsset::SpeakerIdentificationState> {
  using E = SourceAsset::SpeakerIdentificationState;
  static constexpr std::array<std::pair<E, std::string_view>, 6> cases{{
      {E::notStarted, "notStarted"},
      {E::identifying, "identifying"},
      {E::identified, "identified"},
      {E::noSpeakersDetected, "noSpeakersDetected"},
      {E::failed, "failed"},
      {E::skipped, "skipped"},
  }};
};

template <>
struct JsonEnumNames<SourceAsset::AutomaticAudioSelectionState> {
  using E = SourceAsset::AutomaticAudioSelectionState;
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{
      {E::notStarted, "notStarted"},
      {E::selecting, "selecting"},
      {E::selected, "selected"},
      {E::skipped, "skipped"},
  }};
};

template <>
struct JsonEnumNames<SourceAsset::AudioSourceSelectionProvenance> {
  using E = SourceAsset::AudioSourceSelectionProvenance;
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{
      {E::automatic, "automatic"},
      {E::manual, "manual"},
      {E::unverifiedManual, "unverifiedManual"},
      {E::locked, "locked"},
  }};
};

template <>
struct JsonEnumNames<SourceAsset::AutomaticResumeScope> {
  using E = SourceAsset::AutomaticResumeScope;
  static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{
      {E::fullAnalysis, "fullAnalysis"},
      {E::singlePhase, "singlePhase"},
  }};
};

}  // namespace dedava
