/*
 * Turns unit-length voice embeddings into speaker labels and spreads those labels over frames. The
 * steps hand each other a plain vector with one cluster number per span, counted from 0 without
 * gaps, since the numbers index sums and counts directly. cluster makes such labels;
 * settleSpeakerCount joins pairs until the evidence or a told count stops it, and countedByGains
 * runs it on copies of the labels to compare counts. slotProbabilities and frameLabels read spans,
 * embeddings and labels by the same index, so their order must match. Nothing is kept between
 * calls.
 */
#include "speechkit/span_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava::span_clustering {

namespace {

// For unit vectors this is their cosine, and a zero vector gives 0. It sums in double and stops at
// the shorter vector's end.
double dot(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += static_cast<double>(a[i]) * b[i];
  return sum;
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
  // The join leaves a gap at `from`, and labels must stay dense because callers use them as
  // indices. Joining 1 into 0 turns 0 1 2 into 0 0 2, then into 0 0 1, and returns 2. Labels must
  // lie between 0 and the number of spans, or they would run past this table.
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
void reassignToNearest(std::vector<int>& labels, const Vectors& vectors, int clusters, int passes) {
  // Within a pass the spans are all compared with the same sums, taken before any of them moves,
  // so the result doesn't depend on their order. The next pass measures the sums afresh.
  for (int pass = 0; pass < passes; ++pass) {
    const auto sums = clusterSums(labels, vectors, clusters);
    const auto lengths = sumLengths(sums);
    bool moved = false;
    std::vector<int> next = labels;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // With no comparable score the span keeps its label.
      if (const int nearest = nearestCluster(vectors[i], sums, lengths); nearest >= 0) next[i] = nearest;
      moved = moved || next[i] != labels[i];
    }
    std::vector<std::size_t> counts(static_cast<std::size_t>(clusters), 0);
    for (int l : next) ++counts[static_cast<std::size_t>(l)];
    // A pass that would empty a cluster is dropped whole, and the labels of the pass before stand.
    // So the caller's cluster count still holds afterwards.
    if (!moved || std::count(counts.begin(), counts.end(), 0u) > 0) break;
    labels = std::move(next);
  }
}

}  // namespace

// An empty vector counts as zero too.
bool isZero(const std::vector<float>& vector) {
  return std::all_of(vector.begin(), vector.end(), [](float x) { return x == 0.0f; });
}

std::vector<int> cluster(const Vectors& vectors, double joinSimilarity, int maxClusters,
                         SpanSpeakerSettings::Linkage linkage) {
  const std::size_t n = vectors.size();
  std::vector<std::vector<double>> sums;
  // Only centroid linkage needs the summed vectors; average linkage works from the similarities
  // and sizes alone.
  if (linkage == SpanSpeakerSettings::Linkage::centroid) {
    for (const auto& v : vectors) sums.emplace_back(v.begin(), v.end());
  }
  auto cosine = [](const std::vector<double>& x, const std::vector<double>& y) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t d = 0; d < x.size(); ++d) xy += x[d] * y[d], xx += x[d] * x[d], yy += y[d] * y[d];
    // A sum of length zero has no direction; it gets similarity 0 rather than a division by zero.
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  // Both halves of the matrix are kept equal, so later steps may read a pair in either order. The
  // dot product serves as the starting similarity for both linkages because the vectors have unit
  // length.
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
    // Both conditions must hold to stop: pairs less alike than joinSimilarity still join while
    // there are more than maxClusters. A maxClusters below 1 counts as 1.
    if (best < joinSimilarity && clusters <= static_cast<std::size_t>(std::max(1, maxClusters))) break;
    if (linkage == SpanSpeakerSettings::Linkage::centroid) {
      // Centroid linkage: the cosine of the clusters' summed vectors.
      for (std::size_t d = 0; d < sums[a].size(); ++d) sums[a][d] += sums[b][d];
      for (std::size_t k = 0; k < n; ++k) {
        // Only pairs with the merged cluster change, so the other similarities stand.
        if (alive[k] && k != a && k != b) similarity[a][k] = similarity[k][a] = cosine(sums[a], sums[k]);
      }
    } else {
      // Average linkage: the merged cluster's similarity is the size-weighted mean.
      for (std::size_t k = 0; k < n; ++k) {
        if (!alive[k] || k == a || k == b) continue;
        // Sizes 2 and 1 with similarities 0.9 and 0.3 to k give (1.8 + 0.3) / 3 = 0.7.
        double merged =
            (size[a] * similarity[a][k] + size[b] * similarity[b][k]) / static_cast<double>(size[a] + size[b]);
        similarity[a][k] = similarity[k][a] = merged;
      }
    }
    // This has to follow the average above, which weighs by the sizes before the join.
    size[a] += size[b];
    alive[b] = false;
    // Since a is always the lower index of the pair, each root is the first span of its cluster.
    // Rewriting every entry keeps root one step deep, with no chains to follow.
    for (auto& r : root) {
      if (r == b) r = a;
    }
    --clusters;
    // Rows before a saw their similarity to a change and b go; rows after a
    // saw only b go; row a changed whole.
    for (std::size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      // A row before a whose closest was a needs a new scan, because that similarity may have
      // fallen below another in the row.
      const bool lostClosest = rowClosest[i] == b || rowClosest[i] == none || (i < a && rowClosest[i] == a);
      if (i == a || lostClosest) {
        findClosest(i);
      } else if (i < a && (similarity[i][a] > rowBest[i] || (similarity[i][a] == rowBest[i] && a < rowClosest[i]))) {
        // Here the row's old best still stands, so comparing it with the new similarity to a is
        // enough. On a tie the lower index wins, as it would in a full scan.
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


// Needs at least one vector, whose size sets the dimension, and labels below `clusters`. A cluster
// without spans keeps a zero sum.
Sums clusterSums(const std::vector<int>& labels, const Vectors& vectors, int clusters) {
  Sums sums(static_cast<std::size_t>(clusters), std::vector<double>(vectors.front().size(), 0.0));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto& sum = sums[static_cast<std::size_t>(labels[i])];
    for (std::size_t d = 0; d < vectors[i].size(); ++d) sum[d] += vectors[i][d];
  }
  return sums;
}

// Needs at least one sum. For two sums it comes to the same as the overload for a pair.
double mergeLoss(const Sums& sums) {
  double parts = 0;
  std::vector<double> all(sums.front().size(), 0.0);
  for (const auto& sum : sums) {
    parts += length(sum);
    for (std::size_t d = 0; d < sum.size(); ++d) all[d] += sum[d];
  }
  return parts - length(all);
}

// Sums that point the same way lose nothing, while two unit vectors at right angles lose 1 + 1 -
// 1.414 = 0.586. Long sums lose more at the same angle, so the loss grows with the number of
// spans.
double mergeLoss(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> both = a;
  for (std::size_t d = 0; d < both.size(); ++d) both[d] += b[d];
  return length(a) + length(b) - length(both);
}

std::vector<double> sumLengths(const Sums& sums) {
  std::vector<double> lengths;
  for (const auto& sum : sums) lengths.push_back(std::max(1e-12, length(sum)));
  return lengths;
}

int nearestCluster(const std::vector<float>& vector, const Sums& sums, const std::vector<double>& lengths) {
  double top = -std::numeric_limits<double>::infinity();
  int nearest = -1;
  for (std::size_t c = 0; c < sums.size(); ++c) {
    double dotted = 0;
    for (std::size_t d = 0; d < vector.size(); ++d) dotted += sums[c][d] * vector[d];
    // The vector's own length is not divided out, as it scales all the scores alike and can't
    // change which is highest. On a tie the lower cluster number wins.
    const double score = dotted / lengths[c];
    if (score > top) top = score, nearest = static_cast<int>(c);
  }
  return nearest;
}

// Labels must not be empty. They are changed in place, and the last reassignment runs even when
// nothing joined.
int settleSpeakerCount(std::vector<int>& labels, const Vectors& vectors, const SpanSpeakerSettings& settings,
                       std::optional<int> told) {
  int clusters = *std::max_element(labels.begin(), labels.end()) + 1;
  const double n = static_cast<double>(labels.size());
  const int least = told ? std::max(1, *told) : 1;
  while (clusters > least) {
    const auto sums = clusterSums(labels, vectors, clusters);
    std::vector<std::size_t> counts(static_cast<std::size_t>(clusters), 0);
    for (int l : labels) ++counts[static_cast<std::size_t>(l)];
    const int smallest = static_cast<int>(std::min_element(counts.begin(), counts.end()) - counts.begin());
    // With 50 spans and a share of 0.1, a cluster of 4 spans is small and one of 5 is not.
    const bool isSmall = static_cast<double>(counts[static_cast<std::size_t>(smallest)]) < settings.leastSpeakerShare * n;
    int from = -1, into = -1;
    double leastLoss = std::numeric_limits<double>::infinity();
    for (int a = 0; a < clusters; ++a) {
      for (int b = a + 1; b < clusters; ++b) {
        // While the smallest cluster is too small, only pairs that include it may join, even if
        // another pair would lose less.
        if (isSmall && a != smallest && b != smallest) continue;
        const double loss = mergeLoss(sums[static_cast<std::size_t>(a)], sums[static_cast<std::size_t>(b)]);
        if (loss < leastLoss) leastLoss = loss, from = b, into = a;
      }
    }
    const double penalty = clusters == 2 ? settings.secondSpeakerPenalty : settings.speakerPenalty;
    // The same as leastLoss >= penalty * sqrt(n). At 100 spans and the default penalties, two
    // clusters stay apart from a loss of 20 and three or more from 11. A small cluster or a told
    // count skips this test.
    if (!told && !isSmall && leastLoss / n >= penalty / std::sqrt(n)) break;
    clusters = joined(labels, from, into);
  }
  reassignToNearest(labels, vectors, clusters, settings.reassignmentPasses);
  return clusters;
}

// Values are frame-major: with 4 slots, slot 1 of frame 2 is at index 9. perSlot may be shorter
// than `slots`, leaving the other slots as they are, but a longer one would spill into the next
// frame.
void addCoveringSpan(std::vector<float>& values, std::vector<int>& covering, int slots, std::size_t first,
                     std::size_t end, std::span<const float> perSlot) {
  for (std::size_t f = first; f < end; ++f) {
    ++covering[f];
    for (std::size_t c = 0; c < perSlot.size(); ++c) values[f * static_cast<std::size_t>(slots) + c] += perSlot[c];
  }
}

void averageOverCovering(std::vector<float>& values, const std::vector<int>& covering, int slots) {
  for (std::size_t f = 0; f < covering.size(); ++f) {
    // One span is its own mean, and an uncovered frame would be divided by zero.
    if (covering[f] < 2) continue;
    for (int c = 0; c < slots; ++c) values[f * static_cast<std::size_t>(slots) + c] /= static_cast<float>(covering[f]);
  }
}

// Needs at least one embedding, and no more clusters than slots. Slots past the clusters stay 0.
std::vector<float> slotProbabilities(std::int64_t frames, int slots, const std::vector<span_layout::Span>& spans,
                                     const Vectors& embeddings, const std::vector<int>& labels, int clusters,
                                     double temperature) {
  constexpr std::size_t frameSamples = span_layout::frameSamples;
  std::vector<float> probabilities(static_cast<std::size_t>(frames) * static_cast<std::size_t>(slots), 0.0f);
  std::vector<std::vector<float>> centroids(clusters, std::vector<float>(embeddings[0].size(), 0.0f));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    for (std::size_t d = 0; d < embeddings[i].size(); ++d) centroids[labels[i]][d] += embeddings[i][d];
  }
  for (auto& centroid : centroids) {
    double norm = std::sqrt(dot(centroid, centroid));
    for (float& v : centroid) v = norm > 0 ? static_cast<float>(v / norm) : 0.0f;
  }
  std::vector<int> covering(static_cast<std::size_t>(frames), 0);
  std::vector<float> shares(static_cast<std::size_t>(clusters));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::vector<double> weights(clusters);
    double top = -std::numeric_limits<double>::infinity(), total = 0;
    for (int c = 0; c < clusters; ++c) top = std::max(top, weights[c] = dot(embeddings[i], centroids[c]));
    // Subtracting the top similarity makes the largest exponential 1, so the total can't vanish or
    // overflow at a low temperature. At 0.03, similarities of 0.9 and 0.8 become shares of about
    // 0.97 and 0.03.
    for (int c = 0; c < clusters; ++c) total += weights[c] = std::exp((weights[c] - top) / temperature);
    for (int c = 0; c < clusters; ++c) shares[c] = static_cast<float>(weights[c] / total);
    const std::size_t first = spans[i].first / frameSamples;
    // Sample positions round down to frames, and the end is cut to the frames there are.
    const std::size_t last = std::min(static_cast<std::size_t>(frames), spans[i].second / frameSamples);
    addCoveringSpan(probabilities, covering, slots, first, last, shares);
  }
  averageOverCovering(probabilities, covering, slots);
  for (float& p : probabilities) p = std::clamp(p, 0.0f, 1.0f);
  return probabilities;
}

int winningSlot(const float* values, int count, float threshold) {
  float best = threshold;
  int winner = -1;
  for (int s = 0; s < count; ++s) {
    if (values[s] > best) best = values[s], winner = s;
  }
  return winner;
}

std::vector<int> frameLabels(std::int64_t frames, int slots, const std::vector<span_layout::Span>& spans,
                             const Vectors& embeddings, const std::vector<int>& labels, int count,
                             double temperature) {
  const auto probabilities = slotProbabilities(frames, slots, spans, embeddings, labels, count, temperature);
  std::vector<int> labelled(static_cast<std::size_t>(frames), -1);
  for (std::int64_t f = 0; f < frames; ++f) {
    // The threshold of 0 must be exceeded, so a frame no span covers, with all its values 0, gets
    // -1.
    labelled[static_cast<std::size_t>(f)] = winningSlot(probabilities.data() + f * slots, count, 0.0f);
  }
  return labelled;
}

// Inside this function frameLabels is the caller's callback and hides the namespace's function of
// that name.
std::vector<int> countedByGains(const Vectors& embeddings, const std::vector<int>& labels,
                                const SpanSpeakerSettings& settings,
                                const std::function<std::vector<int>(const std::vector<int>& spanLabels, int count)>&
                                    frameLabels,
                                const std::function<VoiceGain()>& measure) {
  // The spans settled into `count` speakers, as if told it, and the frames'
  // labels after them; none where the spans hold fewer voices.
  auto settledInto = [&](int count) -> std::optional<std::pair<std::vector<int>, std::vector<int>>> {
    std::vector<int> candidate = labels;
    if (settleSpeakerCount(candidate, embeddings, settings, count) < count) return std::nullopt;
    auto frames = frameLabels(candidate, count);
    return std::pair{std::move(candidate), std::move(frames)};
  };
  const int slots = settings.slotCount;
  // All zeros means one speaker, the answer whenever a second one fails.
  std::vector<int> chosen(labels.size(), 0);
  auto two = settledInto(2);
  if (!two) return chosen;
  // measure is called once at most, and only after the spans have proved to hold two voices.
  const VoiceGain gainOf = measure();
  auto gain = gainOf(two->second);
  // Too little sound for the gains: the original labels are settled again by penalties, with no
  // told count, so the result may be one speaker or several.
  if (static_cast<double>(gain.frames) < settings.leastGainFrames) {
    SpanSpeakerSettings shortSettings = settings;
    shortSettings.secondSpeakerPenalty = settings.shortSecondSpeakerPenalty;
    std::vector<int> settled = labels;
    settleSpeakerCount(settled, embeddings, shortSettings);
    return settled;
  }
  // The second speaker also has to stand apart in the spans as the penalty
  // without voice gains asks: where the two measures disagree, the evidence
  // is weak.
  const auto sums = clusterSums(two->first, embeddings, 2);
  const double loss = mergeLoss(sums[0], sums[1]);
  // The test settleSpeakerCount makes for two clusters, multiplied through by the span count.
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
    // At 10000 frames the power is 1000, so with the defaults the second speaker must gain more
    // than 0.067 per frame, and each further one more than 0.221 over the count before.
    const double least =
        settings.speakerGainPenalty * (count == 2 ? 1 : settings.furtherSpeakerGainFactor) / std::pow(frameCount, 0.75);
    // The first count that fails ends the search, so four speakers are never tried once three have
    // failed. Written as a negation, it also stops on a gain that is not a number.
    if (!(gain.perFrame - previous > least)) break;
    previous = gain.perFrame;
    chosen = std::move(settled->first);
  }
  return chosen;
}

}  // namespace dedava::span_clustering
