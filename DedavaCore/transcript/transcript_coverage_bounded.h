// Template body of TranscriptCoverage::bounded; included by transcript_coverage.h.
#pragma once

#include <algorithm>
#include <cmath>

namespace dedava {

template <TranscriptBoundedRange R>
std::vector<R> TranscriptCoverage::bounded(const std::vector<R>& ranges, double sourceDuration) {
  std::vector<R> kept;
  kept.reserve(ranges.size());
  for (const R& range : ranges) {
    // Dropped before sorting, because a NaN would break the ordering that the sort relies on.
    if (!std::isfinite(range.start) || !std::isfinite(range.end)) continue;
    // Over 10 s, -1 to 4 becomes 0 to 4, 8 to 12 becomes 8 to 10, and 12 to 15 is dropped because
    // 12 is not below 10.
    double start = range.start >= 0 ? range.start : 0;
    double end = range.end < sourceDuration ? range.end : sourceDuration;
    if (start < end) kept.push_back(range.withBounds(start, end));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const R& a, const R& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  return kept;
}

}  // namespace dedava
