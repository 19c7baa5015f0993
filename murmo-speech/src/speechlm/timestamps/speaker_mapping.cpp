/*
 * Matches transcript streams to diarizer columns and turns diarizer probabilities into speech
 * segments. speaker_mapping compares the tokens of each stream with the greedy tokens emitted
 * while a speaker was active, builds a cost matrix from weighted similarity, and solves it as a
 * one-to-one assignment. It expects probabilities already at the emission frame rate, which
 * resample_speaker_probs provides. diarization_segments is independent of this and works on the
 * probabilities it is given, in their own frame rate.
 */
#include "speechlm/timestamps/speaker_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace murmo_speech::speechlm::timestamps {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

float clamp_probability(float p) {
  // Without this test the max below would turn NaN into 0, because comparisons with NaN are false.
  if (std::isnan(p)) return p;
  return std::min(1.0f, std::max(0.0f, p));
}

// Source position of output row i: a symmetric single-precision linspace
// from 0 to frames_in - 1.
float source_position(std::int32_t i, std::int32_t frames_in, std::int32_t frames_out) {
  if (frames_out == 1) return 0.0f;
  const auto last = static_cast<float>(frames_in - 1);
  const float step = last / static_cast<float>(frames_out - 1);
  // The first half counts up from 0 and the second counts back from the end, so the last output
  // lands exactly on frames_in - 1 and the row above it is never asked for. Going from 5 to 9 rows
  // the step is 0.5: row 3 reads position 1.5 and row 8 reads 4.
  if (i < frames_out / 2) return step * static_cast<float>(i) + 0.0f;
  return std::fma(-step, static_cast<float>(frames_out - 1 - i), last);
}

// col4row and row4col are inverse matchings, with -1 for a free entry. u and v are the row and
// column potentials: cost - u - v stays non-negative, up to rounding, and is zero for matched
// pairs, which the shortest-path search relies on.
struct Assignment {
  std::vector<std::int64_t> col4row;
  std::vector<std::int64_t> row4col;
  std::vector<double> u;
  std::vector<double> v;
};

// Shortest augmenting path from cur_row; returns the sink column.
std::int64_t augmenting_path(const std::vector<double>& cost, std::int64_t nc, std::int64_t cur_row, Assignment& a,
                             std::vector<std::int64_t>& path, std::vector<double>& shortest,
                             std::vector<bool>& SR, std::vector<bool>& SC, double& min_val) {
  std::vector<std::int64_t> remaining(static_cast<std::size_t>(nc));
  // Columns are listed in descending order, which matters for ties. If all columns are free and
  // cost the same, the scan takes each tie in turn and ends on column 0.
  for (std::int64_t it = 0; it < nc; ++it) remaining[it] = nc - it - 1;
  std::fill(SR.begin(), SR.end(), false);
  std::fill(SC.begin(), SC.end(), false);
  std::fill(shortest.begin(), shortest.end(), kInfinity);
  min_val = 0.0;
  std::int64_t i = cur_row;
  while (true) {
    SR[i] = true;
    double lowest = kInfinity;
    std::int64_t index = -1;
    for (std::size_t it = 0; it < remaining.size(); ++it) {
      const std::int64_t j = remaining[it];
      // Length of the path to column j through row i, measured in reduced costs. path[j] remembers
      // the row it came from, so the caller can walk back.
      const double r = min_val + cost[i * nc + j] - a.u[i] - a.v[j];
      if (r < shortest[j]) {
        path[j] = i;
        shortest[j] = r;
      }
      // On equal length a free column is preferred, because reaching one ends the search.
      if (shortest[j] < lowest || (shortest[j] == lowest && a.row4col[j] == -1)) {
        lowest = shortest[j];
        index = static_cast<std::int64_t>(it);
      }
    }
    min_val = lowest;
    if (min_val == kInfinity || index < 0) throw std::invalid_argument("cost matrix is infeasible");
    const std::int64_t j = remaining[index];
    SC[j] = true;
    // Removes the chosen column in constant time by moving the last one into its place.
    remaining[index] = remaining.back();
    remaining.pop_back();
    if (a.row4col[j] == -1) return j;
    // The column is already taken, so the search goes on from the row that holds it and may move
    // that row elsewhere.
    i = a.row4col[j];
    if (remaining.empty()) throw std::invalid_argument("cost matrix is infeasible");
  }
}

}  // namespace

std::vector<float> resample_speaker_probs(const float* probs, std::int32_t frames_in, std::int32_t speakers,
                                          std::int32_t frames_out) {
  if (probs == nullptr || frames_in < 1 || speakers < 0 || frames_out < 0) {
    throw std::invalid_argument("resample_speaker_probs: invalid shape");
  }
  const std::size_t S = static_cast<std::size_t>(speakers);
  std::vector<float> clamped(probs, probs + static_cast<std::size_t>(frames_in) * S);
  for (float& p : clamped) p = clamp_probability(p);
  // Equal lengths need no interpolation, but the result is still the clamped copy.
  if (frames_in == frames_out) return clamped;
  std::vector<float> out(static_cast<std::size_t>(frames_out) * S, 0.0f);
  if (frames_out == 0 || S == 0) return out;
  for (std::int32_t i = 0; i < frames_out; ++i) {
    float* row = out.data() + static_cast<std::size_t>(i) * S;
    // A single input row has no neighbour to interpolate with and is repeated for every output
    // row.
    if (frames_in == 1) {
      std::copy(clamped.begin(), clamped.begin() + static_cast<std::ptrdiff_t>(S), row);
      continue;
    }
    const float f = source_position(i, frames_in, frames_out);
    const float lo = std::floor(f);
    const float hi = std::ceil(f);
    // Blends the two surrounding rows: position 1.5 takes half of row 1 and half of row 2. At a
    // whole position both indices are the same row and w is 0.
    const float w = f - lo;
    const float* low_row = clamped.data() + static_cast<std::size_t>(lo) * S;
    const float* high_row = clamped.data() + static_cast<std::size_t>(hi) * S;
    for (std::size_t k = 0; k < S; ++k) {
      const float a = (1.0f - w) * low_row[k];
      const float b = w * high_row[k];
      row[k] = a + b;
    }
  }
  return out;
}

// Finds the pairing with the smallest total cost, adding one row at a time along a shortest
// augmenting path. It returns min(rows, columns) pairs in ascending row order.
std::vector<std::pair<std::int32_t, std::int32_t>> linear_sum_assignment(const std::vector<double>& cost,
                                                                        std::int32_t rows, std::int32_t columns) {
  if (rows <= 0 || columns <= 0) return {};
  if (cost.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)) {
    throw std::invalid_argument("linear_sum_assignment: cost size");
  }
  std::int64_t nr = rows, nc = columns;
  std::vector<double> work = cost;
  // The search needs at least as many columns as rows, since every row must get one. Three streams
  // and two speakers are solved as a 2 x 3 problem, leaving one stream without a pair.
  const bool transposed = nc < nr;
  if (transposed) {
    for (std::int64_t i = 0; i < nr; ++i) {
      for (std::int64_t j = 0; j < nc; ++j) work[j * nr + i] = cost[i * nc + j];
    }
    std::swap(nr, nc);
  }
  for (double c : work) {
    // NaN and negative infinity would break the search's comparisons. Positive infinity is allowed
    // and marks a pair that cannot be used.
    if (std::isnan(c) || c == -kInfinity) throw std::invalid_argument("matrix contains invalid numeric entries");
  }
  Assignment a{std::vector<std::int64_t>(nr, -1), std::vector<std::int64_t>(nc, -1), std::vector<double>(nr, 0.0),
               std::vector<double>(nc, 0.0)};
  std::vector<std::int64_t> path(static_cast<std::size_t>(nc), -1);
  std::vector<double> shortest(static_cast<std::size_t>(nc));
  std::vector<bool> SR(static_cast<std::size_t>(nr)), SC(static_cast<std::size_t>(nc));
  for (std::int64_t cur_row = 0; cur_row < nr; ++cur_row) {
    double min_val = 0.0;
    std::int64_t j = augmenting_path(work, nc, cur_row, a, path, shortest, SR, SC, min_val);
    a.u[cur_row] += min_val;
    for (std::int64_t r = 0; r < nr; ++r) {
      // Must run before the matching is changed below: each visited row other than cur_row was
      // reached through its old column, and shortest is read at that column.
      if (SR[r] && r != cur_row) a.u[r] += min_val - shortest[a.col4row[r]];
    }
    for (std::int64_t c = 0; c < nc; ++c) {
      if (SC[c]) a.v[c] -= min_val - shortest[c];
    }
    while (true) {
      const std::int64_t i = path[j];
      a.row4col[j] = i;
      // Gives row i its new column and leaves its old one in j, which the next round hands to
      // another row. The walk ends at cur_row, which had no column before.
      std::swap(a.col4row[i], j);
      if (i == cur_row) break;
    }
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  if (!transposed) {
    for (std::int64_t r = 0; r < nr; ++r) pairs.emplace_back(r, a.col4row[r]);
    return pairs;
  }
  std::vector<std::int64_t> order(static_cast<std::size_t>(nr));
  std::iota(order.begin(), order.end(), 0);
  // After a transpose col4row holds original row numbers, so sorting by it restores the ascending
  // row order of the other branch.
  std::sort(order.begin(), order.end(), [&](std::int64_t x, std::int64_t y) { return a.col4row[x] < a.col4row[y]; });
  for (std::int64_t x : order) pairs.emplace_back(a.col4row[x], x);
  return pairs;
}

// Groups the additions to limit rounding error: plain below 8 values, eight running sums up to
// 128, and halves beyond that. Regrouping them can change the last bits of the result.
double pairwise_sum(const double* x, std::size_t n) {
  if (n < 8) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += x[i];
    return sum;
  }
  if (n <= 128) {
    double r[8];
    std::copy(x, x + 8, r);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (std::size_t j = 0; j < 8; ++j) r[j] += x[i + j];
    }
    double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += x[i];
    return sum;
  }
  std::size_t half = n / 2;
  // Rounds the split down to a multiple of eight. For 200 values it is 96 and 104.
  half -= half % 8;
  return pairwise_sum(x, half) + pairwise_sum(x + half, n - half);
}

double blocked_dot(const double* a, const double* b, std::size_t count) {
  double total = 0.0;
  bool first = true;
  for (std::size_t offset = 0; offset < count;) {
    const std::size_t r = count - offset;
    // Blocks hold at most 256 values. A remainder between 257 and 511 is split about evenly, with
    // the first part rounded up to a multiple of four: 300 becomes 152 and 148.
    std::size_t block = r <= 256 ? r : r >= 512 ? 256 : ((r / 2 + 3) / 4) * 4;
    double sum = 0.0;
    for (std::size_t i = offset; i < offset + block; ++i) sum = std::fma(a[i], b[i], sum);
    total = first ? sum : total + sum;
    first = false;
    offset += block;
  }
  return total;
}

// Returns one column per stream, or -1 where none is left. Classes in greedy and in the stream
// targets index the count tables directly, so they must lie in 0 to V - 1.
std::vector<std::int32_t> speaker_mapping(const std::vector<std::int32_t>& greedy, std::int32_t V,
                                          const std::vector<SpeakerStream>& streams, const float* speaker_probs,
                                          std::int32_t frames, std::int32_t speakers, float threshold) {
  std::vector<std::int32_t> result(streams.size(), -1);
  if (speakers == 0 || streams.empty()) return result;
  const std::size_t S = static_cast<std::size_t>(speakers), C = static_cast<std::size_t>(std::max(V, 0));
  std::vector<std::int64_t> speaker_counts(S * C, 0), stream_counts(streams.size() * C, 0);
  for (std::int32_t t = 0; t < frames; ++t) {
    const std::int32_t c = greedy[t];
    // Counts a token once, at the frame where its run starts; the classes 7, 7, 0, 7 count twice.
    // A frame counts for every speaker at or above the threshold, so overlapping speech credits
    // several columns.
    if (c == 0 || (t > 0 && c == greedy[t - 1])) continue;
    for (std::size_t k = 0; k < S; ++k) {
      if (speaker_probs[static_cast<std::size_t>(t) * S + k] >= threshold) ++speaker_counts[k * C + c];
    }
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    for (std::size_t t = 1; t < streams[i].targets.size(); t += 2) ++stream_counts[i * C + streams[i].targets[t]];
  }
  std::vector<double> idf(C);
  for (std::size_t c = 0; c < C; ++c) {
    std::int64_t speakers_with = 0;
    for (std::size_t k = 0; k < S; ++k) speakers_with += speaker_counts[k * C + c] > 0 ? 1 : 0;
    // Tokens heard from few speakers weigh more. With 4 speakers, a token found for one gets
    // log1p(4 / 2), about 1.10, and one found for all gets log1p(4 / 5), about 0.59.
    idf[c] = std::log1p(static_cast<double>(S) / static_cast<double>(speakers_with + 1));
  }
  // Weighted vectors, their squared norms and token totals.
  const auto weigh = [&](const std::vector<std::int64_t>& counts, std::size_t rows, std::vector<double>& vectors,
                         std::vector<double>& squared_norms, std::vector<std::int64_t>& totals) {
    vectors.assign(rows * C, 0.0);
    squared_norms.assign(rows, 0.0);
    totals.assign(rows, 0);
    std::vector<double> squares(C);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < C; ++c) {
        // With the square root taken here, the product of two entries is the weight times the
        // geometric mean of the two counts, and a squared entry is the weight times its count.
        const double value = std::sqrt(idf[c] * static_cast<double>(counts[r * C + c]));
        vectors[r * C + c] = value;
        squares[c] = value * value;
        totals[r] += counts[r * C + c];
      }
      squared_norms[r] = pairwise_sum(squares.data(), C);
    }
  };
  std::vector<double> a, a_squared, b, b_squared;
  std::vector<std::int64_t> a_totals, b_totals;
  weigh(stream_counts, streams.size(), a, a_squared, a_totals);
  weigh(speaker_counts, S, b, b_squared, b_totals);
  std::vector<double> cost(streams.size() * S);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    for (std::size_t k = 0; k < S; ++k) {
      const double dot = C == 0 ? 0.0 : blocked_dot(a.data() + i * C, b.data() + k * C, C);
      const double norms = std::sqrt(a_squared[i]) * std::sqrt(b_squared[k]);
      // The lower limit avoids dividing zero by zero when a stream or speaker has no tokens.
      const double denominator = norms > 1e-8 ? norms : 1e-8;
      const double ratio = static_cast<double>(a_totals[i] + 1) / static_cast<double>(b_totals[k] + 1);
      // The solver minimises, so the score is negated. It is the cosine similarity less a tenth of
      // the absolute log ratio of token totals, with 1 added to each total so neither is zero. A
      // cosine of 0.8 with totals 19 and 9 gives -(0.8 - 0.1 * ln 2), about -0.731.
      cost[i * S + k] = -(dot / denominator + std::fabs(std::log(ratio)) * (-0.1));
    }
  }
  for (const auto& [row, column] :
       linear_sum_assignment(cost, static_cast<std::int32_t>(streams.size()), speakers)) {
    // Pairs are accepted however weak their similarity. With more streams than speakers, the
    // streams left over keep -1.
    result[row] = column;
  }
  return result;
}

std::vector<Segment> diarization_segments(const float* probs, std::int32_t frames, std::int32_t speakers,
                                          double frame_seconds, double duration_seconds, double offset_seconds) {
  std::vector<Segment> segments;
  if (probs == nullptr || frames < 1 || speakers < 1) return segments;
  const std::size_t S = static_cast<std::size_t>(speakers);
  for (std::int32_t k = 0; k < speakers; ++k) {
    std::int32_t opened = -1;
    // Runs one step past the last frame, where active is false, so a segment still open at the end
    // gets closed. The bound is tested first, so that step reads no probability.
    for (std::int32_t t = 0; t <= frames; ++t) {
      const bool active = t < frames && probs[static_cast<std::size_t>(t) * S + k] > 0.5f;
      if (active && opened < 0) opened = t;
      if (active || opened < 0) continue;
      const double start = offset_seconds + frame_seconds * opened;
      // t is the first inactive frame, which makes the end exclusive: active frames 5 to 9 at 0.08
      // s give 0.40 to 0.80 s. The end is cut at the record's duration, and a segment starting at
      // or beyond it is dropped by the next test.
      const double end = std::min(duration_seconds + offset_seconds, offset_seconds + frame_seconds * t);
      if (end > start) segments.push_back({k, start, end});
      opened = -1;
    }
  }
  // Segments were collected speaker by speaker and are put in time order here, with the speaker
  // index as the last tie-break.
  std::sort(segments.begin(), segments.end(), [](const Segment& x, const Segment& y) {
    if (x.start != y.start) return x.start < y.start;
    if (x.end != y.end) return x.end < y.end;
    return x.speaker < y.speaker;
  });
  return segments;
}

}  // namespace murmo_speech::speechlm::timestamps
