/*
 * Works out which parts of a recording its segments cover and moves the coverage types to and from
 * JSON. Building and reading both send their range lists through bounded or unionOf, so a list
 * from a stored file meets the same order and limits as a freshly computed one. Unread ranges are
 * only bounded, while the other lists are merged as well. Detected speech is limited by its own
 * audio duration, not by the coverage's source duration.
 */
#include "transcript/transcript_coverage.h"

#include "foundation/json_codec.h"
#include "transcript/transcript.h"


namespace dedava {

// Overlaps count twice: 0 to 5 and 3 to 8 give 10, not 8. Pass a merged list, as make does, to get
// the time really covered.
double totalDuration(const std::vector<TranscriptCoverageRange>& ranges) {
  double total = 0;
  for (const auto& range : ranges) total += range.duration();
  return total;
}

Json TranscriptCoverageRange::toJson() const { return JsonObjectWriter().set("start", start).set("end", end).take(); }

TranscriptCoverageRange TranscriptCoverageRange::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return {reader.required<double>("start"), reader.required<double>("end")};
}

Json TranscriptUnreadRange::toJson() const {
  return JsonObjectWriter()
      .set("start", start)
      .set("end", end)
      .set("criterion", criterion)
      .set("attemptCount", attemptCount)
      .set("peakAbsoluteAmplitude", peakAbsoluteAmplitude)
      .take();
}

TranscriptUnreadRange TranscriptUnreadRange::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  TranscriptUnreadRange range;
  range.start = reader.required<double>("start");
  range.end = reader.required<double>("end");
  range.criterion = reader.required<std::string>("criterion");
  range.attemptCount = reader.required<std::int64_t>("attemptCount");
  range.peakAbsoluteAmplitude = reader.optional<float>("peakAbsoluteAmplitude");
  return range;
}

// A range that runs past audioDuration is cut there, so the result can hold fewer and shorter
// ranges than were passed in.
TranscriptDetectedSpeech TranscriptDetectedSpeech::make(std::string detector, std::string segmentation,
                                                        double audioDuration,
                                                        const std::vector<TranscriptCoverageRange>& ranges) {
  return {std::move(detector), std::move(segmentation), audioDuration,
          TranscriptCoverage::unionOf(ranges, audioDuration)};
}

Json TranscriptDetectedSpeech::toJson() const {
  return JsonObjectWriter()
      .set("detector", detector)
      .set("segmentation", segmentation)
      .set("audioDuration", audioDuration)
      .set("ranges", ranges)
      .take();
}

TranscriptDetectedSpeech TranscriptDetectedSpeech::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // Going through make merges and bounds the stored ranges again, so a hand-edited file can't
  // bring in unsorted or overlapping ones.
  return make(reader.required<std::string>("detector"), reader.required<std::string>("segmentation"),
              reader.required<double>("audioDuration"),
              reader.required<std::vector<TranscriptCoverageRange>>("ranges"));
}

// bounded sorts by start, so a range can touch only the last merged one and a single pass is
// enough. Over 8 s, the ranges 5 to 9, 0 to 2 and 2 to 3 become 0 to 3 and 5 to 8.
std::vector<TranscriptCoverageRange> TranscriptCoverage::unionOf(const std::vector<TranscriptCoverageRange>& ranges,
                                                                 double sourceDuration) {
  std::vector<TranscriptCoverageRange> merged;
  for (const auto& range : bounded(ranges, sourceDuration)) {
    if (!merged.empty() && range.start <= merged.back().end) {
      // A range lying inside the last one must not shorten it: 2 to 3 after 0 to 10 leaves 0 to
      // 10.
      if (range.end > merged.back().end) merged.back().end = range.end;
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// The gaps are what remains between the merged segments. For 10 s with segments 1 to 3, 2 to 5 and
// 7 to 12, the covered ranges are 1 to 5 and 7 to 10, coveredDuration is 7 and the gaps are 0 to 1
// and 5 to 7.
TranscriptCoverage TranscriptCoverage::make(double sourceDuration, const std::vector<TranscriptSegment>& segments,
                                            const std::vector<TranscriptCoverageRange>& modelReportedNoSpeechRanges,
                                            const std::optional<std::vector<TranscriptUnreadRange>>& unreadRanges,
                                            std::optional<TranscriptDetectedSpeech> detectedSpeech) {
  std::vector<TranscriptCoverageRange> segmentRanges;
  segmentRanges.reserve(segments.size());
  for (const auto& segment : segments) segmentRanges.push_back({segment.start, segment.end});
  auto covered = unionOf(segmentRanges, sourceDuration);

  TranscriptCoverage coverage;
  coverage.sourceDuration = sourceDuration;
  coverage.coveredDuration = totalDuration(covered);
  // The cursor marks the end of the time accounted for so far. Without segments it stays at 0, and
  // the whole recording becomes one gap if its duration is above 0.
  double cursor = 0;
  for (const auto& range : covered) {
    if (cursor < range.start) coverage.uncoveredRanges.push_back({cursor, range.start});
    if (range.end > cursor) cursor = range.end;
  }
  if (cursor < sourceDuration) coverage.uncoveredRanges.push_back({cursor, sourceDuration});
  coverage.modelReportedNoSpeechRanges = unionOf(modelReportedNoSpeechRanges, sourceDuration);
  // An absent list stays absent, which differs from an empty one. Merging would lose the criterion
  // and attempt count of the single stretches, so they are only bounded.
  if (unreadRanges) coverage.unreadRanges = bounded(*unreadRanges, sourceDuration);
  coverage.detectedSpeech = std::move(detectedSpeech);
  return coverage;
}

std::optional<double> TranscriptCoverage::coveredProportion() const {
  if (sourceDuration > 0) return coveredDuration / sourceDuration;
  return std::nullopt;
}

Json TranscriptCoverage::toJson() const {
  return JsonObjectWriter()
      .set("sourceDuration", sourceDuration)
      .set("coveredDuration", coveredDuration)
      .set("uncoveredRanges", uncoveredRanges)
      .set("modelReportedNoSpeechRanges", modelReportedNoSpeechRanges)
      .set("unreadRanges", unreadRanges)
      .set("detectedSpeech", detectedSpeech)
      .take();
}

TranscriptCoverage TranscriptCoverage::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  TranscriptCoverage coverage;
  // Must be read before the range lists, which are clipped to it.
  coverage.sourceDuration = reader.required<double>("sourceDuration");
  coverage.coveredDuration = reader.required<double>("coveredDuration");
  coverage.uncoveredRanges =
      unionOf(reader.required<std::vector<TranscriptCoverageRange>>("uncoveredRanges"), coverage.sourceDuration);
  coverage.modelReportedNoSpeechRanges = unionOf(
      reader.required<std::vector<TranscriptCoverageRange>>("modelReportedNoSpeechRanges"), coverage.sourceDuration);
  if (auto unread = reader.optional<std::vector<TranscriptUnreadRange>>("unreadRanges")) {
    coverage.unreadRanges = bounded(*unread, coverage.sourceDuration);
  }
  coverage.detectedSpeech = reader.optional<TranscriptDetectedSpeech>("detectedSpeech");
  return coverage;
}

}  // namespace dedava
