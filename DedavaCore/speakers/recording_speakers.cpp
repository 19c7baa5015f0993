/*
 * Turns one diarization result into speaker records: turn embeddings are averaged per local label
 * into centroids, and the turns are ranked by talk time into numbered speakers that carry those
 * centroids. The centroids have to be computed first, since the speaker list looks its labels up
 * in them; a label without one still gets a speaker. Speakers and transcript segments get their
 * ids from the same helper, so they match only when both are given the same asset id. No state is
 * kept between calls.
 */
#include "speakers/recording_speakers.h"

#include "foundation/format.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dedava {

namespace {

struct Accumulator {
  std::vector<float> sum;
  float weight = 0;
};

bool isFinite(const std::vector<float>& vector) {
  return std::all_of(vector.begin(), vector.end(), [](float value) { return std::isfinite(value); });
}

std::vector<float> unitCentroid(const Accumulator& accumulator) {
  std::vector<float> mean(accumulator.sum);
  for (float& value : mean) value /= accumulator.weight;
  float squares = 0;
  for (float value : mean) squares += value * value;
  const float norm = std::sqrt(squares);
  // Embeddings that cancel out leave a zero mean, which stays zero instead of being divided into
  // NaN. Otherwise a mean of {3, 4} has norm 5 and becomes {0.6, 0.8}.
  if (norm > 0) {
    for (float& value : mean) value /= norm;
  }
  return mean;
}

}  // namespace

MiningPipelineSpeakers::Centroids MiningPipelineSpeakers::perSourceCentroids(const LocalDiarizer::Result& result) {
  if (result.turns.size() != result.embeddings.size()) return {};
  std::map<std::string, Accumulator> accumulators;
  for (std::size_t i = 0; i < result.turns.size(); ++i) {
    const SpeakerTurn& turn = result.turns[i];
    const std::vector<float>& embedding = result.embeddings[i];
    // A non-finite value would poison the centroid, and a project holding one
    // could never be written again.
    if (embedding.empty() || !isFinite(embedding)) continue;
    // The floor keeps the accumulated weight above zero, which unitCentroid divides by.
    const auto weight = static_cast<float>(std::max(turn.end - turn.start, minimumTurnWeightSeconds));
    auto found = accumulators.find(turn.speakerId);
    // The label's first usable embedding fixes the width that its later ones must have.
    if (found == accumulators.end()) {
      Accumulator fresh{embedding, weight};
      for (float& value : fresh.sum) value *= weight;
      accumulators.emplace(turn.speakerId, std::move(fresh));
      continue;
    }
    Accumulator& accumulator = found->second;
    if (accumulator.sum.size() != embedding.size()) continue;
    for (std::size_t k = 0; k < embedding.size(); ++k) accumulator.sum[k] += embedding[k] * weight;
    accumulator.weight += weight;
  }
  Centroids centroids;
  for (const auto& [label, accumulator] : accumulators) {
    std::vector<float> centroid = unitCentroid(accumulator);
    // Finite embeddings can still overflow while being summed; the infinity turns into NaN when
    // divided by the norm, and the label is then left out.
    if (isFinite(centroid)) centroids.emplace(label, std::move(centroid));
  }
  return centroids;
}

std::string MiningPipelineSpeakers::namespacedSpeakerID(const Uuid& sourceAssetID, std::string_view localID) {
  return sourceAssetID.text() + "/" + std::string(localID);
}

// Segments without a speaker stay without one. Existing prefixes are not detected, so a second
// pass would prefix the ids again.
Transcript MiningPipelineSpeakers::namespacedTranscript(const Transcript& transcript, const Uuid& sourceAssetID) {
  std::vector<TranscriptSegment> segments = transcript.segments();
  for (auto& segment : segments) {
    if (segment.speakerId) segment.speakerId = namespacedSpeakerID(sourceAssetID, *segment.speakerId);
  }
  return transcript.replacingSegments(std::move(segments));
}

std::vector<Speaker> MiningPipelineSpeakers::makeSpeakers(const std::vector<SpeakerTurn>& turns,
                                                          const Uuid& sourceAssetID, const Centroids& centroids) {
  struct Talker {
    std::string label;
    std::size_t firstIndex = 0;
    double talkSeconds = 0;
  };
  std::vector<Talker> talkers;
  std::map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    // For a new label, talkers.size() is the index the push_back below fills; for a known one,
    // emplace changes nothing and returns the stored index.
    auto [found, inserted] = positions.emplace(turns[i].speakerId, talkers.size());
    if (inserted) talkers.push_back(Talker{turns[i].speakerId, i, 0});
    talkers[found->second].talkSeconds += turns[i].duration();
  }
  // Numbers follow this order, not the labels: if S1 talks for 10 s and S2 for 30 s, S2 becomes
  // "Speaker 1" and keeps S2 as its label.
  std::stable_sort(talkers.begin(), talkers.end(), [](const Talker& a, const Talker& b) {
    if (a.talkSeconds != b.talkSeconds) return a.talkSeconds > b.talkSeconds;
    return a.firstIndex < b.firstIndex;
  });
  std::vector<Speaker> speakers;
  for (std::size_t k = 0; k < talkers.size(); ++k) {
    const std::string& label = talkers[k].label;
    auto centroid = centroids.find(label);
    speakers.push_back(Speaker{namespacedSpeakerID(sourceAssetID, label),
                               "Speaker " + formatInteger(static_cast<std::int64_t>(k + 1)), label, sourceAssetID,
                               std::nullopt, std::nullopt,
                               centroid == centroids.end() ? std::nullopt
                                                           : std::optional<std::vector<float>>(centroid->second)});
  }
  return speakers;
}

}  // namespace dedava
