/*
 * Clusters window voices into speakers, then cuts per-frame winners into timed turns. Voices with
 * enough exclusive speech, the anchors, are clustered first; the others join the nearest fitting
 * anchor cluster, and those that fit none are clustered among themselves. Results run parallel to
 * the input voices, so a caller can map a window's slot to a speaker and voice through the label
 * callback that the turn builder reads. No state is kept between calls.
 */
#include "speakers/window_voice_linker.h"

#include "speakers/vector_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace dedava {

namespace {

// The sum of products over the common length, in single precision.
float similarity(const std::vector<float>& a, const std::vector<float>& b) {
  // For unit-length embeddings this is their cosine. An empty embedding scores 0 against anything.
  float sum = 0;
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

using Separated = std::function<bool(int, int)>;
using Clusters = std::vector<std::vector<int>>;

// The best active pair (i < j) by the clusters' score, first found on ties;
// none when every pair is separated (unless separation is ignored).
// sums[i][j] holds the similarities summed over the pairs of members of i
// and j, selfSums[i] those within i (itself included), so that the mean
// pairwise similarity is sums[i][j] / (size i × size j) and the summed
// voices' cosine sums[i][j] / sqrt(selfSums[i] selfSums[j]) (ClusterScore
// says which the embedder in use needs, and why).
std::optional<std::pair<std::size_t, std::size_t>> bestPair(const std::vector<std::vector<double>>& sums,
                                                            const std::vector<double>& selfSums,
                                                            const Clusters& members, ClusterScore clusterScore,
                                                            const std::vector<std::vector<char>>& apart,
                                                            const std::vector<char>& active, bool ignoreSeparation,
                                                            double& bestScore) {
  std::optional<std::pair<std::size_t, std::size_t>> best;
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (!active[i]) continue;
    for (std::size_t j = i + 1; j < active.size(); ++j) {
      if (!active[j] || (!ignoreSeparation && apart[i][j])) continue;
      // Example: voices a and b with similarity 0.8 form cluster i, and voice c, at 0.5 to each,
      // is cluster j. The sum is 1.0, so the mean is 1.0 / 2 = 0.5 and the cosine 1.0 / sqrt(3.6 ×
      // 1) = 0.527. The 1e-12 floor keeps the divisor above zero when a cluster's voices cancel
      // out.
      double score =
          clusterScore == ClusterScore::meanPairwiseSimilarity
              ? sums[i][j] / (static_cast<double>(members[i].size()) * static_cast<double>(members[j].size()))
              : sums[i][j] / std::sqrt(std::max(1e-12, selfSums[i] * selfSums[j]));
      // The first eligible pair is taken whatever its score, even a negative one, so bestScore has
      // meaning only when a pair is returned.
      if (!best || score > bestScore) {
        best = {i, j};
        bestScore = score;
      }
    }
  }
  return best;
}

// Agglomerative clustering of the member voices: the best-scoring pair of clusters merges first.
Clusters agglomerate(const std::vector<int>& memberVoices, const std::vector<WindowVoice>& voices,
                     const DiarizationTuning& tuning, ClusterScore clusterScore, std::optional<int> target,
                     const Separated& separated) {
  const std::size_t n = memberVoices.size();
  if (n == 0) return {};
  // Clusters hold indices into voices, whereas sums, apart, active and selfSums are indexed by
  // position in memberVoices.
  Clusters members;
  for (int voice : memberVoices) members.push_back({voice});
  if (n == 1) return members;
  std::vector<std::vector<double>> sums(n, std::vector<double>(n, 0));
  std::vector<std::vector<char>> apart(n, std::vector<char>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      sums[i][j] = sums[j][i] = similarity(voices[memberVoices[i]].embedding, voices[memberVoices[j]].embedding);
      apart[i][j] = apart[j][i] = separated(memberVoices[i], memberVoices[j]) ? 1 : 0;
    }
  }
  std::vector<char> active(n, 1);
  // A unit-length voice has similarity 1 with itself.
  std::vector<double> selfSums(n, 1.0);
  std::size_t count = n;
  // With a target, merging goes on until that many clusters remain, whatever the scores; a target
  // below one counts as one.
  while (!target || static_cast<std::size_t>(std::max(1, *target)) < count) {
    double score = 0;
    auto pair = bestPair(sums, selfSums, members, clusterScore, apart, active, false, score);
    if (!target && (!pair || score < tuning.linkThreshold)) break;
    // When only separated pairs are left, the told count outweighs separation, so the closest of
    // them merge anyway.
    if (target && !pair) pair = bestPair(sums, selfSums, members, clusterScore, apart, active, true, score);
    if (!pair) break;
    auto [i, j] = *pair;
    // The squared length of a sum of two vectors: two single voices at similarity 0.8 give 1 + 1 +
    // 2 × 0.8 = 3.6.
    selfSums[i] += selfSums[j] + 2 * sums[i][j];
    for (std::size_t m = 0; m < n; ++m) {
      if (!active[m] || m == i || m == j) continue;
      // Sums of products add up, so the merged cluster's row follows from the two old rows without
      // going back to the embeddings.
      sums[i][m] = sums[m][i] = sums[i][m] + sums[j][m];
      // The merged cluster inherits every separation of j, otherwise a merge could bring two
      // separated voices together through a third.
      if (apart[j][m]) apart[i][m] = apart[m][i] = 1;
    }
    members[i].insert(members[i].end(), members[j].begin(), members[j].end());
    active[j] = 0;
    if (--count == 1) break;
  }
  Clusters result;
  // Because i < j and j is folded into i, each cluster survives at its earliest member's position,
  // and the result follows that order.
  for (std::size_t i = 0; i < n; ++i) {
    if (active[i]) result.push_back(members[i]);
  }
  return result;
}

// Voices with enough exclusive speech to found speakers. When none qualifies, the single longest
// one stands in (the earliest on ties), so there is at least one anchor. The list of voices must
// not be empty.
std::vector<int> anchorsOf(const std::vector<WindowVoice>& voices, const DiarizationTuning& tuning) {
  std::vector<int> anchors;
  for (std::size_t v = 0; v < voices.size(); ++v) {
    if (voices[v].exclusiveSeconds >= tuning.anchorSeconds) anchors.push_back(static_cast<int>(v));
  }
  if (anchors.empty()) {
    std::size_t longest = 0;
    for (std::size_t v = 1; v < voices.size(); ++v) {
      if (voices[v].exclusiveSeconds > voices[longest].exclusiveSeconds) longest = v;
    }
    anchors.push_back(static_cast<int>(longest));
  }
  return anchors;
}

// The cluster a non-anchor voice joins, or none (a leftover).
std::optional<std::size_t> clusterFor(int v, const std::vector<WindowVoice>& voices, const Clusters& anchorClusters,
                                      const std::vector<std::vector<float>>& centroids, const DiarizationTuning& tuning,
                                      bool counted) {
  // Tracks two nearest clusters: one over all clusters, and one over those with no anchor from
  // this voice's own window that sounds too different from it.
  std::optional<std::size_t> compatible, any;
  double compatibleBest = 0, anyBest = 0;
  for (std::size_t c = 0; c < anchorClusters.size(); ++c) {
    double score = similarity(centroids[c], voices[v].embedding);
    if (!any || score > anyBest) {
      any = c;
      anyBest = score;
    }
    bool fits = std::none_of(anchorClusters[c].begin(), anchorClusters[c].end(), [&](int m) {
      return voices[m].window == voices[v].window &&
             similarity(voices[m].embedding, voices[v].embedding) < tuning.sameWindowMergeSimilarity;
    });
    if (fits && (!compatible || score > compatibleBest)) {
      compatible = c;
      compatibleBest = score;
    }
  }
  if (compatible) {
    // Without a told count, a weak match is refused, which leaves the voice free to form a new
    // speaker later.
    if (counted || compatibleBest >= tuning.shortVoiceJoinSimilarity) return compatible;
    return std::nullopt;
  }
  // With a told count the voice joins even a conflicting cluster, since a leftover would add a
  // speaker beyond that count.
  return counted ? any : std::nullopt;
}

}  // namespace

std::vector<int> WindowVoiceLinker::link(const std::vector<WindowVoice>& voices, const DiarizationTuning& tuning,
                                         std::optional<int> speakerCount, ClusterScore clusterScore) {
  if (voices.empty()) return {};
  Separated separated = [&](int a, int b) {
    return voices[a].window == voices[b].window &&
           similarity(voices[a].embedding, voices[b].embedding) < tuning.sameWindowMergeSimilarity;
  };
  std::vector<int> anchors = anchorsOf(voices, tuning);
  Clusters anchorClusters = agglomerate(anchors, voices, tuning, clusterScore, speakerCount, separated);
  std::vector<std::vector<float>> centroids;
  std::vector<int> cluster(voices.size(), -1);
  for (std::size_t c = 0; c < anchorClusters.size(); ++c) {
    std::vector<float> sum;
    for (int m : anchorClusters[c]) {
      const auto& e = voices[m].embedding;
      if (sum.size() < e.size()) sum.resize(e.size(), 0.0f);
      for (std::size_t i = 0; i < e.size(); ++i) sum[i] += e[i];
      cluster[m] = static_cast<int>(c);
    }
    // Scaled to unit length, so that its product with a voice's embedding is a cosine, comparable
    // between clusters of different sizes.
    centroids.push_back(VectorMath::l2Normalized(sum));
  }
  std::vector<int> leftovers;
  // Centroids and anchor clusters stay fixed while voices join, so the order of this loop does not
  // affect who joins what.
  for (std::size_t v = 0; v < voices.size(); ++v) {
    if (cluster[v] >= 0) continue;
    auto joined = clusterFor(static_cast<int>(v), voices, anchorClusters, centroids, tuning, speakerCount.has_value());
    if (joined) {
      cluster[v] = static_cast<int>(*joined);
    } else {
      leftovers.push_back(static_cast<int>(v));
    }
  }
  int next = static_cast<int>(anchorClusters.size());
  // Leftovers arise only without a told count, so the link threshold alone ends this clustering.
  // Their numbers continue after the anchor clusters'.
  for (const auto& group : agglomerate(leftovers, voices, tuning, clusterScore, std::nullopt, separated)) {
    for (int v : group) cluster[v] = next;
    ++next;
  }
  std::map<int, int> renumbered;
  std::vector<int> speakers;
  // An already known cluster keeps its first number, as emplace does not overwrite: clusters 2, 0,
  // 2, 1 become speakers 0, 1, 0, 2.
  for (int c : cluster) {
    auto [it, added] = renumbered.emplace(c, static_cast<int>(renumbered.size()));
    speakers.push_back(it->second);
  }
  return speakers;
}

std::vector<int> WindowVoiceLinker::speakersOfSlots(const std::vector<WindowVoice>& voices) {
  std::map<int, int> renumbered;
  // All slots are collected before any is numbered, because the map's ascending order sets the
  // numbers: slots 4, 1, 4 become speakers 1, 0, 1.
  for (const auto& voice : voices) renumbered.emplace(voice.slot, 0);
  int next = 0;
  for (auto& [slot, number] : renumbered) number = next++;
  std::vector<int> speakers;
  for (const auto& voice : voices) speakers.push_back(renumbered.at(voice.slot));
  return speakers;
}

namespace {

// The turn being built: its speaker, start and frame votes per voice.
struct OpenTurn {
  int speaker = 0;
  double start = 0;
  std::map<int, int> votes;
};

// Ends the open turn, if there is one, and clears it even when it is too short to be kept. The
// 1e-9 tolerance keeps a turn of exactly the minimum length from being lost to rounding in the
// frame times.
void close(std::optional<OpenTurn>& open, double end, double minTurnSeconds,
           std::vector<WindowVoiceLinker::Turn>& out) {
  if (!open) return;
  if (end - open->start >= minTurnSeconds - 1e-9) {
    int voice = 0, most = -1;
    for (const auto& [candidate, count] : open->votes) {
      if (count > most) {  // the map is ordered: the lowest voice wins ties
        voice = candidate;
        most = count;
      }
    }
    out.push_back({open->speaker, voice, open->start, end});
  }
  open.reset();
}

}  // namespace

std::vector<WindowVoiceLinker::Turn> WindowVoiceLinker::turns(const std::vector<Window>& windows, const Label& label,
                                                              double minTurnSeconds) {
  std::vector<Turn> out;
  std::optional<OpenTurn> open;
  // Nothing precedes the first window, so it always counts as following a gap; no turn is open
  // then, and close does nothing.
  double previousEnd = -std::numeric_limits<double>::infinity();
  for (std::size_t w = 0; w < windows.size(); ++w) {
    const auto& window = windows[w];
    // A turn carries over into a window that starts where the last one ended, within half a 10 ms
    // frame. After a window ending at 10.0 s, one starting at 10.5 s closes the turn at 10.0.
    if (std::abs(window.startSeconds - previousEnd) > 0.005) close(open, previousEnd, minTurnSeconds, out);
    // Asks for each slot's label once per window and remembers a missing one too. The cache cannot
    // outlive the window, as slots are numbered afresh in each.
    std::map<int, std::optional<std::pair<int, int>>> labels;
    for (std::size_t i = 0; i < window.winners.size(); ++i) {
      double t = window.startSeconds + static_cast<double>(i) * frameSeconds;
      std::optional<std::pair<int, int>> frame;
      if (int slot = window.winners[i]; slot != noWinner) {
        auto known = labels.find(slot);
        if (known == labels.end()) known = labels.emplace(slot, label(static_cast<int>(w), slot)).first;
        frame = known->second;
      }
      // Only the speaker has to match: a different voice of the same speaker extends the turn and
      // adds to its own votes.
      if (open && frame && frame->first == open->speaker) {
        open->votes[frame->second] += 1;
        continue;
      }
      // Reached on a change of speaker, on a frame without a labelled winner, or with no turn
      // open. The old turn ends where this frame starts, so a single silent frame is enough to
      // split a turn.
      close(open, t, minTurnSeconds, out);
      if (frame) open = OpenTurn{frame->first, t, {{frame->second, 1}}};
    }
    previousEnd = window.startSeconds + static_cast<double>(window.winners.size()) * frameSeconds;
  }
  if (!windows.empty()) close(open, previousEnd, minTurnSeconds, out);
  return out;
}

}  // namespace dedava
