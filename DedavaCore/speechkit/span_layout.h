// How speech is laid out for the comparison of voices: the rate and the
// frame the diarizer hears at, the short overlapping spans each stretch of
// speech is cut into, and the neighbouring spans whose differences measure
// how one voice varies. A window and a whole recording cut their speech by
// these same rules, in samples or in frames.
#pragma once

#include "runtime/parallel_loop.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace dedava::span_layout {

constexpr int sampleRate = 16000;
constexpr std::size_t frameSamples = 160;  // one 10 ms frame
constexpr double frameSeconds = 0.01;
// Two spans closer than this, one after the other in the same speech, are
// neighbours.
constexpr double neighbourGapSeconds = 1.0;
// Spans whose statistics one thread takes at a time.
constexpr std::size_t spansPerBlock = 64;

// [start, end) in samples or in frames, as the caller counts.
using Span = std::pair<std::size_t, std::size_t>;

// Spans of `span` units, `hop` apart, over the stretch [start, end), added
// to `spans`; the last one ends with the stretch, and a stretch no longer
// than one span is one span.
void cutIntoSpans(std::size_t start, std::size_t end, std::size_t span, std::size_t hop, std::vector<Span>& spans);

// The neighbours among spans in time order: each span that has statistics
// and the first span after it that it does not overlap, when that one has
// statistics too and begins less than `gap` units after it ends.
std::vector<std::pair<std::size_t, std::size_t>> neighbours(const std::vector<Span>& spans,
                                                            const std::vector<std::vector<float>>& statistics,
                                                            std::size_t gap);

// Calls measure(i) for every span i, spansPerBlock spans at a time over the
// work's threads, checking the stop before each block.
void forEachSpan(std::size_t count, const ParallelWork& work, const std::function<void(std::size_t)>& measure);

}  // namespace dedava::span_layout
