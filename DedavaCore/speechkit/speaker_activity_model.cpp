#include "speechkit/speaker_activity_model.h"

#include "foundation/cancellation.h"
#include "speechkit/voice_statistics.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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

// The summed vectors of each cluster.
std::vector<std::vector<double>> clusterSums(const std::vector<int>& labels,
                                             const std::vector<std::vector<float>>& vectors, int clusters) {
  std::vector<std::vector<double>> sums(static_cast<std::size_t>(clusters),
                                        std::vector<double>(vectors.front().size(), 0.0));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto& sum = sums[static_cast<std::size_t>(labels[i])];
    for (std::size_t d = 0; d < vectors[i].size(); ++d) sum[d] += vectors[i][d];
  }
  return sums;
}

double length(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum);
}

// Relabels after cluster `from` joined cluster `into`: dense numbers in order
// of first appearance. Returns the cluster count.
int joined(std::vector<int>& labels, int from, int into) {
  for (int& l : labels) {
    if (l == from) l = into;
  }
  std::vector<int> number(labels.size() + 1, -1);
  int next = 0;
  for (int& l : labels) {
    if (number[static_cast<std::size_t>(l)] < 0) number[static_cast<std::size_t>(l)] = next++;
    l = number[static_cast<std::size_t>(l)];
  }
  return next;
}

// Moves each span to the cluster whose summed direction it lies closest to,
// for at most `passes` passes, never emptying a cluster.
void reassignToNearest(std::vector<int>& labels, const std::vector<std::vector<float>>& vectors, int clusters,
                       int passes) {
  for (int pass = 0; pass < passes && clusters > 1; ++pass) {
    const auto sums = clusterSums(labels, vectors, clusters);
    std::vector<double> lengths;
    for (const auto& sum : sums) lengths.push_back(std::max(1e-12, length(sum)));
    bool moved = false;
    std::vector<int> next = labels;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      double top = -std::numeric_limits<double>::infinity();
      for (int c = 0; c < clusters; ++c) {
        double dotted = 0;
        for (std::size_t d = 0; d < vectors[i].size(); ++d) dotted += sums[static_cast<std::size_t>(c)][d] * vectors[i][d];
        const double score = dotted / lengths[static_cast<std::size_t>(c)];
        if (score > top) top = score, next[i] = c;
      }
      moved = moved || next[i] != labels[i];
    }
    std::vector<std::size_t> counts(static_cast<std::size_t>(clusters), 0);
    for (int l : next) ++counts[static_cast<std::size_t>(l)];
    if (!moved || std::count(counts.begin(), counts.end(), 0u) > 0) break;
    labels = std::move(next);
  }
}

// Cuts the clusters down to the speakers the evidence carries (see
// Settings): small clusters join their nearest, then the pair that loses
// least by joining joins while that loss is below the penalty. With a told
// count the same joins go on until that many clusters are left, whatever the
// loss (fewer only where there are fewer). Returns the cluster count.
int settleSpeakerCount(std::vector<int>& labels, const std::vector<std::vector<float>>& vectors,
                       const SpanClusterActivityModel::Settings& settings, std::optional<int> told = std::nullopt) {
  int clusters = *std::max_element(labels.begin(), labels.end()) + 1;
  const double n = static_cast<double>(labels.size());
  const int least = told ? std::max(1, *told) : 1;
  while (clusters > least) {
    const auto sums = clusterSums(labels, vectors, clusters);
    std::vector<std::size_t> counts(static_cast<std::size_t>(clusters), 0);
    for (int l : labels) ++counts[static_cast<std::size_t>(l)];
    const int smallest = static_cast<int>(std::min_element(counts.begin(), counts.end()) - counts.begin());
    const bool isSmall = static_cast<double>(counts[static_cast<std::size_t>(smallest)]) < settings.leastSpeakerShare * n;
    int from = -1, into = -1;
    double leastLoss = std::numeric_limits<double>::infinity();
    for (int a = 0; a < clusters; ++a) {
      for (int b = a + 1; b < clusters; ++b) {
        if (isSmall && a != smallest && b != smallest) continue;
        const auto& sumA = sums[static_cast<std::size_t>(a)];
        const auto& sumB = sums[static_cast<std::size_t>(b)];
        std::vector<double> both = sumA;
        for (std::size_t d = 0; d < both.size(); ++d) both[d] += sumB[d];
        const double loss = length(sumA) + length(sumB) - length(both);
        if (loss < leastLoss) leastLoss = loss, from = b, into = a;
      }
    }
    const double penalty = clusters == 2 ? settings.secondSpeakerPenalty : settings.speakerPenalty;
    if (!told && !isSmall && leastLoss / n >= penalty / std::sqrt(n)) break;
    clusters = joined(labels, from, into);
  }
  reassignToNearest(labels, vectors, clusters, settings.reassignmentPasses);
  return clusters;
}

// Whether the window's spans are settled into speakers (see Settings): the
// window holds the whole recording or a long part of it, and the model has a
// penalty to settle by. Without a told count the penalty then decides how
// many speakers there are; with one, the same joins stop at that count.
bool settlesSpeakers(const SpanClusterActivityModel::Settings& settings, std::size_t windowSamples,
                     const SpeakerActivityModel::WindowContext& context) {
  const bool hasPenalty = settings.secondSpeakerPenalty > 0 || settings.speakerPenalty > 0 ||
                          settings.leastSpeakerShare > 0;
  const bool isLongPart = settings.longPartWindowSeconds > 0 &&
                          static_cast<double>(windowSamples) >=
                              settings.longPartWindowSeconds * SpanClusterActivityModel::sampleRate;
  return hasPenalty && (context.isWholeRecording || isLongPart);
}

// Each frame's slot probabilities: every span's softmax over the clusters'
// summed directions, added onto the frames it covers, then averaged.
void addSlotProbabilities(SpeakerActivityModel::Output& output, int slots,
                          const std::vector<SpanClusterActivityModel::Span>& spans,
                          const std::vector<std::vector<float>>& embeddings, const std::vector<int>& labels,
                          int clusters, double temperature) {
  constexpr std::size_t frameSamples = SpeakerActivityModel::frameSamples;
  std::vector<std::vector<float>> centroids(clusters, std::vector<float>(embeddings[0].size(), 0.0f));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    for (std::size_t d = 0; d < embeddings[i].size(); ++d) centroids[labels[i]][d] += embeddings[i][d];
  }
  for (auto& centroid : centroids) {
    double norm = std::sqrt(dot(centroid, centroid));
    for (float& v : centroid) v = norm > 0 ? static_cast<float>(v / norm) : 0.0f;
  }
  std::vector<int> covering(static_cast<std::size_t>(output.frames), 0);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::vector<double> weights(clusters);
    double top = -std::numeric_limits<double>::infinity(), total = 0;
    for (int c = 0; c < clusters; ++c) top = std::max(top, weights[c] = dot(embeddings[i], centroids[c]));
    for (int c = 0; c < clusters; ++c) total += weights[c] = std::exp((weights[c] - top) / temperature);
    std::size_t first = spans[i].first / frameSamples;
    std::size_t last = std::min(static_cast<std::size_t>(output.frames), spans[i].second / frameSamples);
    for (std::size_t f = first; f < last; ++f) {
      ++covering[f];
      for (int c = 0; c < clusters; ++c) output.probabilities[f * slots + c] += static_cast<float>(weights[c] / total);
    }
  }
  for (std::size_t f = 0; f < covering.size(); ++f) {
    if (covering[f] < 2) continue;
    for (int c = 0; c < slots; ++c) output.probabilities[f * slots + c] /= static_cast<float>(covering[f]);
  }
  for (float& p : output.probabilities) p = std::clamp(p, 0.0f, 1.0f);
}

// The spans' labels (clustered down to the slot count) after the count the
// voices' gains decide (see Settings::speakerGainPenalty): frameLabels gives
// the labelling of the frames that spans settled into a count make, and
// measure makes the gain of a labelling once the first one is to be measured.
std::vector<int> countedByGains(
    const std::vector<std::vector<float>>& embeddings, const std::vector<int>& labels,
    const SpanClusterActivityModel::Settings& settings,
    const std::function<std::vector<int>(const std::vector<int>& spanLabels, int count)>& frameLabels,
    const std::function<SpanClusterActivityModel::VoiceGain()>& measure) {
  // The spans settled into `count` speakers, as if told it, and the frames'
  // labels after them; none where the spans hold fewer voices.
  auto settledInto = [&](int count) -> std::optional<std::pair<std::vector<int>, std::vector<int>>> {
    std::vector<int> candidate = labels;
    if (settleSpeakerCount(candidate, embeddings, settings, count) < count) return std::nullopt;
    auto frames = frameLabels(candidate, count);
    return std::pair{std::move(candidate), std::move(frames)};
  };
  const int slots = settings.slotCount;
  std::vector<int> chosen(labels.size(), 0);
  auto two = settledInto(2);
  if (!two) return chosen;
  const SpanClusterActivityModel::VoiceGain gainOf = measure();
  auto gain = gainOf(two->second);
  if (static_cast<double>(gain.frames) < settings.leastGainFrames) {
    std::vector<int> settled = labels;
    settleSpeakerCount(settled, embeddings, settings);
    return settled;
  }
  // The second speaker also has to stand apart in the spans as the penalty
  // without voice gains asks: where the two measures disagree, the evidence
  // is weak.
  const auto sums = clusterSums(two->first, embeddings, 2);
  std::vector<double> both = sums[0];
  for (std::size_t d = 0; d < both.size(); ++d) both[d] += sums[1][d];
  const double loss = length(sums[0]) + length(sums[1]) - length(both);
  if (loss < settings.secondSpeakerPenalty * std::sqrt(static_cast<double>(labels.size()))) return chosen;
  double previous = 0;
  for (int count = 2; count <= slots; ++count) {
    std::optional<std::pair<std::vector<int>, std::vector<int>>> settled;
    if (count == 2) {
      settled = std::move(two);
    } else {
      settled = settledInto(count);
      if (!settled) break;
      gain = gainOf(settled->second);
    }
    const double frameCount = std::max<double>(1, static_cast<double>(gain.frames));
    const double least =
        settings.speakerGainPenalty * (count == 2 ? 1 : settings.furtherSpeakerGainFactor) / std::pow(frameCount, 0.75);
    if (!(gain.perFrame - previous > least)) break;
    previous = gain.perFrame;
    chosen = std::move(settled->first);
  }
  return chosen;
}

// Each frame's speaker after spans' labels: the slot the spans covering it
// give the most probability (none where no span covers it).
std::vector<int> frameLabelsOf(std::int64_t frames, int slots, const std::vector<SpanClusterActivityModel::Span>& spans,
                               const std::vector<std::vector<float>>& embeddings, const std::vector<int>& labels,
                               int count, double temperature) {
  SpeakerActivityModel::Output output;
  output.frames = frames;
  output.probabilities.assign(static_cast<std::size_t>(frames) * slots, 0.0f);
  addSlotProbabilities(output, slots, spans, embeddings, labels, count, temperature);
  std::vector<int> frameLabels(static_cast<std::size_t>(frames), -1);
  for (std::int64_t f = 0; f < frames; ++f) {
    float best = 0;
    for (int c = 0; c < count; ++c) {
      const float p = output.probabilities[static_cast<std::size_t>(f * slots + c)];
      if (p > best) best = p, frameLabels[static_cast<std::size_t>(f)] = c;
    }
  }
  return frameLabels;
}

}  // namespace

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   SpanEmbedding embedding)
    : SpanClusterActivityModel(std::move(detector), std::move(embedding), Settings{}) {}

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   SpanEmbedding embedding, Settings settings)
    : SpanClusterActivityModel(
          std::move(detector),
          [embedding = std::move(embedding)](std::span<const float> window, const std::vector<Span>& spans,
                                             const WindowContext&) {
            std::vector<std::vector<float>> embeddings;
            for (auto [start, end] : spans) embeddings.push_back(embedding(window.subspan(start, end - start)));
            return embeddings;
          },
          std::move(settings)) {}

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   WindowSpanEmbedding embedding, Settings settings, VoiceGains gains)
    : SpanClusterActivityModel(std::move(detector), std::move(embedding), std::move(settings), std::move(gains), {}) {}

SpanClusterActivityModel::SpanClusterActivityModel(std::shared_ptr<const VoiceActivityDetector> detector,
                                                   WindowSpanEmbedding embedding, Settings settings, VoiceGains gains,
                                                   RecordingSpans::Settle settleRecording)
    : detector_(std::move(detector)),
      embedding_(std::move(embedding)),
      settings_(std::move(settings)),
      gains_(std::move(gains)),
      settleRecording_(std::move(settleRecording)) {}

std::optional<SpeakerActivityModel::RecordingSpans> SpanClusterActivityModel::recordingSpans() const {
  if (!settleRecording_) return std::nullopt;
  return RecordingSpans{settings_.spanSeconds, settings_.hopSeconds,
                        [this](std::span<const float> samples, const std::stop_token& stopToken) {
                          return speech(samples, stopToken);
                        },
                        settleRecording_};
}

std::vector<std::pair<std::size_t, std::size_t>> SpanClusterActivityModel::speech(
    std::span<const float> window, const std::stop_token& stopToken) const {
  // The detector carries its state from chunk to chunk, so one window's
  // speech is found on one thread; the stop is checked every 64 chunks.
  constexpr std::size_t chunksBetweenStopChecks = 64;
  std::vector<float> probabilities;
  VoiceActivityState state = detector_->initialState();
  for (std::size_t start = 0, index = 0; start < window.size(); start += VoiceActivityDetector::chunkSamples, ++index) {
    if (index % chunksBetweenStopChecks == 0 && stopToken.stop_requested()) throw CancelledError();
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
                                                   double joinSimilarity, int maxClusters, Linkage linkage) {
  const std::size_t n = vectors.size();
  std::vector<std::vector<double>> sums;
  if (linkage == Linkage::centroid) {
    for (const auto& v : vectors) sums.emplace_back(v.begin(), v.end());
  }
  auto cosine = [](const std::vector<double>& x, const std::vector<double>& y) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t d = 0; d < x.size(); ++d) xy += x[d] * y[d], xx += x[d] * x[d], yy += y[d] * y[d];
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  std::vector<std::vector<double>> similarity(n, std::vector<double>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) similarity[i][j] = similarity[j][i] = dot(vectors[i], vectors[j]);
  }
  std::vector<std::size_t> size(n, 1);
  std::vector<std::size_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = i;
  std::vector<bool> alive(n, true);
  // Each row's closest later cluster: the first of the row's highest
  // similarities, as a scan of the rows in order finds it; none where the row
  // has no later cluster. The closest pair is then the first row's best of
  // the highest, the pair a scan of the whole matrix finds.
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<double> rowBest(n, -std::numeric_limits<double>::infinity());
  std::vector<std::size_t> rowClosest(n, none);
  auto findClosest = [&](std::size_t i) {
    rowBest[i] = -std::numeric_limits<double>::infinity();
    rowClosest[i] = none;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (alive[j] && similarity[i][j] > rowBest[i]) rowBest[i] = similarity[i][j], rowClosest[i] = j;
    }
  };
  for (std::size_t i = 0; i < n; ++i) findClosest(i);
  std::size_t clusters = n;
  while (clusters > 1) {
    double best = -std::numeric_limits<double>::infinity();
    std::size_t a = 0, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (alive[i] && rowClosest[i] != none && rowBest[i] > best) best = rowBest[i], a = i, b = rowClosest[i];
    }
    if (best < joinSimilarity && clusters <= static_cast<std::size_t>(std::max(1, maxClusters))) break;
    if (linkage == Linkage::centroid) {
      // Centroid linkage: the cosine of the clusters' summed vectors.
      for (std::size_t d = 0; d < sums[a].size(); ++d) sums[a][d] += sums[b][d];
      for (std::size_t k = 0; k < n; ++k) {
        if (alive[k] && k != a && k != b) similarity[a][k] = similarity[k][a] = cosine(sums[a], sums[k]);
      }
    } else {
      // Average linkage: the merged cluster's similarity is the size-weighted mean.
      for (std::size_t k = 0; k < n; ++k) {
        if (!alive[k] || k == a || k == b) continue;
        double merged =
            (size[a] * similarity[a][k] + size[b] * similarity[b][k]) / static_cast<double>(size[a] + size[b]);
        similarity[a][k] = similarity[k][a] = merged;
      }
    }
    size[a] += size[b];
    alive[b] = false;
    for (auto& r : root) {
      if (r == b) r = a;
    }
    --clusters;
    // Rows before a saw their similarity to a change and b go; rows after a
    // saw only b go; row a changed whole.
    for (std::size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      const bool lostClosest = rowClosest[i] == b || rowClosest[i] == none || (i < a && rowClosest[i] == a);
      if (i == a || lostClosest) {
        findClosest(i);
      } else if (i < a && (similarity[i][a] > rowBest[i] || (similarity[i][a] == rowBest[i] && a < rowClosest[i]))) {
        rowBest[i] = similarity[i][a];
        rowClosest[i] = a;
      }
    }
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

std::vector<int> SpanClusterActivityModel::countedByVoiceGains(std::span<const float> window,
                                                               const std::vector<Span>& spans,
                                                               const std::vector<std::vector<float>>& embeddings,
                                                               const std::vector<int>& labels,
                                                               const WindowContext& context) const {
  const auto frames = static_cast<std::int64_t>(window.size() / frameSamples);
  return countedByGains(
      embeddings, labels, settings_,
      [&](const std::vector<int>& spanLabels, int count) {
        return frameLabelsOf(frames, settings_.slotCount, spans, embeddings, spanLabels, count, settings_.temperature);
      },
      [&] { return gains_(window, context); });
}

SpeakerActivityModel::Output SpanClusterActivityModel::run(std::span<const float> window) const {
  return run(window, WindowContext{});
}

SpeakerActivityModel::Output SpanClusterActivityModel::run(std::span<const float> window,
                                                           const WindowContext& context) const {
  const int slots = settings_.slotCount;
  Output output;
  output.frames = static_cast<std::int64_t>(window.size() / frameSamples);
  output.probabilities.assign(static_cast<std::size_t>(output.frames) * slots, 0.0f);
  const auto span = static_cast<std::size_t>(settings_.spanSeconds * sampleRate);
  const auto hop = static_cast<std::size_t>(settings_.hopSeconds * sampleRate);
  std::vector<Span> found;
  for (auto [start, end] : speech(window, context.work.stopToken)) {
    for (auto piece : spansOf(start, end, span, std::max<std::size_t>(hop, 1))) found.push_back(piece);
  }
  std::vector<Span> spans;
  std::vector<std::vector<float>> embeddings;
  auto all = found.empty() ? std::vector<std::vector<float>>{} : embedding_(window, found, context);
  context.work.checkStop();
  for (std::size_t i = 0; i < found.size() && i < all.size(); ++i) {
    if (all[i].empty() || isZero(all[i])) continue;
    spans.push_back(found[i]);
    embeddings.push_back(std::move(all[i]));
  }
  if (spans.empty()) return output;
  constexpr double joinAll = std::numeric_limits<double>::infinity();
  std::vector<int> labels;
  int clusters = 0;
  if (settlesSpeakers(settings_, window.size(), context)) {
    labels = cluster(embeddings, joinAll, slots, settings_.linkage);
    if (gains_ && settings_.speakerGainPenalty > 0 && !context.speakerCount) {
      labels = countedByVoiceGains(window, spans, embeddings, labels, context);
      clusters = *std::max_element(labels.begin(), labels.end()) + 1;
    } else {
      clusters = settleSpeakerCount(labels, embeddings, settings_, context.speakerCount);
    }
  } else if (context.speakerCount) {
    labels = cluster(embeddings, joinAll, std::clamp(*context.speakerCount, 1, slots), settings_.linkage);
    clusters = *std::max_element(labels.begin(), labels.end()) + 1;
  } else {
    labels = cluster(embeddings, settings_.clusterSimilarity, slots, settings_.linkage);
    clusters = *std::max_element(labels.begin(), labels.end()) + 1;
  }
  addSlotProbabilities(output, slots, spans, embeddings, labels, clusters, settings_.temperature);
  return output;
}

namespace {

// The shares of neighbouring span pairs taken to measure how one voice
// varies. Where turns are long, nearly all neighbours share a voice; in
// natural turn-taking many straddle a change of voice, and only the half that
// differ least are of one voice. A window that settles its own speakers
// (deciding their count, or into the count it is told) is measured both ways
// and keeps the way that tells those speakers apart more clearly; a shorter
// part of a recording keeps the first, so that its voices link to other
// windows'.
constexpr double neighbourSharesOfOneVoice[] = {0.9, 0.5};
// Spans whose statistics one thread takes at a time.
constexpr std::size_t spansPerBlock = 64;

// Unit-length weighed statistics (all zeros where a span has none).
std::vector<std::vector<float>> embeddedBy(const VoiceStatisticsScale& scale,
                                           const std::vector<std::vector<float>>& statistics) {
  std::vector<std::vector<float>> embeddings;
  for (const auto& values : statistics) {
    if (values.empty()) {
      embeddings.emplace_back(VoiceFeatures::statisticCount + 1, 0.0f);
      continue;
    }
    auto weighed = scale.weighed(values);
    double norm = 0;
    for (float v : weighed) norm += static_cast<double>(v) * v;
    for (float& v : weighed) v = static_cast<float>(v / std::sqrt(norm));
    embeddings.push_back(std::move(weighed));
  }
  return embeddings;
}

// The speakers the model would find among embedded spans: each present
// (not all-zero) span's cluster, the cluster count, and how clearly they
// stand apart: how much better their clusters fit the spans than one cluster
// does, per span; 0 for one speaker.
struct SettledSpans {
  std::vector<int> clustered;  // per present span, clustered down to the slot count
  std::vector<int> labels;     // per present span
  int clusters = 0;
  double separation = 0;
};

SettledSpans settledSpans(const std::vector<std::vector<float>>& embeddings,
                          const SpanClusterActivityModel::Settings& settings, std::optional<int> told) {
  std::vector<std::vector<float>> present;
  for (const auto& e : embeddings) {
    if (!isZero(e)) present.push_back(e);
  }
  SettledSpans settled;
  if (present.size() < 2) {
    settled.labels.assign(present.size(), 0);
    settled.clusters = present.empty() ? 0 : 1;
    return settled;
  }
  settled.clustered = SpanClusterActivityModel::cluster(present, std::numeric_limits<double>::infinity(),
                                                        settings.slotCount, settings.linkage);
  settled.labels = settled.clustered;
  settled.clusters = settleSpeakerCount(settled.labels, present, settings, told);
  if (settled.clusters < 2) return settled;
  double parts = 0;
  std::vector<double> all(present.front().size(), 0.0);
  for (const auto& sum : clusterSums(settled.labels, present, settled.clusters)) {
    parts += length(sum);
    for (std::size_t d = 0; d < sum.size(); ++d) all[d] += sum[d];
  }
  settled.separation = (parts - length(all)) / static_cast<double>(present.size());
  return settled;
}

double speakerSeparation(const std::vector<std::vector<float>>& embeddings,
                         const SpanClusterActivityModel::Settings& settings, std::optional<int> told) {
  return settledSpans(embeddings, settings, told).separation;
}

// The count the two ways of weighing spans are compared on. Where the
// voices' gains decide the count, the penalties that would decide it here
// mostly keep one speaker, and one speaker shows no way of weighing clearer
// than the other: the ways are compared on two speakers then.
std::optional<int> weighingCount(const SpanClusterActivityModel::Settings& settings, std::optional<int> told) {
  return told || settings.speakerGainPenalty <= 0 ? told : std::optional<int>(2);
}

// The spans that have statistics, and the pairs of neighbours among them
// numbered by their place in that list: what a scale is fitted to.
struct PresentSpans {
  std::vector<std::vector<float>> statistics;
  std::vector<std::pair<std::size_t, std::size_t>> neighbours;
};

PresentSpans presentSpans(const std::vector<std::vector<float>>& statistics,
                          const std::vector<std::pair<std::size_t, std::size_t>>& neighbours) {
  PresentSpans kept;
  std::vector<std::size_t> position(statistics.size(), 0);
  for (std::size_t i = 0; i < statistics.size(); ++i) {
    if (statistics[i].empty()) continue;
    position[i] = kept.statistics.size();
    kept.statistics.push_back(statistics[i]);
  }
  for (auto [a, b] : neighbours) kept.neighbours.emplace_back(position[a], position[b]);
  return kept;
}

// The spans' unit-length embeddings (all zeros where a span has no
// statistics) under the scale fitted to them and their neighbours; measured
// both ways (see neighbourSharesOfOneVoice) where the spans are settled into
// speakers, keeping the way that tells them apart more clearly.
std::vector<std::vector<float>> weighedStatistics(const std::vector<std::vector<float>>& statistics,
                                                  const std::vector<std::pair<std::size_t, std::size_t>>& neighbours,
                                                  const SpanClusterActivityModel::Settings& settings,
                                                  std::optional<int> told, bool weighsBothWays,
                                                  const ParallelWork& work) {
  const PresentSpans kept = presentSpans(statistics, neighbours);
  std::vector<std::vector<float>> embeddings;
  double clearest = -1;
  for (double share : neighbourSharesOfOneVoice) {
    work.checkStop();
    auto candidate = embeddedBy(VoiceStatisticsScale::fit(kept.statistics, kept.neighbours, share), statistics);
    if (!weighsBothWays) return candidate;
    const double separation = speakerSeparation(candidate, settings, told);
    if (separation > clearest) {
      clearest = separation;
      embeddings = std::move(candidate);
    }
  }
  return embeddings;
}

// The spans' statistics over the window's frames, and the spans that follow
// each other without overlapping within the same speech, less than a second
// apart: the neighbours that measure how one voice varies.
std::vector<std::vector<float>> weighedSpans(const VoiceFeatures& features, std::span<const float> window,
                                             const std::vector<SpanClusterActivityModel::Span>& spans,
                                             const SpeakerActivityModel::WindowContext& context,
                                             const SpanClusterActivityModel::Settings& settings) {
  const auto frames = features.frames(window, context.work);
  const std::size_t hop = VoiceFeatures::hopSamples;
  std::vector<std::vector<float>> statistics(spans.size());
  ParallelLoop::forEachBlock(spans.size(), spansPerBlock, context.work.threads, [&](std::size_t from, std::size_t to) {
    context.work.checkStop();
    for (std::size_t i = from; i < to; ++i) {
      statistics[i] = VoiceFeatures::statistics(frames, spans[i].first / hop, spans[i].second / hop);
    }
  });
  std::vector<std::pair<std::size_t, std::size_t>> neighbours;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (statistics[i].empty()) continue;
    for (std::size_t j = i + 1; j < spans.size(); ++j) {
      if (spans[j].first < spans[i].second) continue;
      if (spans[j].first - spans[i].second < VoiceFeatures::sampleRate && !statistics[j].empty()) {
        neighbours.emplace_back(i, j);
      }
      break;
    }
  }
  return weighedStatistics(statistics, neighbours, settings, weighingCount(settings, context.speakerCount),
                           settlesSpeakers(settings, window.size(), context), context.work);
}

// At most this many spans are clustered at once: their similarities take
// 8 bytes a pair (about 100 MB here), and a longer recording's speakers are
// found among this many spans spread evenly over it.
constexpr std::size_t mostSettledSpans = 3600;

// A recording's spans settled into speakers all at once, as a window
// holding the whole recording settles its own: measured both ways (on two
// threads where there are), each way clustered down to the slot count and
// settled by the penalty (or into the told count), keeping the way that
// tells the speakers apart more clearly; told no count, the way kept has its
// count decided by the voices' gains over the recording's frames where the
// settings weigh them (as a window holding the recording decides it). Where there are more spans than mostSettledSpans,
// that many spread evenly over the recording are settled, and every other
// span goes to the speaker whose summed direction it lies closest to, as
// settled spans are finally moved.
std::vector<int> settledRecordingSpans(const std::vector<std::vector<float>>& statistics,
                                       const SpeakerActivityModel::RecordingSpans::Neighbours& neighbours,
                                       const SpeakerActivityModel::RecordingSpans::Spans& spans,
                                       const VoiceFeatures::Frames& frames,
                                       const SpanClusterActivityModel::Settings& settings, std::optional<int> told,
                                       const ParallelWork& work) {
  const PresentSpans kept = presentSpans(statistics, neighbours);
  constexpr std::size_t ways = std::size(neighbourSharesOfOneVoice);
  struct Way {
    std::vector<std::size_t> heard;  // the spans with an embedding
    std::vector<std::size_t> chosen;  // positions in heard that are settled
    std::vector<std::vector<float>> embeddings;
    SettledSpans settled;
  };
  std::vector<Way> found(ways);
  ParallelLoop::forEachIndex(ways, work.threads, [&](std::size_t w) {
    work.checkStop();
    auto& way = found[w];
    way.embeddings =
        embeddedBy(VoiceStatisticsScale::fit(kept.statistics, kept.neighbours, neighbourSharesOfOneVoice[w]), statistics);
    for (std::size_t i = 0; i < way.embeddings.size(); ++i) {
      if (!isZero(way.embeddings[i])) way.heard.push_back(i);
    }
    const std::size_t count = std::min(way.heard.size(), mostSettledSpans);
    std::vector<std::vector<float>> chosen;
    for (std::size_t m = 0; m < count; ++m) {
      way.chosen.push_back(m * way.heard.size() / count);
      chosen.push_back(way.embeddings[way.heard[way.chosen.back()]]);
    }
    way.settled = settledSpans(chosen, settings, weighingCount(settings, told));
  });
  work.checkStop();
  std::size_t clearest = 0;
  for (std::size_t w = 1; w < ways; ++w) {
    if (found[w].settled.separation > found[clearest].settled.separation) clearest = w;
  }
  auto& way = found[clearest];
  std::vector<int> labels(statistics.size(), -1);
  if (way.heard.empty()) return labels;
  std::vector<std::vector<float>> chosen;
  std::vector<SpanClusterActivityModel::Span> chosenSamples;  // the chosen spans' samples
  for (std::size_t m = 0; m < way.chosen.size(); ++m) {
    chosen.push_back(way.embeddings[way.heard[way.chosen[m]]]);
    const auto [start, end] = spans[way.heard[way.chosen[m]]];
    chosenSamples.emplace_back(start * SpeakerActivityModel::frameSamples, end * SpeakerActivityModel::frameSamples);
  }
  // Only where every span is settled: the gains' price falls with the frames
  // measured, and over more than half an hour of speech it is too small to
  // keep one voice from looking like several.
  if (!told && settings.speakerGainPenalty > 0 && chosen.size() >= 2 && way.chosen.size() == way.heard.size()) {
    way.settled.labels = countedByGains(
        chosen, way.settled.clustered, settings,
        [&](const std::vector<int>& spanLabels, int count) {
          return frameLabelsOf(static_cast<std::int64_t>(frames.count), settings.slotCount, chosenSamples, chosen,
                               spanLabels, count, settings.temperature);
        },
        [&]() -> SpanClusterActivityModel::VoiceGain {
          auto mixture = std::make_shared<const VoiceMixture>(frames, work);
          return [mixture, work](const std::vector<int>& frameLabels) {
            return mixture->heldOutGain(frameLabels, work);
          };
        });
    way.settled.clusters = *std::max_element(way.settled.labels.begin(), way.settled.labels.end()) + 1;
  }
  std::vector<int> heardLabels(way.heard.size(), -1);
  for (std::size_t m = 0; m < way.chosen.size(); ++m) heardLabels[way.chosen[m]] = way.settled.labels[m];
  if (way.chosen.size() < way.heard.size()) {
    const auto sums = clusterSums(way.settled.labels, chosen, way.settled.clusters);
    std::vector<double> lengths;
    for (const auto& sum : sums) lengths.push_back(std::max(1e-12, length(sum)));
    for (std::size_t h = 0; h < way.heard.size(); ++h) {
      if (heardLabels[h] >= 0) continue;
      const auto& vector = way.embeddings[way.heard[h]];
      double top = -std::numeric_limits<double>::infinity();
      for (int c = 0; c < way.settled.clusters; ++c) {
        double dotted = 0;
        for (std::size_t d = 0; d < vector.size(); ++d) dotted += sums[static_cast<std::size_t>(c)][d] * vector[d];
        const double score = dotted / lengths[static_cast<std::size_t>(c)];
        if (score > top) top = score, heardLabels[h] = c;
      }
    }
  }
  for (std::size_t h = 0; h < way.heard.size(); ++h) labels[way.heard[h]] = heardLabels[h];
  return labels;
}

}  // namespace

std::shared_ptr<const SpeakerActivityModel> makeClassicalSpeakerActivity(
    std::shared_ptr<const VoiceActivityDetector> detector) {
  return makeClassicalSpeakerActivity(std::move(detector), classicalSpeakerSettings());
}

SpanClusterActivityModel::Settings classicalSpeakerSettings() {
  SpanClusterActivityModel::Settings settings;
  settings.identity = "span-cluster-activity-v3";
  settings.spanSeconds = 1.5;
  settings.hopSeconds = 0.5;
  settings.clusterSimilarity = 0.3;
  settings.temperature = 0.03;
  settings.linkage = SpanClusterActivityModel::Linkage::centroid;
  settings.leastSpeakerShare = 0.1;
  settings.speakerPenalty = 1.1;
  settings.secondSpeakerPenalty = 2.0;
  settings.reassignmentPasses = 5;
  settings.longPartWindowSeconds = 120;
  settings.speakerGainPenalty = 78;
  settings.furtherSpeakerGainFactor = 2.2;
  settings.leastGainFrames = 6000;
  return settings;
}

std::shared_ptr<const SpeakerActivityModel> makeClassicalSpeakerActivity(
    std::shared_ptr<const VoiceActivityDetector> detector, SpanClusterActivityModel::Settings settings) {
  auto features = std::make_shared<const VoiceFeatures>();
  return std::make_shared<const SpanClusterActivityModel>(
      std::move(detector),
      [features, settings](std::span<const float> window, const std::vector<SpanClusterActivityModel::Span>& spans,
                           const SpeakerActivityModel::WindowContext& context) {
        return weighedSpans(*features, window, spans, context, settings);
      },
      settings,
      [features](std::span<const float> window, const SpeakerActivityModel::WindowContext& context) {
        auto mixture = std::make_shared<const VoiceMixture>(features->frames(window, context.work), context.work);
        return [mixture, work = context.work](const std::vector<int>& labels) {
          return mixture->heldOutGain(labels, work);
        };
      },
      [settings](const std::vector<std::vector<float>>& statistics,
                 const SpeakerActivityModel::RecordingSpans::Neighbours& neighbours,
                 const SpeakerActivityModel::RecordingSpans::Spans& spans, const VoiceFeatures::Frames& frames,
                 std::optional<int> told, const ParallelWork& work) {
        return settledRecordingSpans(statistics, neighbours, spans, frames, settings, told, work);
      });
}

}  // namespace dedava
