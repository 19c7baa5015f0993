#include "speechkit/speaker_activity_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

namespace {

double dot(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += static_cast<double>(a[i]) * b[i];
  return sum;
}

bool isZero(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// Spans of at most `span` samples, `hop` apart, covering [start, end); the
// last one ends at `end`.
std::vector<std::pair<std::size_t, std::size_t>> spansOf(std::size_t start, std::size_t end, std::size_t span,
                                                         std::size_t hop) {
  if (end - start <= span) return {{start, end}};
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t s = start;; s += hop) {
    if (s + span >= end) {
      spans.emplace_back(end - span, end);
      break;
    }
    spans.emplace_back(s, s + span);
  }
  return spans;
}

}  // namespace

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   SpanEmbedding embedding)
    : SpanClusterActivityModel(std::move(detector), std::move(embedding), Settings{}) {}

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   SpanEmbedding embedding, Settings settings)
    : detector_(std::move(detector)), embedding_(std::move(embedding)), settings_(settings) {}

std::vector<std::pair<std::size_t, std::size_t>> SpanClusterActivityModel::speech(
    std::span<const float> window) const {
  std::vector<float> probabilities;
  VoiceActivityState state = detector_->initialState();
  for (std::size_t start = 0; start < window.size(); start += VoiceActivityDetector::chunkSamples) {
    auto chunk = window.subspan(start, std::min(VoiceActivityDetector::chunkSamples, window.size() - start));
    auto result = detector_->process(chunk, state);
    probabilities.push_back(result.probability);
    state = std::move(result.state);
  }
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& segment :
       segmentSpeech(probabilities, window.size(), SpeechSegmentationSettings{}, detector_->activationThreshold())) {
    auto start = static_cast<std::size_t>(std::max(0.0, std::round(segment.start * sampleRate)));
    auto end = std::min(window.size(), static_cast<std::size_t>(std::max(0.0, std::round(segment.end * sampleRate))));
    if (end > start) ranges.emplace_back(start, end);
  }
  return ranges;
}

std::vector<int> SpanClusterActivityModel::cluster(const std::vector<std::vector<float>>& vectors,
                                                   double joinSimilarity, int maxClusters) {
  const std::size_t n = vectors.size();
  std::vector<std::vector<double>> similarity(n, std::vector<double>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) similarity[i][j] = similarity[j][i] = dot(vectors[i], vectors[j]);
  }
  std::vector<std::size_t> size(n, 1);
  std::vector<std::size_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = i;
  std::vector<bool> alive(n, true);
  std::size_t clusters = n;
  while (clusters > 1) {
    double best = -std::numeric_limits<double>::infinity();
    std::size_t a = 0, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      for (std::size_t j = i + 1; j < n; ++j) {
        if (alive[j] && similarity[i][j] > best) best = similarity[i][j], a = i, b = j;
      }
    }
    if (best < joinSimilarity && clusters <= static_cast<std::size_t>(std::max(1, maxClusters))) break;
    // Average linkage: the merged cluster's similarity is the size-weighted mean.
    for (std::size_t k = 0; k < n; ++k) {
      if (!alive[k] || k == a || k == b) continue;
      double merged = (size[a] * similarity[a][k] + size[b] * similarity[b][k]) / static_cast<double>(size[a] + size[b]);
      similarity[a][k] = similarity[k][a] = merged;
    }
    size[a] += size[b];
    alive[b] = false;
    for (auto& r : root) {
      if (r == b) r = a;
    }
    --clusters;
  }
  std::vector<int> labels(n, -1);
  std::vector<int> numberOfRoot(n, -1);
  int next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (numberOfRoot[root[i]] < 0) numberOfRoot[root[i]] = next++;
    labels[i] = numberOfRoot[root[i]];
  }
  return labels;
}

SpeakerActivityModel::Output SpanClusterActivityModel::run(std::span<const float> window) const {
  const int slots = settings_.slots;
  Output output;
  output.frames = static_cast<std::int64_t>(window.size() / frameSamples);
  output.probabilities.assign(static_cast<std::size_t>(output.frames) * slots, 0.0f);
  const auto span = static_cast<std::size_t>(settings_.spanSeconds * sampleRate);
  const auto hop = static_cast<std::size_t>(settings_.hopSeconds * sampleRate);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<std::vector<float>> embeddings;
  for (auto [start, end] : speech(window)) {
    for (auto piece : spansOf(start, end, span, std::max<std::size_t>(hop, 1))) {
      auto embedding = embedding_(window.subspan(piece.first, piece.second - piece.first));
      if (embedding.empty() || isZero(embedding)) continue;
      spans.push_back(piece);
      embeddings.push_back(std::move(embedding));
    }
  }
  if (spans.empty()) return output;
  auto labels = cluster(embeddings, settings_.clusterSimilarity, slots);
  const int found = *std::max_element(labels.begin(), labels.end()) + 1;
  std::vector<std::vector<float>> centroids(found, std::vector<float>(embeddings[0].size(), 0.0f));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    for (std::size_t d = 0; d < embeddings[i].size(); ++d) centroids[labels[i]][d] += embeddings[i][d];
  }
  for (auto& centroid : centroids) {
    double norm = std::sqrt(dot(centroid, centroid));
    for (float& v : centroid) v = norm > 0 ? static_cast<float>(v / norm) : 0.0f;
  }
  // Each span's slot probabilities, added onto the frames it covers, then averaged.
  std::vector<int> covering(static_cast<std::size_t>(output.frames), 0);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::vector<double> weights(found);
    double top = -std::numeric_limits<double>::infinity(), total = 0;
    for (int c = 0; c < found; ++c) top = std::max(top, weights[c] = dot(embeddings[i], centroids[c]));
    for (int c = 0; c < found; ++c) total += weights[c] = std::exp((weights[c] - top) / settings_.temperature);
    std::size_t first = spans[i].first / frameSamples;
    std::size_t last = std::min(static_cast<std::size_t>(output.frames), spans[i].second / frameSamples);
    for (std::size_t f = first; f < last; ++f) {
      ++covering[f];
      for (int c = 0; c < found; ++c) output.probabilities[f * slots + c] += static_cast<float>(weights[c] / total);
    }
  }
  for (std::size_t f = 0; f < covering.size(); ++f) {
    if (covering[f] < 2) continue;
    for (int c = 0; c < slots; ++c) output.probabilities[f * slots + c] /= static_cast<float>(covering[f]);
  }
  for (float& p : output.probabilities) p = std::clamp(p, 0.0f, 1.0f);
  return output;
}

}  // namespace dedava
