// Diarization error rate (DER) of a hypothesis diarization against a
// reference: missed speech, false alarm and speaker confusion, after mapping
// hypothesis speakers one-to-one onto reference speakers so that their common
// speaking time is largest. Optionally a collar around every reference
// boundary and the stretches where reference speakers overlap are not scored.
#pragma once

#include "foundation/json_value.h"
#include "transcription/speaker_turn.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dedava {

class DiarizationScorer {
 public:
  struct Interval {
    double start = 0;
    double end = 0;
    bool operator==(const Interval&) const = default;
  };

  struct Report {
    double referenceSpeech = 0;  // scored reference speaker-seconds
    double missed = 0;
    double falseAlarm = 0;
    double confusion = 0;
    std::map<std::string, std::string> mapping;  // hypothesis speaker -> reference speaker
    std::int64_t referenceSpeakerCount = 0;
    std::int64_t hypothesisSpeakerCount = 0;

    // Each is 0 when there is no reference speech.
    double der() const;
    double missedRate() const;
    double falseAlarmRate() const;
    double confusionRate() const;
    // "DER 4.25% (missed 4.25%, false alarm 0.00%, confusion 0.00%)"
    std::string summary() const;

    static Report zero() { return {}; }
    // Durations and counts added; the sum has no mapping.
    Report operator+(const Report& other) const;

    bool operator==(const Report&) const = default;
    Json toJson() const;
    static Report fromJson(const Json& json, const JsonPath& path);
  };

  // `collarSeconds` is the whole width ignored around a reference boundary
  // (half before, half after). A negative or non-finite one throws
  // std::invalid_argument.
  explicit DiarizationScorer(double collarSeconds = 0, bool skipOverlap = false);

  double collar() const { return collar_; }
  bool skipOverlap() const { return skipOverlap_; }
  bool operator==(const DiarizationScorer&) const = default;

  Report score(const std::vector<SpeakerTurn>& reference, const std::vector<SpeakerTurn>& hypothesis) const;

  // The steps of a score, exposed for their own tests.
  static std::vector<std::string> orderedSpeakers(const std::vector<SpeakerTurn>& turns);
  // The union as sorted, disjoint intervals; touching intervals merge, empty ones vanish.
  static std::vector<Interval> support(std::vector<Interval> intervals);
  // Per speaker (first-appearance order) its turns merged, in time order.
  static std::vector<SpeakerTurn> perSpeakerSupport(const std::vector<SpeakerTurn>& turns);
  // Where at least two turns overlap; touching turns do not.
  static std::vector<Interval> overlapRegions(const std::vector<SpeakerTurn>& turns);
  // The window [lo, hi] without the sorted, disjoint excluded intervals.
  static std::vector<Interval> subtract(Interval window, const std::vector<Interval>& excluded);

 private:
  double collar_;
  bool skipOverlap_;
};

}  // namespace dedava
