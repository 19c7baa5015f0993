// How much of a recording a transcript accounts for: covered time, the gaps,
// the stretches the speech model called silent, the stretches the recognizer
// could not read, and what the voice-activity detector heard. Every range list
// is kept sorted inside 0 to the recording's duration.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_value.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct TranscriptSegment;

// A range kind that bounding accepts: start, end, and a copy with new bounds
// that keeps every other field.
template <typename R>
concept TranscriptBoundedRange = requires(const R& range, double value) {
  { range.start } -> std::convertible_to<double>;
  { range.end } -> std::convertible_to<double>;
  { range.withBounds(value, value) } -> std::same_as<R>;
};

struct TranscriptCoverageRange {
  double start = 0;
  double end = 0;

  TranscriptCoverageRange withBounds(double newStart, double newEnd) const { return {newStart, newEnd}; }
  double duration() const { return end > start ? end - start : 0; }

  bool operator==(const TranscriptCoverageRange&) const = default;
  void hashInto(HashBuilder& hash) const { hash.add(start).add(end); }
  Json toJson() const;
  static TranscriptCoverageRange fromJson(const Json& json, const JsonPath& path);
};

// A stretch the recognizer gave up on. Never merged with its neighbours.
struct TranscriptUnreadRange {
  double start = 0;
  double end = 0;
  std::string criterion;  // dotted identifier, e.g. "nemotron.repetition"
  std::int64_t attemptCount = 0;
  std::optional<float> peakAbsoluteAmplitude;  // full scale 1; absent when not measured

  TranscriptUnreadRange withBounds(double newStart, double newEnd) const {
    TranscriptUnreadRange copy = *this;
    copy.start = newStart;
    copy.end = newEnd;
    return copy;
  }
  double duration() const { return end - start > 0 ? end - start : 0; }
  bool isDigitallySilent() const { return peakAbsoluteAmplitude.has_value() && *peakAbsoluteAmplitude == 0; }

  bool operator==(const TranscriptUnreadRange&) const = default;
  void hashInto(HashBuilder& hash) const {
    hash.add(start).add(end).add(criterion).add(attemptCount).add(peakAbsoluteAmplitude);
  }
  Json toJson() const;
  static TranscriptUnreadRange fromJson(const Json& json, const JsonPath& path);
};

// Sum of the ranges' lengths, a negative length counting as 0.
double totalDuration(const std::vector<TranscriptCoverageRange>& ranges);

// The voice-activity detector's speech ranges for the audio it read.
struct TranscriptDetectedSpeech {
  std::string detector;      // "silero-vad"
  std::string segmentation;  // the detector's settings as one line
  double audioDuration = 0;
  std::vector<TranscriptCoverageRange> ranges;  // merged, sorted, inside 0...audioDuration

  // Stores the union of the ranges over 0 to audioDuration.
  static TranscriptDetectedSpeech make(std::string detector, std::string segmentation, double audioDuration,
                                       const std::vector<TranscriptCoverageRange>& ranges);

  bool operator==(const TranscriptDetectedSpeech&) const = default;
  void hashInto(HashBuilder& hash) const { hash.add(detector).add(segmentation).add(audioDuration).add(ranges); }
  Json toJson() const;
  static TranscriptDetectedSpeech fromJson(const Json& json, const JsonPath& path);
};

struct TranscriptCoverage {
  double sourceDuration = 0;
  double coveredDuration = 0;
  std::vector<TranscriptCoverageRange> uncoveredRanges;
  std::vector<TranscriptCoverageRange> modelReportedNoSpeechRanges;
  std::optional<std::vector<TranscriptUnreadRange>> unreadRanges;
  std::optional<TranscriptDetectedSpeech> detectedSpeech;

  // The coverage of a set of segments over a recording of sourceDuration
  // seconds; only segment start and end count, word timings play no part.
  static TranscriptCoverage make(double sourceDuration, const std::vector<TranscriptSegment>& segments,
                                 const std::vector<TranscriptCoverageRange>& modelReportedNoSpeechRanges,
                                 const std::optional<std::vector<TranscriptUnreadRange>>& unreadRanges = std::nullopt,
                                 std::optional<TranscriptDetectedSpeech> detectedSpeech = std::nullopt);

  // Clips each range to 0...sourceDuration, drops non-finite and empty ones,
  // and sorts by start then end (stable). Never merges.
  template <TranscriptBoundedRange R>
  static std::vector<R> bounded(const std::vector<R>& ranges, double sourceDuration);

  // Bounds the ranges, then merges overlapping and touching ones.
  static std::vector<TranscriptCoverageRange> unionOf(const std::vector<TranscriptCoverageRange>& ranges,
                                                      double sourceDuration);

  // coveredDuration / sourceDuration; none for a source of 0 s or less.
  std::optional<double> coveredProportion() const;

  bool operator==(const TranscriptCoverage&) const = default;
  void hashInto(HashBuilder& hash) const {
    hash.add(sourceDuration).add(coveredDuration).add(uncoveredRanges).add(modelReportedNoSpeechRanges).add(unreadRanges).add(
        detectedSpeech);
  }
  Json toJson() const;
  // Normalises the stored ranges; coveredDuration is taken as stored.
  static TranscriptCoverage fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava

#include "transcript/transcript_coverage_bounded.h"
