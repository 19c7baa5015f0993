// Planning of the audio spans handed to the recognizer, and of the quiet
// sample at which a long span may be cut into chunks.
#pragma once

#include <cstdint>
#include <span>

namespace dedava {

struct SpeechChunking {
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
