// The recognizer interface of libmurmo_speech_asr: the configuration a
// backend is built from, the per-request options, the result records, the
// backend's statistics and the abstract backend the speech helper drives.
// libmurmo_speech_speechlm implements the backend; the helper owns it through
// a base-class pointer.
#pragma once

#include "asr/speech_lm_details.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmo_speech::asr {

// Batching of the mel front end and the postprocessor. The speech-LM engine
// passes {false, 1024, 5000, 2048, 20000, 16, 0}.
struct BatchingConfig {
  bool dynamic = false;            // group requests that arrive close together
  std::int32_t max_items = 1024;   // requests per batch
  std::int32_t max_wait_ms = 5000;  // longest wait for a batch to fill
  std::int32_t chunk_frames = 2048;
  std::int32_t max_frames = 20000;
  std::int32_t max_concurrent = 16;
  std::int32_t reserved = 0;
};

namespace postproc {

struct PostprocConfig {
  // Collapse runs of whitespace into one space and trim both ends.
  bool normalize_whitespace = true;
};

}  // namespace postproc

// Configuration of a recognizer backend. The nested groups mirror the
// configuration keys ("asr.model.path", "asr.salm.max_sequences", ...).
struct RecognizerConfig {
  std::int32_t gpu_device = -1;  // GPU device index; -1 for the CPU
  std::int32_t threads = 0;      // 0: chosen from the hardware
  std::string encoder_path;      // speaker-expert encoder file
  std::string ctc_path;          // CTC timestamp adapter file
  struct Model {
    std::string path;  // asr.model.path: the language-model file
  } model;
  struct Salm {
    std::int32_t max_sequences = 16;         // asr.salm.max_sequences
    std::int32_t n_ctx_per_sequence = 4096;  // asr.salm.n_ctx_per_sequence
    std::int32_t n_batch = 2048;             // asr.salm.n_batch
    std::int32_t mtp_draft = 0;              // asr.salm.mtp_draft
  } salm;
  std::int64_t max_model_len = 4096;              // longest model sequence
  std::int32_t max_encoder_batch = 8;             // largest encoder batch
  double max_pending_audio_seconds = 0;           // pending-audio budget
  std::int64_t max_tokens = 1024;                 // automatic output-token cap
  std::string drafter_path;                       // DFlash drafter file
  std::int64_t queue_capacity = 64;               // largest number of queued requests
  postproc::PostprocConfig postprocessor;
  BatchingConfig batching;
  std::string diarization_model_path;  // separate diarization model (unsupported by the speech-LM backend)
  std::string vad_path;                // voice-activity sidecar (unsupported by the speech-LM backend)
};

// Options of one recognition request.
struct AsrRequestOptions {
  std::string language;  // the caller's language, as the postprocessor sees it
  bool word_timestamps = false;
  std::vector<std::string> speech_contexts;  // phrase boosting
  bool diarization = false;
  std::string task = "transcribe";  // "transcribe" or "translate"
  std::string target_language;
  std::string prompt;
  float temperature = 0.0f;
  std::optional<std::int64_t> seed;
  std::function<void(std::string_view)> on_text;  // visible text while decoding
  std::function<bool()> is_cancelled;
};

struct RecognizedWord {
  std::string text;
  std::int32_t start_ms = 0;
  std::int32_t end_ms = 0;
  std::int32_t confidence_permille = 0;
  std::string language;
  std::int32_t speaker = 0;  // speaker index + 1, 0 for none
  std::string written;
  bool no_space_before = false;
};

struct RecognitionHypothesis {
  std::string text;
  std::int32_t score = 0;
  std::vector<RecognizedWord> words;
  std::vector<std::string> languages;
};

struct RecognitionResult {
  std::vector<RecognitionHypothesis> hypotheses;
  bool is_final = true;
  std::int32_t first_segment = 0;
  std::int32_t segment_count = 1;
  float duration = 0.0f;
  std::string warning;
  std::shared_ptr<SpeechLmDetails> details;
};

// A word with its time as the postprocessor sees it.
struct WordTiming {
  std::string word;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int32_t flags = 0;
};

// Fourteen counters of a backend, in index order; a backend fills those it
// keeps and leaves the others 0.
struct BackendStats {
  std::uint64_t prefill_batches = 0;        // 0
  std::uint64_t requests_started = 0;       // 1
  std::uint64_t requests_completed = 0;     // 2
  std::uint64_t peak_active = 0;            // 3
  std::uint64_t decode_steps = 0;           // 4
  std::uint64_t tokens_generated = 0;       // 5
  std::uint64_t requests_accepted = 0;      // 6
  std::uint64_t queue_wait_ns = 0;          // 7
  std::uint64_t encode_ns = 0;              // 8
  std::uint64_t decode_ns = 0;              // 9
  std::uint64_t requests_failed = 0;        // 10
  std::uint64_t requests_rejected = 0;      // 11
  std::uint64_t serve_ns = 0;               // 12
  std::uint64_t requests_cancelled = 0;     // 13
};

// A request withdrawn by its caller.
class Cancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The backend is shutting down or cannot serve.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request queue is full.
class ResourceExhausted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A recognizer backend. The order of the virtual operations is fixed.
class OfflineRecognitionBackend {
 public:
  virtual ~OfflineRecognitionBackend() = default;

  // Transcribes or translates one mono signal; sample_rate 0 means the
  // backend's own rate; language empty or "auto" for none.
  virtual RecognitionResult recognize(const float* samples, std::size_t count, AsrRequestOptions options,
                                      const std::string& language, int sample_rate) = 0;
  virtual void warmup() = 0;
  virtual int sample_rate() const = 0;
  virtual bool supports_word_timestamps() const = 0;
  virtual bool supports_word_speakers() const = 0;
  virtual bool supports_alignment() const = 0;
  virtual std::vector<SpeakerSegment> diarize(const float* samples, std::size_t count, int sample_rate) = 0;
  virtual bool supports_translation() const = 0;
  virtual std::vector<std::string> supported_languages() const = 0;
  virtual bool supports_prompt() const = 0;
  virtual std::vector<std::string> language_options() const = 0;
  virtual BackendStats stats() const = 0;
};

}  // namespace murmo_speech::asr
