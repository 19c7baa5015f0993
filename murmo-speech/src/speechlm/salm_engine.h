// SalmEngine: the speech-LM engine. It feeds the audio embedding rows of the
// speaker-expert encoder into a llama.cpp language model and decodes text for
// many requests at once, one decoding sequence per request. This header holds
// the values that cross the engine's boundary (configuration, requests,
// results, statistics) and the engine's public face; the implementation
// lives in salm_engine_impl.h.
#pragma once

#include "asr/speech_lm_details.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmo_speech::speechlm {

// The prompt of every request that brings none.
inline constexpr std::string_view kDefaultSalmPrompt =
    "Produce a verbatim transcript of the audio. Preserve named entities, abbreviations, numbers, dates, "
    "measurements, acronyms, and technical terms as clearly as possible. Keep the same language as spoken and do "
    "not translate. <|audio|>";

struct SalmConfig {
  std::string encoder_path;
  std::string ctc_path;  // empty: no word timestamps, no diarization
  std::string llm_path;
  std::int32_t device = 0;  // GPU index among GPU devices; negative runs on the CPU
  std::int32_t threads = 8;  // lowered to the CPUs the process may run on
  std::string prompt = std::string(kDefaultSalmPrompt);
  std::int32_t max_tokens = 1024;
  std::int32_t max_sequences = 16;
  std::int32_t n_ctx_per_sequence = 8192;
  std::int32_t max_model_len = 73728;
  std::int32_t n_batch = 2048;
  std::int32_t mtp_draft = 7;  // construction sets it to 0: no drafts
  std::string drafter_path;
  std::int32_t max_encoder_batch = 16;
  std::int32_t max_pending_audio_seconds = 20000;
};

struct SalmRequest {
  std::string id;
  const float* samples = nullptr;  // not owned; valid until the result is delivered
  std::uint64_t n_samples = 0;
  std::int32_t sample_rate = 16000;
  double duration = 0.0;  // seconds; not above 0: n_samples / sample_rate
  std::string prompt;     // empty: the configuration's prompt
  std::int32_t max_tokens = 0;  // below 1: automatic
  bool word_timestamps = false;
  bool diarize_only = false;
  bool warmup_only = false;
  float temperature = 0.0f;  // below 1e-5: greedy
  std::uint64_t seed = 0;
  bool has_seed = false;
  std::function<void(std::string_view)> on_text;
  bool script_guard = false;
  std::string fallback_prompt;
};

struct SalmResult {
  // The counts of a first pass, kept when a fallback pass was started.
  struct FirstPass {
    std::int32_t audio_tokens = 0;
    std::int32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    bool stopped = false;
    bool has_value = false;
  };

  std::string timestamp_error;
  std::shared_ptr<asr::SpeechLmDetails> alignment;
  std::string id;
  std::string text;
  std::string error;
  bool invalid_argument = false;
  bool cancelled = false;
  double audio_seconds = 0.0;
  std::int32_t audio_tokens = 0;
  std::int32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  bool stopped = false;
  FirstPass first_pass;
};

struct SalmStats {
  std::uint64_t prefill_batches = 0;
  std::int32_t peak_active = 0;
  // The decoding steps (one token for every decoding sequence), the tokens
  // they produced and the time they took, the model pass and the choice of
  // the tokens included; prefills and encoding are not counted.
  std::uint64_t decode_steps = 0;
  std::uint64_t decode_step_tokens = 0;
  std::uint64_t decode_step_ns = 0;
  std::uint64_t requests_taken = 0;  // kept by the recognizer backend's provider
};

// The CPUs this process may run on (its affinity mask, as taskset or a
// container leaves it), at least 1. More decoding threads than that only
// wait for one another.
int usable_cpu_count();

class SalmEngine {
 public:
  struct Impl;

  // Loads the encoder and the language model and prepares decoding; any
  // failure throws (std::invalid_argument for settings the caller can change,
  // std::runtime_error otherwise) and leaves nothing behind.
  explicit SalmEngine(SalmConfig config);
  ~SalmEngine();
  SalmEngine(const SalmEngine&) = delete;
  SalmEngine& operator=(const SalmEngine&) = delete;

  // The serving loop. provider(out, max_count, block) appends at most
  // max_count requests to `out` (empty on every call) and returns false once
  // no more will come; block is true only when the engine is idle, and the
  // provider may then wait for work. Requests are numbered from 0 in the
  // order they are handed over, call after call; sink(number, result) is
  // called exactly once per request, on this thread, in order of completion.
  // Returns when intake is closed and every request taken was delivered.
  // Failures of single requests are results; failures of the encoder, the
  // decoder or the alignment job are thrown.
  void serve(const std::function<bool(std::vector<SalmRequest>&, std::size_t, bool)>& provider,
             const std::function<void(std::size_t, SalmResult&&)>& sink, SalmStats* stats);
  // Asks that the request with this number be cancelled; any thread, while
  // serve runs. Numbers that match no request are ignored.
  void cancel(std::size_t number);

  // The configuration as construction left it: mtp_draft 0, at most 256
  // sequences, at least 1 and at most usable_cpu_count() threads.
  const SalmConfig& config() const;
  bool batched() const;
  // The sample rate the encoder asks for; other rates are resampled.
  int sample_rate() const;
  // The text of the first special token of `text` other than the audio
  // locator and the speaker, event and style tags, or "" when there is none.
  std::string special_token_in(const std::string& text) const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmo_speech::speechlm
