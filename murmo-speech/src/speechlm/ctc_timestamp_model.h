// CtcTimestampModel: the CTC word-timestamp adapter. It reads encoder states
// of the speaker-expert encoder, refines them with a rotary transformer and
// scores them against a SentencePiece vocabulary plus one blank class (the
// last class); its per-frame log-probabilities place transcribed words in
// time. The adapter file is a "ctc_timestamp" GGUF component with ctc.* keys
// and its tokenizer stored inside.
//
// Evidence: while the encoder runs, a request's encoder states are copied
// device to device into leased rows of a pool (reserve, stage); finish hands
// them to the model's worker thread, which runs the adapter over them and
// keeps its output rows with the per-frame log-sum-exp and maximum of the
// classifier logits. word_timestamps later scores just the classes a
// transcript needs and aligns it.
#pragma once

#include "asr/speech_lm_details.h"
#include "runtime/ggml/backend.h"
#include "runtime/ggml/tensor_container.h"
#include "speechlm/timestamps/alignment_targets.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

struct ggml_backend;

namespace murmo_speech::speechlm {

struct TimestampOptions {
  std::vector<std::string> strip_tokens;
  int window = 500;
  int left_context = 50;
  int right_context = 50;
  bool bf16_emissions = true;
};

class RowPool;

// Rounds to bfloat16 precision (nearest, ties to even) and back to float;
// infinities and NaN stay as they are.
float round_to_bf16(float value);

// Consecutive rows of one pool block, returned to the pool when destroyed.
class RowLease {
 public:
  RowLease(std::shared_ptr<RowPool> pool, void* block, std::int64_t first, std::int64_t rows);
  ~RowLease();
  RowLease(const RowLease&) = delete;
  RowLease& operator=(const RowLease&) = delete;

  std::int64_t first_row() const { return first; }
  std::int64_t row_count() const { return rows; }
  // The block's tensor [d, block rows] and its buffer type.
  ggml_runtime::DeviceTensor tensor() const;
  const void* block_id() const { return block; }

 private:
  std::shared_ptr<RowPool> pool;
  void* block;
  std::int64_t first;
  std::int64_t rows;
};

struct CtcEvidence {
  int frames = 0;
  int upsampling = 1;
  std::unique_ptr<RowLease> rows;       // staged encoder states; released after the head pass
  std::unique_ptr<RowLease> head_rows;  // adapter output, frames * upsampling rows
  std::vector<float> log_norm;
  std::vector<float> max_logit;
  std::shared_future<void> ready;

  ~CtcEvidence();
};

struct TimestampEvidence {
  std::shared_ptr<CtcEvidence> evidence;
  int frames = 0;
  const float* frame_speaker_probs = nullptr;
  int frame_speaker_rows = 0;
  const float* diarization_probs = nullptr;  // 10 ms rows of `speakers` values
  int diarization_frames = 0;
  int speakers = 0;
  double duration = 0.0;

  int ctc_frames() const { return evidence ? evidence->frames * evidence->upsampling : 0; }
};

class CtcTimestampModel {
 public:
  struct HeadRequest {
    const float* states = nullptr;
    int frames = 0;
    std::vector<int> columns;
  };

  CtcTimestampModel(ggml_runtime::BackendManager& manager, const std::string& path);
  ~CtcTimestampModel();
  CtcTimestampModel(const CtcTimestampModel&) = delete;
  CtcTimestampModel& operator=(const CtcTimestampModel&) = delete;

  int dimension() const;
  int blank_id() const;
  int upsampling() const;
  std::string model_name() const;
  timestamps::AlignmentTargets targets(const std::string& transcript, int frames) const;

  // The adapter transformer on host states: lengths.size() sequences of
  // `frames` rows of d floats; returns B * frames * f * d floats.
  std::vector<float> bridge(const float* states, int frames, const std::vector<int>& lengths);
  // Raw classifier logits of the chosen classes: rows * ids.size() floats.
  std::vector<float> project(const std::vector<float>& states, int rows, const std::vector<int>& ids);

  std::shared_ptr<CtcEvidence> reserve(int frames);
  void stage(ggml_backend* backend, const ggml_runtime::DeviceTensor& source, unsigned long source_row,
             CtcEvidence& evidence, int row, int count);
  void finish(const std::vector<std::shared_ptr<CtcEvidence>>& evidences, const TimestampOptions& options);

  std::vector<std::vector<float>> emissions(const std::vector<const CtcEvidence*>& evidences,
                                            const std::vector<std::vector<int>>& columns,
                                            const TimestampOptions& options);
  std::vector<std::vector<float>> head_log_probs(const std::vector<HeadRequest>& requests,
                                                 const TimestampOptions& options);
  std::vector<float> head_log_probs(const float* states, int frames, const std::vector<int>& columns,
                                    const TimestampOptions& options);

  std::vector<std::string> word_timestamps(const std::vector<TimestampEvidence>& evidence,
                                           const std::vector<std::string>& transcripts,
                                           const std::vector<asr::SpeechLmDetails*>& results,
                                           const TimestampOptions& options);
  std::string word_timestamps(const TimestampEvidence& evidence, const std::string& transcript,
                              asr::SpeechLmDetails& result, const TimestampOptions& options);

  class Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace murmo_speech::speechlm
