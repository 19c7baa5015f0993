// Where voice-activity detection heard speech that no transcript segment
// covers, and transcript time where no speech was heard.
#pragma once

#include "transcript/transcript_coverage.h"

#include <optional>
#include <vector>

namespace dedava {

struct TranscriptSegment;

struct MissedSpeechAudit {
  MissedSpeechAudit() = delete;

  struct Report {
    std::vector<TranscriptCoverageRange> missedSpeechRanges;           // sorted, disjoint
    std::vector<TranscriptCoverageRange> unsupportedTranscriptRanges;  // sorted, disjoint
    double detectedSpeechDuration = 0;
    double transcribedDuration = 0;
    double sourceDuration = 0;

    double missedSpeechDuration() const;
    double unsupportedTranscriptDuration() const;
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
