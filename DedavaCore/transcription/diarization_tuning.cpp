/*
 * Names the diarizer's enum choices, checks a tuning record and carries it to and from JSON.
 * Reading and checking are separate steps: fromJson fills the record without calling validate, so
 * a caller that needs the limits enforced calls validate on the result. A new field has to be
 * added to validate, toJson and fromJson alike.
 */
#include "transcription/diarization_tuning.h"

#include "foundation/json_codec.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace dedava {

std::string_view toString(ClusterScore score) {
  switch (score) {
    case ClusterScore::meanPairwiseSimilarity: return "mean pairwise similarity";
    case ClusterScore::summedVoiceCosine: return "summed voices' cosine";
  }
  // Reached only by a value cast from outside the enumerators. With no default case, compilers can
  // warn when a new enumerator is not handled.
  return "unknown cluster score";
}

std::string_view toString(ActivityAnalysis analysis) {
  switch (analysis) {
    case ActivityAnalysis::windowByWindow: return "window by window";
    case ActivityAnalysis::classicalSpans: return "classical spans";
  }
  return "unknown activity analysis";
}

void DiarizationTuning::validate() const {
  // The float activityThreshold widens to double here, so one loop can check all the fields and
  // name the bad one.
  const std::pair<const char*, double> values[] = {
      {"windowSeconds", windowSeconds},
      {"activityThreshold", activityThreshold},
      {"linkThreshold", linkThreshold},
      {"anchorSeconds", anchorSeconds},
      {"sameWindowMergeSimilarity", sameWindowMergeSimilarity},
      {"shortVoiceJoinSimilarity", shortVoiceJoinSimilarity},
      {"minTurnSeconds", minTurnSeconds},
  };
  for (const auto& [name, value] : values) {
    // This must come before the range checks: NaN compares false with everything, so it would slip
    // past both of them. Only windowSeconds has a range; the other fields need only be finite.
    if (!std::isfinite(value)) {
      throw std::invalid_argument(std::string("The diarization tuning's ") + name + " is not a finite number.");
    }
  }
  if (windowSeconds < 0.01) {
    throw std::invalid_argument("The diarization tuning's windowSeconds is too short to hold one 10 ms frame.");
  }
  if (windowSeconds > longestWindowSeconds) {
    throw std::invalid_argument(
        "The diarization tuning's windowSeconds is longer than a day; use a window of at most " +
        std::to_string(static_cast<int>(longestWindowSeconds)) + " seconds.");
  }
}

Json DiarizationTuning::toJson() const {
  return JsonObjectWriter()
      .set("windowSeconds", windowSeconds)
      .set("activityThreshold", activityThreshold)
      .set("linkThreshold", linkThreshold)
      .set("anchorSeconds", anchorSeconds)
      .set("sameWindowMergeSimilarity", sameWindowMergeSimilarity)
      .set("shortVoiceJoinSimilarity", shortVoiceJoinSimilarity)
      .set("minTurnSeconds", minTurnSeconds)
      .take();
}

// The keys must match those toJson writes. Each field is read as required, so the defaults in the
// struct are not used as a fallback for an absent key.
DiarizationTuning DiarizationTuning::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  DiarizationTuning tuning;
  tuning.windowSeconds = reader.required<double>("windowSeconds");
  tuning.activityThreshold = reader.required<float>("activityThreshold");
  tuning.linkThreshold = reader.required<double>("linkThreshold");
  tuning.anchorSeconds = reader.required<double>("anchorSeconds");
  tuning.sameWindowMergeSimilarity = reader.required<double>("sameWindowMergeSimilarity");
  tuning.shortVoiceJoinSimilarity = reader.required<double>("shortVoiceJoinSimilarity");
  tuning.minTurnSeconds = reader.required<double>("minTurnSeconds");
  return tuning;
}

}  // namespace dedava
