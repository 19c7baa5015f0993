/*
 * Cuts stretches of speech into overlapping spans, pairs each span with the next one clear of it,
 * and runs a measurement over spans in parallel blocks.
 */
#include "speechkit/span_layout.h"

namespace dedava::span_layout {

// Needs start <= end and a hop above 0. A stretch of 0 to 9 with span 4 and hop 3 gives 0-4, 3-7
// and 5-9: the last is moved back to keep its full length.
void cutIntoSpans(std::size_t start, std::size_t end, std::size_t span, std::size_t hop, std::vector<Span>& spans) {
  if (end - start <= span) {
    spans.emplace_back(start, end);
    return;
  }
  for (std::size_t s = start;; s += hop) {
    if (s + span >= end) {
      spans.emplace_back(end - span, end);
      break;
    }
    spans.emplace_back(s, s + span);
  }
}

std::vector<std::pair<std::size_t, std::size_t>> neighbours(const std::vector<Span>& spans,
                                                            const std::vector<std::vector<float>>& statistics,
                                                            std::size_t gap) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (statistics[i].empty()) continue;
    for (std::size_t j = i + 1; j < spans.size(); ++j) {
      if (spans[j].first < spans[i].second) continue;
      // Overlapping spans were passed over, so this unsigned difference can't wrap.
      if (spans[j].first - spans[i].second < gap && !statistics[j].empty()) pairs.emplace_back(i, j);
      break;
    }
  }
  return pairs;
}

// Blocks may run at the same time, so measure must not write what another index uses.
void forEachSpan(std::size_t count, const ParallelWork& work, const std::function<void(std::size_t)>& measure) {
  ParallelLoop::forEachBlock(count, spansPerBlock, work.threads, [&](std::size_t from, std::size_t to) {
    work.checkStop();
    for (std::size_t i = from; i < to; ++i) measure(i);
  });
}

}  // namespace dedava::span_layout
