// Record alignment: one transcription request's targets are forced through
// its CTC emissions stream by stream (optionally biased towards the mapped
// diarizer speaker), giving timed word rows, per-stream scores and
// failures, diarization segments and word boundaries refined by those
// segments. Also the output-side numerics: millisecond rounding and the
// single-precision logarithm used for the speaker bias.
#pragma once

#include "speechlm/timestamps/alignment_targets.h"
#include "speechlm/timestamps/speaker_mapping.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace murmo_speech::speechlm::timestamps {

// Borrowed views; the caller owns every buffer.
struct AlignmentInputs {
  const float* log_probs = nullptr;  // frames x vocabulary size
  std::int32_t frames = 0;
  const float* speaker_probs = nullptr;  // speaker_frames x speakers, or null
  std::int32_t speaker_frames = 0;
  std::int32_t speakers = 0;
  const float* diarization_probs = nullptr;  // diarization_frames x diarization_speakers, or null
  std::int32_t diarization_frames = 0;
  std::int32_t diarization_speakers = 0;
  double diarization_frame_seconds = 0.0;
  double duration_seconds = 0.0;
  double offset_seconds = 0.0;
};

struct AlignmentConfig {
  float speaker_threshold = 0.5f;
  float speaker_bias_scale = 1.0f;
  double max_word_seconds = 1.0;
  std::int32_t refine_max_frames = 12;
  float speaker_prob_floor = 1e-6f;
};

struct WordRow {
  std::int32_t unit = 0;
  std::int32_t speaker_tag = 0;
  double start = 0.0;
  double end = 0.0;
  std::int32_t first_frame = 0;
  std::int32_t last_frame = 0;
  std::int32_t diarized_speaker = -1;
  float speaker_probability = -1.0f;
};

struct UnalignedStream {
  std::int32_t speaker = 0;
  std::string status;
  std::vector<std::int32_t> unit_indices;
};

struct RefineSummary {
  double tolerance_seconds = 0.0;
  std::int32_t words = 0;
  std::int32_t snapped_starts = 0;
  std::int32_t unmatched_words = 0;
};

struct AlignmentResult {
  double frame_seconds = 0.0;
  std::vector<std::pair<std::int32_t, std::int32_t>> speaker_map;
  std::vector<float> stream_scores;
  std::vector<UnalignedStream> unaligned;
  std::vector<WordRow> words;
  std::vector<Segment> segments;
  RefineSummary refinement;
};

AlignmentResult align_record(const AlignmentTargets& targets, const AlignmentInputs& inputs,
                             const AlignmentConfig& config);
RefineSummary refine_word_timestamps(std::vector<WordRow>& rows,
                                     const std::vector<std::pair<std::int32_t, std::int32_t>>& speaker_map,
                                     const std::vector<Segment>& segments, double frame_seconds,
                                     std::int32_t max_frames);
std::vector<WordRow> public_words(const std::vector<WordRow>& rows);
double round_decimals(double value, int decimals);
float numpy_log(float x);

}  // namespace murmo_speech::speechlm::timestamps
