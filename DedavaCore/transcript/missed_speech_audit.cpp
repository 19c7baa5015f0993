/*
 * Measures how far a transcript and detected speech disagree by subtracting each set of time
 * ranges from the other. compare passes both inputs through unionOf before subtracting, whose
 * forward-moving index needs ranges in time order. The durations and the proportion in a Report
 * are sums over the resulting ranges, and DurationProfile groups a list of ranges by length.
 */
#include "transcript/missed_speech_audit.h"

#include "transcript/transcript.h"

namespace dedava {

MissedSpeechAudit::DurationProfile::DurationProfile(const std::vector<TranscriptCoverageRange>& ranges) {
  buckets.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    Bucket bucket{.atLeast = edges[i], .below = std::nullopt};
    if (i + 1 < edges.size()) bucket.below = edges[i + 1];
    for (const auto& range : ranges) {
      // A reversed or NaN range counts as zero length instead of reducing the sum.
      const double length = range.end - range.start > 0 ? range.end - range.start : 0;
      // A length equal to an edge belongs to the bucket that starts there; the last bucket has no
      // upper bound.
      if (length >= bucket.atLeast && (!bucket.below || length < *bucket.below)) {
        ++bucket.count;
        bucket.seconds += length;
      }
    }
    buckets.push_back(bucket);
  }
}

double MissedSpeechAudit::Report::missedSpeechDuration() const { return totalDuration(missedSpeechRanges); }

double MissedSpeechAudit::Report::unsupportedTranscriptDuration() const {
  return totalDuration(unsupportedTranscriptRanges);
}

double MissedSpeechAudit::Report::missedSpeechDuration(double inRangesAtLeast) const {
  double total = 0;
  for (const auto& range : missedSpeechRanges) {
    double length = range.end - range.start;
    // The first test keeps reversed ranges out of the sum even when the given minimum is negative.
    if (length >= 0 && length >= inRangesAtLeast) total += length;
  }
  return total;
}

std::optional<double> MissedSpeechAudit::Report::missedSpeechProportion() const {
  // Without detected speech there is no proportion, which also avoids dividing by zero.
  if (detectedSpeechDuration > 0) return missedSpeechDuration() / detectedSpeechDuration;
  return std::nullopt;
}

// The cursor marks how far each range has been dealt with, and the gaps before it are emitted.
// Taking 2-3 and 5-12 from 0-10 emits 0-2, moves the cursor to 3, emits 3-5 and moves it to 12, so
// nothing remains at the end.
std::vector<TranscriptCoverageRange> MissedSpeechAudit::subtracting(
    const std::vector<TranscriptCoverageRange>& from, const std::vector<TranscriptCoverageRange>& removing) {
  std::vector<TranscriptCoverageRange> result;
  std::size_t first = 0;  // ranges of `removing` before this one end before every later `a`
  for (const auto& a : from) {
    while (first < removing.size() && removing[first].end <= a.start) ++first;
    double cursor = a.start;
    // Starts at first without advancing it, because a removed range can reach into the next range
    // too: 5-12 also cuts the front of 11-14.
    for (std::size_t i = first; i < removing.size(); ++i) {
      const auto& b = removing[i];
      if (b.start >= a.end) break;
      if (!(a.start < b.end && b.start < a.end)) continue;
      if (cursor < b.start) result.push_back({cursor, b.start});
      if (b.end > cursor) cursor = b.end;
      if (cursor >= a.end) break;
    }
    if (cursor < a.end) result.push_back({cursor, a.end});
  }
  return result;
}

MissedSpeechAudit::Report MissedSpeechAudit::compare(const std::vector<TranscriptCoverageRange>& detectedSpeech,
                                                     const std::vector<TranscriptSegment>& transcript,
                                                     double sourceDuration) {
  auto detected = TranscriptCoverage::unionOf(detectedSpeech, sourceDuration);
  std::vector<TranscriptCoverageRange> segmentRanges;
  segmentRanges.reserve(transcript.size());
  // Just the times are compared; a segment counts as transcribed whatever its text holds.
  for (const auto& segment : transcript) segmentRanges.push_back({segment.start, segment.end});
  auto transcribed = TranscriptCoverage::unionOf(segmentRanges, sourceDuration);

  Report report;
  report.missedSpeechRanges = subtracting(detected, transcribed);
  report.unsupportedTranscriptRanges = subtracting(transcribed, detected);
  report.detectedSpeechDuration = totalDuration(detected);
  report.transcribedDuration = totalDuration(transcribed);
  report.sourceDuration = sourceDuration;
  return report;
}

}  // namespace dedava
