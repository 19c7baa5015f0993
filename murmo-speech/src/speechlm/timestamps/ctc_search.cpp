/*
 * Runs a Viterbi search over chosen emission rows, scoring one band of label states per frame
 * position. Trigrams found once in both the greedy decoding and the transcript become anchors,
 * their longest rising chain becomes a guide line, and that line fixes where the band starts at
 * each position. The forward pass keeps the scores of two neighbouring positions and packs each
 * cell's step into a two-bit table, which the backtrack reads from the last position to the first.
 * Positions count chosen frames, while log-probabilities, bias and greedy classes are looked up by
 * emission row, so the two indices must not be mixed.
 */
#include "speechlm/timestamps/ctc_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace murmo_speech::speechlm::timestamps {
namespace {

// Marks a state that no path has reached. Adding a finite log-probability leaves it unchanged, so
// unreachable cells stay unreachable from frame to frame.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

using Triple = std::array<std::int32_t, 3>;

struct TripleCount {
  std::int64_t count = 0;
  std::int64_t first = 0;
};

std::map<Triple, TripleCount> count_triples(const std::vector<std::int32_t>& tokens) {
  std::map<Triple, TripleCount> table;
  // Written as i + 2 < size because size - 2 would wrap around for lists shorter than three
  // tokens. Such lists give an empty table and therefore no anchors.
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    auto [it, inserted] = table.try_emplace(Triple{tokens[i], tokens[i + 1], tokens[i + 2]});
    // Only the first occurrence is stored. Callers use it when count is 1, where it is the sole
    // occurrence.
    if (inserted) it->second.first = static_cast<std::int64_t>(i);
    ++it->second.count;
  }
  return table;
}

struct Anchor {
  std::int64_t frame;
  std::int64_t state;
};

// Anchors where a trigram unique in the greedy decoding meets the same
// trigram unique in the transcript, sorted by frame, then state.
std::vector<Anchor> find_anchors(const std::vector<std::int32_t>& targets, const std::vector<std::int32_t>& frames,
                                 const std::vector<std::int32_t>& greedy) {
  std::vector<std::int32_t> greedy_tokens;
  std::vector<std::int64_t> greedy_positions;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::int32_t g = greedy[frames[i]];
    // CTC collapse: blanks are dropped and a class counts once per run. The comparison is with the
    // previously chosen frame, not the previous emission row, so a run continues across rows that
    // were left out.
    if (g != 0 && (i == 0 || g != greedy[frames[i - 1]])) {
      greedy_tokens.push_back(g);
      greedy_positions.push_back(static_cast<std::int64_t>(i));
    }
  }
  std::vector<std::int32_t> transcript_tokens;
  // Tokens sit at the odd states of the target sequence, with blanks between them, so token k is
  // state 2k + 1.
  for (std::size_t t = 1; t < targets.size(); t += 2) transcript_tokens.push_back(targets[t]);
  const auto greedy_table = count_triples(greedy_tokens);
  const auto transcript_table = count_triples(transcript_tokens);
  std::vector<Anchor> anchors;
  for (const auto& [triple, seen] : greedy_table) {
    if (seen.count != 1) continue;
    const auto match = transcript_table.find(triple);
    if (match == transcript_table.end() || match->second.count != 1) continue;
    // The anchor is the trigram's middle token. In the transcript that is token first + 1, at
    // state 2 * (first + 1) + 1; a trigram starting at token 4 anchors state 11. The greedy side
    // uses the position where the middle token's run begins.
    anchors.push_back({greedy_positions[seen.first + 1], 2 * match->second.first + 3});
  }
  // The tables iterate in trigram order, but longest_chain needs its input in time order.
  std::sort(anchors.begin(), anchors.end(),
            [](const Anchor& a, const Anchor& b) { return a.frame != b.frame ? a.frame < b.frame : a.state < b.state; });
  return anchors;
}

// The longest chain of anchors strictly increasing in state.
std::vector<Anchor> longest_chain(const std::vector<Anchor>& anchors) {
  // tail_states[p] holds the smallest state that ends a chain of p + 1 anchors, which keeps the
  // list sorted for the binary search. tail_anchor names the anchor behind each entry.
  std::vector<std::int64_t> tail_states;
  std::vector<std::size_t> tail_anchor;
  std::vector<std::int64_t> predecessor(anchors.size(), -1);
  for (std::size_t j = 0; j < anchors.size(); ++j) {
    // lower_bound finds the first tail not below this state, so an equal state replaces a tail
    // instead of extending the chain. That is what makes the chain strictly increasing.
    const std::size_t p = static_cast<std::size_t>(
        std::lower_bound(tail_states.begin(), tail_states.end(), anchors[j].state) - tail_states.begin());
    if (p > 0) predecessor[j] = static_cast<std::int64_t>(tail_anchor[p - 1]);
    if (p == tail_states.size()) {
      tail_states.push_back(anchors[j].state);
      tail_anchor.push_back(j);
    } else {
      tail_states[p] = anchors[j].state;
      tail_anchor[p] = j;
    }
  }
  std::vector<Anchor> chain;
  if (tail_anchor.empty()) return chain;
  for (std::int64_t j = static_cast<std::int64_t>(tail_anchor.back()); j >= 0; j = predecessor[j]) {
    chain.push_back(anchors[j]);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// First band state per frame position: a guide line through the anchor
// chain, widened by the radius, that never advances by more than two states
// per frame, never moves back and ends covering the last states.
std::vector<std::int64_t> band_starts(const std::vector<std::int32_t>& targets, const std::vector<std::int32_t>& frames,
                                      const std::vector<std::int32_t>& greedy, std::int64_t radius,
                                      std::int64_t width) {
  const auto M = static_cast<std::int64_t>(frames.size());
  const auto L = static_cast<std::int64_t>(targets.size());
  std::vector<double> knot_x{0.0};
  std::vector<double> knot_y{0.0};
  for (const Anchor& anchor : longest_chain(find_anchors(targets, frames, greedy))) {
    // Anchors on the first or last position would repeat the x of a fixed end knot, and the slope
    // below would then divide by zero.
    if (anchor.frame > 0 && anchor.frame < M - 1) {
      knot_x.push_back(static_cast<double>(anchor.frame));
      knot_y.push_back(static_cast<double>(anchor.state));
    }
  }
  knot_x.push_back(static_cast<double>(M - 1));
  knot_y.push_back(static_cast<double>(L - 1));

  std::vector<std::int64_t> start(static_cast<std::size_t>(M));
  std::int64_t running_min = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t j = 0; j < M; ++j) {
    const double x = static_cast<double>(j);
    const std::size_t above =
        static_cast<std::size_t>(std::upper_bound(knot_x.begin(), knot_x.end(), x) - knot_x.begin());
    double y;
    // Reached at the last position, whose x equals the last knot. It also covers a single frame,
    // where both end knots have x = 0 and the line is just L - 1.
    if (above == knot_x.size()) {
      y = knot_y.back();
    } else {
      const std::size_t w = above - 1;
      y = knot_x[w] == x ? knot_y[w]
                         : knot_y[w] + (x - knot_x[w]) * ((knot_y[w + 1] - knot_y[w]) / (knot_x[w + 1] - knot_x[w]));
    }
    const std::int64_t guide = std::clamp(static_cast<std::int64_t>(std::nearbyint(y)) - radius, std::int64_t{0},
                                          L - width);
    // running_min + 2 * j is the smallest guide so far plus two states for each frame since, so a
    // steep stretch of the line is followed at two states per frame.
    running_min = std::min(running_min, guide - 2 * j);
    // The other bound looks ahead: with M - 1 - j frames left, the start can still rise by twice
    // that many states, so it must already be high enough to reach L - width at the end.
    start[j] = std::max<std::int64_t>(0, std::max(L - width - 2 * (M - 1 - j), running_min + 2 * j));
  }
  return start;
}

// Two bits per cell, four cells to a byte, holding how many states the best path advanced. With a
// width of 5, frame 1 and cell 2 give index 7, stored in byte 1 at bit 6.
class PointerTable {
 public:
  PointerTable(std::int64_t frames, std::int64_t width)
      : width(width), bits(static_cast<std::size_t>((frames * width + 3) / 4), 0) {}
  void set(std::int64_t frame, std::int64_t cell, unsigned value) {
    const std::int64_t i = frame * width + cell;
    // The value is OR-ed into a zeroed table, so a cell may be written only once.
    bits[static_cast<std::size_t>(i / 4)] |= static_cast<std::uint8_t>(value << (2 * (i % 4)));
  }
  unsigned get(std::int64_t frame, std::int64_t cell) const {
    const std::int64_t i = frame * width + cell;
    return (bits[static_cast<std::size_t>(i / 4)] >> (2 * (i % 4))) & 3u;
  }

 private:
  std::int64_t width;
  std::vector<std::uint8_t> bits;
};

}  // namespace

CtcPath banded_ctc_search(const float* log_probs, std::int32_t V, const std::vector<std::int32_t>& targets,
                          const std::vector<std::int32_t>& frames, const float* bias,
                          const std::vector<std::int32_t>& greedy) {
  const auto M = static_cast<std::int64_t>(frames.size());
  const auto L = static_cast<std::int64_t>(targets.size());
  // Every early return hands back this value: all states -1 and a score of negative infinity.
  CtcPath path{std::vector<std::int32_t>(frames.size(), -1), kNegativeInfinity};
  std::int64_t radius = L;
  // From 1000 frames on, the radius is a tenth of the states plus 100. For L = 1001 that gives 201
  // and a band of 403 states. Shorter inputs get a width of L, so all states are searched.
  if (M >= 1000) radius = std::min<std::int64_t>(L, static_cast<std::int64_t>(std::ceil(0.1 * static_cast<double>(L) + 100.0)));
  const std::int64_t width = std::min(2 * radius + 1, L);
  std::int64_t needed = 0;
  // Counts the fewest frames a legal path can use: one per token, plus one for the blank that must
  // separate two equal neighbours. Tokens 5, 5, 7 need 4 frames.
  for (std::int64_t t = 1; t < L; t += 2) needed += (t >= 3 && targets[t] == targets[t - 2]) ? 2 : 1;
  if (M == 0 || M < needed || L == 0) return path;

  const std::vector<std::int64_t> start = band_starts(targets, frames, greedy, radius, width);
  std::vector<bool> may_skip(static_cast<std::size_t>(L), false);
  // A blank may be jumped only on the way to a token that differs from the one before it. Without
  // the blank, equal tokens would collapse into one.
  for (std::int64_t s = 2; s < L; ++s) may_skip[s] = targets[s] != 0 && targets[s] != targets[s - 2];
  const auto emission = [&](std::int64_t row, std::int64_t s) {
    const float* values = log_probs + row * static_cast<std::int64_t>(V);
    float score = values[targets[s]];
    if (bias != nullptr && targets[s] != 0) score = score + bias[row];
    return score;
  };

  // prev keeps two negative-infinity cells on each side of the band.
  std::vector<float> prev(static_cast<std::size_t>(width + 4), kNegativeInfinity);
  std::vector<float> current(static_cast<std::size_t>(width), kNegativeInfinity);
  PointerTable pointers(M, width);
  // A path may start only in the leading blank or the first token.
  for (std::int64_t s = 0; s < std::min<std::int64_t>(2, width); ++s) {
    const std::int64_t cell = s - start[0];
    if (cell >= 0 && cell < width) current[cell] = emission(frames[0], s);
  }
  for (std::int64_t l = 1; l < M; ++l) {
    std::fill(prev.begin(), prev.end(), kNegativeInfinity);
    std::copy(current.begin(), current.end(), prev.begin() + 2);
    const std::int64_t previous_start = start[l - 1];
    const auto previous = [&](std::int64_t state) {
      // Shifts a state into the padded previous row. If the band moves from 10 to 12, state 12 is
      // read at index 4. Since the band advances by at most two, the padding covers the reads just
      // outside it.
      const std::int64_t i = state - previous_start + 2;
      return i >= 0 && i < width + 4 ? prev[static_cast<std::size_t>(i)] : kNegativeInfinity;
    };
    const std::int64_t row = frames[l];
    for (std::int64_t m = 0; m < width; ++m) {
      const std::int64_t s = start[l] + m;
      float best = previous(s);
      unsigned pointer = 0;
      // Strict comparisons settle ties in favour of staying, then of the single step.
      if (previous(s - 1) > best) best = previous(s - 1), pointer = 1;
      if (s >= 2 && may_skip[s] && previous(s - 2) > best) best = previous(s - 2), pointer = 2;
      float score = best + log_probs[row * static_cast<std::int64_t>(V) + targets[s]];
      if (bias != nullptr && targets[s] != 0) score = score + bias[row];
      current[m] = score;
      pointers.set(l, m, pointer);
    }
  }

  const std::int64_t last_start = start[M - 1];
  const auto in_band = [&](std::int64_t s) { return s >= 0 && s >= last_start && s < last_start + width; };
  std::int64_t end_state = -1;
  // A path must end in the final blank or the last token, and the blank wins a tie. With L = 1
  // there is no token state, and the test s >= 0 rules out L - 2.
  if (in_band(L - 1)) end_state = L - 1;
  if (in_band(L - 2) && (end_state < 0 || current[L - 2 - last_start] > current[L - 1 - last_start])) end_state = L - 2;
  if (end_state < 0 || !std::isfinite(current[end_state - last_start])) return path;

  path.score = current[end_state - last_start];
  path.states[M - 1] = static_cast<std::int32_t>(end_state);
  for (std::int64_t l = M - 1; l >= 1; --l) {
    const std::int64_t s = path.states[l];
    // The stored step is subtracted to find the state one position earlier: state 7 with step 2
    // came from state 5. The cell index is relative to that position's own band start.
    path.states[l - 1] = static_cast<std::int32_t>(s - pointers.get(l, s - start[l]));
  }
  return path;
}

}  // namespace murmo_speech::speechlm::timestamps
