// Where voice-activity detection heard speech that no transcript segment
// covers, and transcript time where no speech was heard.
#pragma once

#include "transcript/transcript_coverage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace dedava {

struct TranscriptSegment;

struct MissedSpeechAudit {
  MissedSpeechAudit() = delete;

  // How many ranges, and how many seconds, fall in each length bucket.
  struct DurationProfile {
    // Bucket lower edges in seconds: [0, 1), [1, 2), [2, 5), [5, 15), [15, 30), [30, ...).
    static constexpr std::array<double, 6> edges{0, 1, 2, 5, 15, 30};
    // The shortest missed range counted in the transcriber's summary of missed speech.
    static constexpr double boundarySlopCeiling = 2;

    struct Bucket {
      double atLeast = 0;
      std::optional<double> below;  // none for the last bucket
      std::int64_t count = 0;
      double seconds = 0;
      bool operator==(const Bucket&) const = default;
    };
    std::vector<Bucket> buckets;  // always one per edge

    // Lengths are end - start, negative ones counted as 0.
    explicit DurationProfile(const std::vector<TranscriptCoverageRange>& ranges);
    bool operator==(const DurationProfile&) const = default;
  };

  struct Report {
    std::vector<TranscriptCoverageRange> missedSpeechRanges;           // sorted, disjoint
    std::vector<TranscriptCoverageRange> unsupportedTranscriptRanges;  // sorted, disjoint
    double detectedSpeechDuration = 0;
    double transcribedDuration = 0;
    double sourceDuration = 0;

    double missedSpeechDuration() const;
    double unsupportedTranscriptDuration() const;
    DurationProfile missedSpeechDurationProfile() const { return DurationProfile(missedSpeechRanges); }
    DurationProfile unsupportedTranscriptDurationProfile() const { return DurationProfile(unsupportedTranscriptRanges); }
    // Sum of the missed ranges at least this many seconds long.
    double missedSpeechDuration(double inRangesAtLeast) const;
    // missedSpeechDuration / detectedSpeechDuration; none when nothing was detected.
    std::optional<double> missedSpeechProportion() const;

    bool operator==(const Report&) const = default;
  };

  // Pure; only segment start and end are read.
  static Report compare(const std::vector<TranscriptCoverageRange>& detectedSpeech,
                        const std::vector<TranscriptSegment>& transcript, double sourceDuration);

  // The parts of `from` that no range of `removing` covers; both sorted and disjoint.
  static std::vector<TranscriptCoverageRange> subtracting(const std::vector<TranscriptCoverageRange>& from,
                                                          const std::vector<TranscriptCoverageRange>& removing);
};

}  // namespace dedava
