// Speaker cache compression on the host: a streaming speaker cache that grew
// past 188 rows is cut back to exactly 188, keeping for every speaker the
// rows where it most clearly speaks alone (newest rows favoured, a minimum
// share per speaker), each speaker's share closed by one silence row.
// PeeGraph::compress_cache is the same rule inside the step graph.
#pragma once

#include <cstdint>
#include <vector>

namespace murmo_speech::speechlm {

// The quotas of the rule for S speakers (S from 1 to 188).
struct CacheQuota {
  int per_speaker = 0;  // rows per speaker, its silence row not counted
  int strong = 0;
  int weak = 0;
  int min_pos = 0;
};
CacheQuota cache_quota(int speakers);

// rows: N x dd floats, predictions: N x S floats (frame-major, N >= 189).
// Replaces both with the 188 kept rows; silence rows take sil_emb and zero
// predictions.
void compress_speaker_cache(std::vector<float>& rows, std::vector<float>& predictions, int dd, int speakers,
                            const std::vector<float>& sil_emb);

// The flat indices k (N + 1) + t the rule keeps, in output order; entries
// at or past S (N + 1) stand for padding silence rows.
std::vector<std::int64_t> compressed_cache_selection(const std::vector<float>& predictions, std::int64_t rows, int speakers);

}  // namespace murmo_speech::speechlm
