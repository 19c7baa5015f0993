// Speaker mapping and diarization segments: per-frame speaker probabilities
// are resampled to the emission frame rate, transcript speaker streams are
// matched to diarizer speaker columns by an optimal assignment over token
// statistics, and each column is cut into segments where it is active. The
// arithmetic is fixed step by step (single-precision resampling, pairwise
// sums, blocked dot products): near-equal costs depend on the last bit.
#pragma once

#include "speechlm/timestamps/alignment_targets.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace murmo_speech::speechlm::timestamps {

struct Segment {
  std::int32_t speaker = 0;  // speaker column
  double start = 0.0;
  double end = 0.0;

  bool operator==(const Segment&) const = default;
};

std::vector<float> resample_speaker_probs(const float* probs, std::int32_t frames_in, std::int32_t speakers,
                                          std::int32_t frames_out);

// Rectangular minimum-cost assignment (shortest augmenting paths); pairs of
// (row, column) in row order.
std::vector<std::pair<std::int32_t, std::int32_t>> linear_sum_assignment(const std::vector<double>& cost,
                                                                        std::int32_t rows, std::int32_t columns);

// One speaker column per stream, -1 when unassigned.
std::vector<std::int32_t> speaker_mapping(const std::vector<std::int32_t>& greedy, std::int32_t V,
                                          const std::vector<SpeakerStream>& streams, const float* speaker_probs,
                                          std::int32_t frames, std::int32_t speakers, float threshold);

std::vector<Segment> diarization_segments(const float* probs, std::int32_t frames, std::int32_t speakers,
                                          double frame_seconds, double duration_seconds, double offset_seconds);

// The summation order of the numerical reference for doubles: blocks of
// eight partial sums, halves above 128 values.
double pairwise_sum(const double* values, std::size_t count);
// Dot product accumulated with fused multiply-adds in blocks of at most 256.
double blocked_dot(const double* a, const double* b, std::size_t count);

}  // namespace murmo_speech::speechlm::timestamps
