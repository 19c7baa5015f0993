// Planning of the audio spans handed to the recognizer, and of the quiet
// sample at which a long span may be cut into chunks.
#pragma once

#include "transcript/transcript_coverage.h"

#include <cstdint>
#include <span>
#include <vector>

namespace dedava {

struct SpeechChunking {
  static constexpr double padSeconds = 0.25;       // added on both sides of detected speech
  static constexpr double mergeGapSeconds = 3.0;   // spans closer than this are merged

  // Detected speech padded by 0.25 s on both sides (inside 0 to the duration),
  // with ranges less than 3 s apart merged, in time order.
  static std::vector<TranscriptCoverageRange> spans(std::vector<TranscriptCoverageRange> detected,
                                                    double sourceDurationSeconds);

  // Where a chunk that starts at sample `start` ends: the span end when the
  // longest chunk (`maximumSeconds`) reaches it, else the quietest sample in the
  // last 5 seconds before that longest end (found in windows of 0.1 s).
  // An infinite maximum never cuts; NaN throws std::invalid_argument.
  static std::int64_t chunkEnd(std::int64_t start, std::int64_t spanEnd, std::span<const float> samples,
                               int sampleRate, double maximumSeconds);

  // The sample with the smallest magnitude inside the window of `window`
  // samples with the smallest summed magnitude between low and high (high is
  // capped at the sample count, low at 0). With no room for a window, the
  // middle of low and high.
  static std::int64_t quietestSample(std::span<const float> samples, std::int64_t low, std::int64_t high,
                                     std::int64_t window);
};

}  // namespace dedava
