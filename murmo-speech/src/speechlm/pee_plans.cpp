// Host-side plans of the speaker-expert encoder: normalisation statistics,
// the window plan of an utterance, the gathers that fill a batch input from
// a mel store, and the batch plan.

#include "speechlm/pee_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace murmo_speech::speechlm {
namespace {

// Prepares on the host the numbers a batched encoder run needs. Normalisation comes in two forms,
// one writing scaled features and one returning a mean and inverse deviation per feature. The
// window plan cuts an utterance into overlapping windows measured in mel frames, and the gather
// turns such windows into byte ranges of a mel store. Batch planning and the padded batch size
// share one ladder of sizes.
int ceil_div(int a, int b) { return (a + b - 1) / b; }

// 1, 2, 3, 4, 6, 8, 12, 16, ...: the smallest rung of at least n.
int ladder(int n) {
  // Any n of 1 or less, zero included, gives 1; n = 5 climbs 1, 2, 3, 4, 6 and gives 6.
  int value = 1;
  while (value < n) {
    if (value == 1) {
      value = 2;
    } else if ((value & (value - 1)) == 0) {
      value += value / 2;
    } else {
      // A rung that is no power of two is 3 times one, so the division is exact: 6 / 3 * 4 = 8.
      value = value / 3 * 4;
    }
  }
  return value;
}

}  // namespace

void per_feature_normalize(const float* in, int frames, int features, float* out) {
  if (frames < 1 || features < 1) return;
  for (int f = 0; f < features; ++f) {
    double sum = 0.0;
    for (int t = 0; t < frames; ++t) sum += in[static_cast<std::size_t>(t) * features + f];
    const double mean = sum / frames;
    double ss = 0.0;
    for (int t = 0; t < frames; ++t) {
      const double d = in[static_cast<std::size_t>(t) * features + f] - mean;
      ss += d * d;
    }
    // Divides by frames - 1, so a single frame needs its own case; there the value equals the mean
    // and the output is 0. The root is narrowed to float before the small term is added, which
    // makes the sum a float sum.
    const double stddev = frames < 2 ? static_cast<double>(1e-5f)
                                     : static_cast<double>(static_cast<float>(std::sqrt(ss / (frames - 1))) + 1e-5f);
    // Feature f is read only in its own pass and its sums are complete by now, so out may be the
    // same buffer as in.
    for (int t = 0; t < frames; ++t) {
      const std::size_t at = static_cast<std::size_t>(t) * features + f;
      out[at] = static_cast<float>((in[at] - mean) / stddev);
    }
  }
}

PeeModel::NormStats PeeModel::norm_stats(const float* mel, int frames) const {
  const int features = config.features;
  std::vector<double> sum(features, 0.0);
  std::vector<double> sumsq(features, 0.0);
  for (int t = 0; t < frames; ++t) {
    const float* row = mel + static_cast<std::size_t>(t) * features;
    for (int f = 0; f < features; ++f) {
      sum[f] += row[f];
      sumsq[f] = std::fma(static_cast<double>(row[f]), static_cast<double>(row[f]), sumsq[f]);
    }
  }
  NormStats stats;
  stats.mean.resize(features);
  stats.inv_std.resize(features);
  for (int f = 0; f < features; ++f) {
    const double m = sum[f] / frames;
    stats.mean[f] = static_cast<float>(m);
    if (frames > 1) {
      // One pass suffices because the squared deviations sum to sumsq - frames * m * m. Values 1
      // and 3 give m = 2, then 10 - 8 = 2, divided by 1.
      double var = std::fma(m * -static_cast<double>(frames), m, sumsq[f]) / (frames - 1);
      // Rounding can push a nearly constant feature just below zero, and the root would then be
      // NaN.
      if (var < 0) var = 0;
      stats.inv_std[f] = 1.0f / (static_cast<float>(std::sqrt(var)) + 1e-5f);
    } else {
      stats.inv_std[f] = 100000.0f;
    }
  }
  return stats;
}

std::vector<PeeModel::Window> PeeModel::plan_windows(int frames) const {
  const int sf = config.asr.subsampling_factor;
  const int core = config.inference_length * sf;
  const int left = config.chunk_left_context * sf;
  const int right = config.chunk_right_context * sf;
  // A short utterance, even one of zero frames, still gets one window, without context, so the
  // plan is not empty.
  if (frames <= core) return {Window{0, frames, 0, ceil_div(frames, sf), 0}};
  std::vector<Window> windows;
  const int count = ceil_div(frames, core);
  for (int k = 0; k < count; ++k) {
    // With sf 8, a core of 80, both contexts 8 and 200 frames, window 1 has first 80, start 72,
    // end 168, core_begin 1 and core_frames 10.
    const int first = k * core;
    const int core_end = std::min(frames, first + core);
    Window w;
    w.start = std::max(0, first - left);
    w.end = std::min(frames, core_end + right);
    w.right_context = w.end - core_end;
    // Both operands are multiples of sf, so the division is exact.
    w.core_begin = std::min(first, left) / sf;
    w.core_frames = std::max(0, std::min(ceil_div(w.end - w.start, sf) - w.core_begin, ceil_div(core_end, sf) - ceil_div(first, sf)));
    windows.push_back(w);
  }
  return windows;
}

std::vector<ggml_runtime::Session::Gather> PeeModel::window_gather(const MelStore& store, const std::vector<std::size_t>& starts,
                                                                   const std::vector<int>& lengths, int pad, int rows) const {
  // Padding rows are read from the front of the store, so the margin there must hold at least pad
  // rows.
  if (lengths.size() != starts.size() || pad < 0 || store_margin() < static_cast<std::size_t>(pad))
    throw std::runtime_error("pee: bad window gather");
  std::vector<ggml_runtime::Session::Gather> segments;
  segments.reserve(static_cast<std::size_t>(std::max(rows, 0)) * 2);
  const std::size_t row_bytes = store.row_bytes;
  for (int i = 0; i < rows; ++i) {
    // Rows beyond the given windows repeat window 0, which fills the batch shape with valid data.
    const std::size_t window = static_cast<std::size_t>(i) < starts.size() ? static_cast<std::size_t>(i) : 0;
    if (starts.empty()) throw std::runtime_error("pee: bad window gather");
    const std::size_t start = starts[window];
    const int length = lengths[window];
    if (start < store_margin() || length < 0 || start + static_cast<std::size_t>(length) > store.rows)
      throw std::runtime_error("pee: window outside the mel store");
    const std::size_t row_at = static_cast<std::size_t>(i) * static_cast<std::size_t>(pad) * row_bytes;
    segments.push_back({&store.view, start * row_bytes, row_at, static_cast<std::size_t>(length) * row_bytes});
    if (length < pad)
      segments.push_back({&store.view, 0, row_at + static_cast<std::size_t>(length) * row_bytes,
                          static_cast<std::size_t>(pad - length) * row_bytes});
  }
  return segments;
}

int PeeModel::batch_pad(int windows) const { return std::min(ladder(windows), max_batch); }

std::vector<std::vector<std::size_t>> PeeModel::plan_batches(const std::vector<int>& lengths) const {
  const std::size_t n = lengths.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Batches are runs of this order, so the first member of a batch is its longest.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
  const std::int64_t quantum = std::max(1, length_quantum);
  const std::size_t most = static_cast<std::size_t>(std::max(1, max_batch));
  // cost[i] is the lowest cost of the first i entries, and start[i] is where their last batch
  // begins.
  std::vector<std::int64_t> cost(n + 1, std::numeric_limits<std::int64_t>::max());
  std::vector<std::size_t> start(n + 1, 0);
  cost[0] = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = i > most ? i - most : 0; j < i; ++j) {
      const std::int64_t longest = (lengths[order[j]] + quantum - 1) / quantum * quantum;
      const std::int64_t padded = std::min<std::int64_t>(static_cast<std::int64_t>(most), ladder(static_cast<int>(i - j)));
      // The fixed charge per batch favours merging: with quantum 100, lengths 1000 and 900 cost
      // 13900 apart but 8000 together.
      const std::int64_t candidate = cost[j] + longest * padded + 6000;
      if (candidate < cost[i]) {
        cost[i] = candidate;
        start[i] = j;
      }
    }
  }
  std::vector<std::vector<std::size_t>> batches;
  // The walk runs from the last batch to the first, hence the reversal below.
  for (std::size_t i = n; i > 0; i = start[i]) batches.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(start[i]),
                                                                     order.begin() + static_cast<std::ptrdiff_t>(i));
  std::reverse(batches.begin(), batches.end());
  return batches;
}

}  // namespace murmo_speech::speechlm
