// The matcher that finds which separate recording carries a video's sound.
// It first lets the transcripts vote with shared words; only when that gives
// no verdict does it match onset features of the sound. Either way a found
// pairing is fine-timed on the decoded audio and explained in one sentence.
// Also the shared helpers of every step of audio-source matching: the debug
// switch of its diagnostic lines and the coverage notes of its rejection
// reasons.
#pragma once

#include "audiosync/audio_onset_correlator.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "audiosync/audio_sync_fine_timing.h"
#include "audiosync/audio_sync_records.h"
#include "foundation/core_log.h"
#include "foundation/uuid.h"
#include "transcript/transcript.h"
#include "transcript/transcript_anchor_sync.h"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava {

class AudioSourceSyncResolver {
 public:
  // What the matcher needs of one recording of the session.
  struct Recording {
    Uuid id;
    std::filesystem::path url;
    bool isVideo = false;
    std::string displayName;
    double duration = 0;  // seconds; zero or not finite when unknown
  };

  // A recording's transcript when none was handed in; may be called from any thread.
  using TranscriptLookup = std::function<std::optional<Transcript>(const Uuid&)>;
  // Short user-visible progress details; may be called from any thread.
  using Progress = std::function<void(const std::string&)>;

  struct Request {
    Recording visualSource;
    std::vector<Recording> candidateSources;  // session order; may list the video itself
    std::map<Uuid, Transcript> transcriptsByAssetID;
    TranscriptLookup transcriptLookup;
    Progress progress;
  };

  struct Result {
    std::optional<AudioSync::Choice> choice;  // absent: the video keeps its camera audio
    AudioSync::Report report;                 // report.choice equals choice
  };

  // One candidate with its transcript-anchor agreement.
  struct AnchorPair {
    Recording candidate;
    TranscriptAnchorSync::Result sync;
  };

  // What the word vote says about the pairs sorted by distinct words.
  enum class AnchorVerdict { none, contradicted, fineTime };

  // Works over `cache`, whose configuration is that of every step.
  explicit AudioSourceSyncResolver(AudioSyncCandidateCache& cache);

  // Throws CancelledError when stopped and AudioSyncCameraReadError when the
  // video's own audio cannot be read; every other outcome is a Result.
  Result resolve(const Request& request, const std::stop_token& stopToken = {}) const;

  // ---- the steps' rules and texts ------------------------------------------

  // The recordings tried: every other one, only the audio-only ones when
  // there are any.
  static std::vector<Recording> candidates(const Request& request);
  // Pairs sorted by distinct words, highest first (stable).
  static AnchorVerdict anchorVerdict(const std::vector<AnchorPair>& sortedPairs);
  static double anchorScore(std::int64_t distinctTokens);
  // "Transcript-anchor sync: 20 distinct shared words agree on offset 12.3s,
  // fine-timed at 7 points to 12.346s." — `fine` absent: not confirmed.
  static std::string anchorReason(std::int64_t distinctTokens, double transcriptOffset,
                                  const std::optional<AudioSyncFineTiming::Result>& fine, double finalDriftRate);
  static std::string contradictedReason(const std::filesystem::path& url);
  // min(u / 40, 0.49) + 0.5; 0.5 for a negative or not-a-number uniqueness.
  static double acousticScore(double uniqueness);
  static std::string acousticReason(const AudioOnsetCorrelator::Match& match, double minUniqueness,
                                    double finalDriftRate, std::optional<int> finePoints);
  static std::string noUsableIndexReason(const std::vector<AudioSync::CandidateIndexCoverage>& coverage);
  // How many feature builds may run at once: bounded by the budget over the
  // longest candidate's build, half the cores and the candidate count; ≥ 1.
  static int featureWarmupConcurrency(const std::vector<Recording>& candidates,
                                      const AudioOnsetCorrelator::Config& config, std::int64_t budgetBytes,
                                      int activeCores);

  static constexpr const char* noCandidatesReason = "No candidate audio sources were available.";
  static constexpr const char* silentCameraReason = "The camera audio was too short or silent to match.";

  // ---- shared helpers -------------------------------------------------------

  // The environment variable that must be exactly "1" for debug lines.
  static constexpr const char* debugVariable = "DEDAVA_AUDIO_SOURCE_DEBUG";
  static constexpr const char* debugPrefix = "[audio-source-debug] ";

  // Writes "[audio-source-debug] " + message when the switch is on; the
  // message is built only then.
  template <std::invocable Message>
  static void debugLog(Message&& message) {
    CoreLog::debug([&] { return std::string(debugPrefix) + std::string(message()); }, debugVariable);
  }

  // The reason followed by a note for every recording that could not be read
  // to its end or stopped on a failure, joined with single spaces.
  static std::string rejectionReason(const std::string& reason,
                                     const std::vector<AudioSync::CandidateIndexCoverage>& indexCoverage);

  // "m:ss" below an hour, "h:mm:ss" from there; negative as 0.
  static std::string durationLabel(double seconds);

 private:
  std::optional<Result> transcriptAnchorOutcome(const Request& request, const std::vector<Recording>& candidates,
                                                const std::stop_token& stopToken) const;
  Result acousticOutcome(const Request& request, const std::vector<Recording>& candidates,
                         const std::stop_token& stopToken) const;
  AudioSyncFineTiming fineTiming() const;

  AudioSyncCandidateCache* cache_;
};

}  // namespace dedava
