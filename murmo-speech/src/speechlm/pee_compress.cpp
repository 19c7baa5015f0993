// Speaker cache compression on the host (see pee_compress.h).

#include "speechlm/pee_compress.h"

#include "speechlm/pee_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace murmo_speech::speechlm {
namespace {

// Cuts a grown speaker cache back to kSpeakerCacheRows rows. compressed_cache_selection scores
// every pair of speaker and row, then picks flat indices in which each speaker owns a block of N +
// 1 entries, the last one a silence pseudo-row. compress_speaker_cache turns those indices into
// copied rows and predictions. Thresholds, factors, tie order and the order of steps must stay in
// step with PeeGraph::compress_cache, or the two forms select different rows.
constexpr float kFloor = 0.25f;
constexpr float kNewestBoost = 1.0512711f;

// Multiplies the count highest-scoring rows (ties to the earlier row) by
// factor; rows scoring 0 stay 0.
void boost(std::vector<float>& score, std::int64_t rows, int count, float factor) {
  std::vector<std::int64_t> order(static_cast<std::size_t>(rows));
  std::iota(order.begin(), order.end(), std::int64_t{0});
  const auto take = std::min<std::int64_t>(std::max(count, 0), rows);
  std::partial_sort(order.begin(), order.begin() + take, order.end(), [&](std::int64_t a, std::int64_t b) {
    return score[a] > score[b] || (score[a] == score[b] && a < b);
  });
  for (std::int64_t i = 0; i < take; ++i) score[order[i]] *= factor;
}

}  // namespace

CacheQuota cache_quota(int speakers) {
  CacheQuota q;
  // One slot per speaker is set aside for its silence row. With 4 speakers and 188 rows:
  // per_speaker = 188 / 4 - 1 = 46, strong = 34, weak = 69, min_pos = 23.
  q.per_speaker = kSpeakerCacheRows / speakers - 1;
  const auto c = static_cast<float>(q.per_speaker);
  q.strong = static_cast<int>(std::floor(0.75f * c));
  q.weak = static_cast<int>(std::floor(1.5f * c));
  q.min_pos = static_cast<int>(std::floor(0.5f * c));
  return q;
}

std::vector<std::int64_t> compressed_cache_selection(const std::vector<float>& predictions, std::int64_t N, int S) {
  const CacheQuota quota = cache_quota(S);
  const std::int64_t width = N + 1;
  std::vector<float> flat(static_cast<std::size_t>(width * S));
  for (int k = 0; k < S; ++k) {
    std::vector<float> score(static_cast<std::size_t>(N));
    std::vector<bool> speech(static_cast<std::size_t>(N)), pos(static_cast<std::size_t>(N));
    int confident = 0;
    for (std::int64_t t = 0; t < N; ++t) {
      const float* p = predictions.data() + t * S;
      // The graph form's order of multiplication, so both round alike.
      float product = 1.0f;
      for (int j = 0; j < S; ++j) product *= j == k ? 1.0f : std::max(1.0f - p[j], kFloor);
      // With two speakers at 0.9 and 0.1, the first scores 0.9 * 0.9 * 2 = 1.62 and is confident.
      // With both at 0.9 it scores 0.25 * 0.9 * 2 = 0.45, so overlap falls below 1.
      product *= std::max(p[k], kFloor);
      product *= 2.0f;
      score[t] = product;
      speech[t] = p[k] > 0.5f;
      pos[t] = product > 1.0f;
      if (speech[t] && pos[t]) ++confident;
    }
    const bool enough = confident >= quota.min_pos;
    for (std::int64_t t = 0; t < N; ++t) {
      if (t >= kSpeakerCacheRows) score[t] *= kNewestBoost;
      // Overlapped speech is dropped only for a speaker with enough confident rows; otherwise it
      // stays as a fallback. Zero means disabled from here on, and the later multiplications keep
      // it zero.
      if (!(speech[t] && (pos[t] || !enough))) score[t] = 0.0f;
    }
    boost(score, N, quota.strong, 4.0f);
    // This ranks the scores already raised above, so the strong rows stay on top and end at 8
    // times their score, and the following ones at 2 times.
    boost(score, N, quota.weak, 2.0f);
    std::copy(score.begin(), score.end(), flat.begin() + k * width);
    // Infinity puts each speaker's silence entry ahead of every real score.
    flat[k * width + N] = std::numeric_limits<float>::infinity();
  }
  std::vector<std::int64_t> order(flat.size());
  std::iota(order.begin(), order.end(), std::int64_t{0});
  const auto take = std::min<std::int64_t>(kSpeakerCacheRows, static_cast<std::int64_t>(order.size()));
  std::partial_sort(order.begin(), order.begin() + take, order.end(),
                    [&](std::int64_t a, std::int64_t b) { return flat[a] > flat[b] || (flat[a] == flat[b] && a < b); });
  order.resize(static_cast<std::size_t>(take));
  // The marker lies past every real index, so the sort moves unused slots to the end and leaves
  // the rest grouped by speaker, in time order.
  const std::int64_t marker = width * S;
  for (auto& index : order)
    if (flat[index] == 0.0f) index = marker;
  std::sort(order.begin(), order.end());
  return order;
}

void compress_speaker_cache(std::vector<float>& rows, std::vector<float>& predictions, int dd, int S, const std::vector<float>& sil_emb) {
  const auto N = static_cast<std::int64_t>(predictions.size()) / S;
  if (sil_emb.size() != static_cast<std::size_t>(dd) || rows.size() != static_cast<std::size_t>(N * dd))
    throw std::runtime_error("pee: speaker cache compression needs the silence embedding and one row per prediction");
  const auto selection = compressed_cache_selection(predictions, N, S);
  std::vector<float> kept_rows(static_cast<std::size_t>(kSpeakerCacheRows) * dd);
  std::vector<float> kept_predictions(static_cast<std::size_t>(kSpeakerCacheRows) * S, 0.0f);
  for (std::size_t j = 0; j < selection.size(); ++j) {
    const std::int64_t index = selection[j];
    // With N = 200, index 250 is row 250 % 201 = 49 of the second speaker, while index 200 gives
    // N, the silence row.
    const std::int64_t t = index < (N + 1) * S ? index % (N + 1) : N;
    if (t < N) {
      std::copy_n(rows.begin() + t * dd, dd, kept_rows.begin() + static_cast<std::int64_t>(j) * dd);
      std::copy_n(predictions.begin() + t * S, S, kept_predictions.begin() + static_cast<std::int64_t>(j) * S);
    } else {
      std::copy(sil_emb.begin(), sil_emb.end(), kept_rows.begin() + static_cast<std::int64_t>(j) * dd);
    }
  }
  rows = std::move(kept_rows);
  predictions = std::move(kept_predictions);
}

}  // namespace murmo_speech::speechlm
