/*
 * Plans how audio is handed over for recognition: `spans` pads and merges detected speech in
 * seconds, while `chunkEnd` and `quietestSample` work on sample indices to cut a span that is too
 * long. `chunkEnd` sets the search range and `quietestSample` picks the sample within it. No state
 * is kept between calls.
 */
#include "transcript/speech_chunking.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dedava {
namespace {

// A sample's magnitude in fixed point (2^-32 steps, capped at 2^20), so that
// running window sums are exact: equal windows tie exactly, and a NaN sample
// counts as loud instead of poisoning every later sum.
std::int64_t magnitude(float sample) {
  constexpr double cap = 1048576.0;
  const double value = std::fabs(static_cast<double>(sample));
  // The negated test also catches NaN and infinity, so llround never sees them. The capped result
  // is 2^52, well inside 64 bits.
  if (!(value < cap)) return static_cast<std::int64_t>(cap * 4294967296.0);
  return static_cast<std::int64_t>(std::llround(value * 4294967296.0));
}

}  // namespace

std::vector<TranscriptCoverageRange> SpeechChunking::spans(std::vector<TranscriptCoverageRange> detected,
                                                           double sourceDurationSeconds) {
  // A start that is not a number sorts last, so the order stays strict.
  std::stable_sort(detected.begin(), detected.end(), [](const auto& a, const auto& b) {
    if (std::isnan(a.start) || std::isnan(b.start)) return !std::isnan(a.start) && std::isnan(b.start);
    return a.start < b.start;
  });
  std::vector<TranscriptCoverageRange> spans;
  for (const auto& range : detected) {
    const double start = std::max(range.start - padSeconds, 0.0);
    const double end = std::min(range.end + padSeconds, sourceDurationSeconds);
    // Drops ranges that are empty after clipping, such as one beyond the end of the source, and
    // those with a NaN bound.
    if (!(start < end)) continue;
    // The gap is measured after padding: 1 to 2 and 5 to 6 become 0.75 to 2.25 and 4.75 to 6.25,
    // which are 2.5 s apart and merge.
    if (!spans.empty() && start - spans.back().end < mergeGapSeconds) {
      // A later range can lie inside the earlier one, so the end must not move back.
      spans.back().end = std::max(spans.back().end, end);
    } else {
      spans.push_back({start, end});
    }
  }
  return spans;
}

std::int64_t SpeechChunking::chunkEnd(std::int64_t start, std::int64_t spanEnd, std::span<const float> samples,
                                      int sampleRate, double maximumSeconds) {
  if (std::isnan(maximumSeconds)) {
    throw std::invalid_argument("The longest speech chunk must be a number of seconds.");
  }
  // Stays in floating point until the comparison below, so an infinite maximum returns the span
  // end and is never cast to an integer.
  const double latestEnd = static_cast<double>(start) + std::trunc(maximumSeconds * sampleRate);
  if (latestEnd >= static_cast<double>(spanEnd)) return spanEnd;
  const std::int64_t latest = latestEnd > static_cast<double>(start) ? static_cast<std::int64_t>(latestEnd) : start;
  // At 16000 Hz with start 0 and a 30 s maximum, the search runs from 400000 to 480000 in windows
  // of 1600. The floor of start + 1 keeps a chunk from being empty even when the maximum is zero.
  const std::int64_t low = std::max(latest - 5 * static_cast<std::int64_t>(sampleRate), start + 1);
  const auto window = static_cast<std::int64_t>(0.1 * sampleRate);
  return quietestSample(samples, low, latest, window);
}

std::int64_t SpeechChunking::quietestSample(std::span<const float> samples, std::int64_t low, std::int64_t high,
                                            std::int64_t window) {
  high = std::min(high, static_cast<std::int64_t>(samples.size()));
  low = std::max<std::int64_t>(low, 0);
  // The outer max matters when capping has put `high` below `low`: the result is then `low`.
  if (window <= 0 || window >= high - low) return std::max(low, (low + high) / 2);

  // 128-bit sums: any window length times the largest magnitude fits.
  __int128 sum = 0;
  for (std::int64_t i = low; i < low + window; ++i) sum += magnitude(samples[i]);
  __int128 smallest = sum;
  std::int64_t bestStart = low;
  for (std::int64_t windowStart = low + 1; windowStart <= high - window; ++windowStart) {
    // Slides the window by one sample, adding the one that enters and subtracting the one that
    // leaves. The strict comparison below keeps the earliest of equal windows.
    sum += magnitude(samples[windowStart + window - 1]) - magnitude(samples[windowStart - 1]);
    if (sum < smallest) {
      smallest = sum;
      bestStart = windowStart;
    }
  }
  std::int64_t quietest = bestStart;
  for (std::int64_t i = bestStart + 1; i < bestStart + window; ++i) {
    if (magnitude(samples[i]) < magnitude(samples[quietest])) quietest = i;
  }
  return quietest;
}

}  // namespace dedava
