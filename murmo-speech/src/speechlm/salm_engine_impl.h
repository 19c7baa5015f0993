// SalmEngine::Impl: what the speech-LM engine holds behind its public face.
// Construction loads the encoder, the mel front end and the language model
// with one backend sampler chain per decoding sequence; prompts are wrapped
// in the chat template and tokenized once per distinct text; encoding turns
// a batch of requests' audio into audio embedding rows (and the inputs of
// word alignment) and routes each request on; a prefill writes new requests'
// prompt tokens and audio rows into their sequences, and a step advances
// every decoding sequence by one token. Word alignment runs as a job on a
// thread of its own, one job at a time.
//
// Threads: everything here runs on the serving thread, except
// special_token_in, which only reads the vocabulary, and run_alignment, the
// body of the alignment job, which reads only its inputs and the adapter.
#pragma once

#include "asr/mel_spectrogram.h"
#include "runtime/ggml/backend.h"
#include "speechlm/ctc_timestamp_model.h"
#include "speechlm/pee_model.h"
#include "speechlm/salm_engine.h"

#include <ggml-backend.h>
#include <llama.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmo_speech::speechlm {

// Longest sequence count the engine runs with; larger settings are lowered.
inline constexpr std::int32_t kMaxSalmSequences = 256;
// The chat template around a request's prompt; the audio rows go where the
// prompt has its audio locator.
inline constexpr std::string_view kPromptHead = "<|im_start|>system\n<|im_end|>\n<|im_start|>user\n";
inline constexpr std::string_view kPromptTail = "<|im_end|>\n<|im_start|>assistant\n<think></think>";
// Prompt memo size at which unused entries are dropped.
inline constexpr std::size_t kPromptMemoPrune = 4096;

// A request's prompt in the chat template, split at the audio locator.
struct Prompt {
  std::vector<llama_token> before;
  std::vector<llama_token> after;
  std::vector<llama_token> all;  // before followed by after
};

// Tokens of `text` (no added special tokens, special-token parsing on);
// throws std::runtime_error "llama_tokenize failed".
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text);

// A sampler chain for a request: greedy below temperature 1e-5, else
// temperature then distribution. The caller owns the chain.
llama_sampler* make_sampler(std::uint64_t seed, bool has_seed, float temperature);
// The distribution seed of make_sampler: the low 32 bits of SplitMix64 of the
// given seed (0xFFFFFFFF, llama.cpp's random seed, becomes 0), or
// 0xFFFFFFFF (random) without one.
std::uint32_t sampler_seed(std::uint64_t seed, bool has_seed);
// The index of the first largest of `count` logits (a NaN never wins; 0 when
// there are fewer than two): what a greedy chain chooses.
llama_token first_largest_logit(const float* logits, int count);

struct SalmEngine::Impl {
  // One decoding sequence of the context, as far as prefill and step use it.
  struct DecoderState {
    bool in_use = false;
    llama_seq_id seq = 0;
    std::size_t slot = 0;
    std::shared_ptr<const Prompt> prompt;
    std::int32_t n_past = 0;
    llama_token last_token = LLAMA_TOKEN_NULL;
    std::vector<llama_token> emitted;
    float temperature = 0.0f;
    std::uint64_t seed = 0;
    bool has_seed = false;
  };

  // What the word alignment of a request needs from its encoding.
  struct TimestampInput {
    std::shared_ptr<CtcEvidence> evidence;  // empty when the reservation failed
    std::vector<float> probs80;             // frames x speakers
    std::vector<float> frame_probs;         // mel frames x speakers, 10 ms rows
    std::int32_t frames = 0;
  };

  // The encoder's output for one request: its audio embedding rows.
  struct Encoded {
    std::uint64_t index = 0;
    std::shared_ptr<TimestampInput> timestamps;  // only with word timestamps and an adapter
    std::vector<float> proj;  // frames x n_embd, row-major
    std::int32_t frames = 0;
    double duration = 0.0;
    std::string error;
    bool invalid_argument = false;
    bool speech = true;
  };

  // A request waiting for word alignment.
  struct AlignmentEntry {
    std::uint64_t slot = 0;
    std::shared_ptr<TimestampInput> timestamps;
  };
  struct AlignInput {
    std::uint64_t index = 0;
    std::shared_ptr<TimestampInput> timestamps;
    std::string text;
    double duration = 0.0;
  };
  struct AlignOutcome {
    std::uint64_t index = 0;
    std::shared_ptr<asr::SpeechLmDetails> details;
    std::string message;  // why the word timings are unavailable; empty when aligned
  };
  struct AlignJob {
    std::vector<AlignOutcome> outcomes;
  };

  // A batch row whose token is wanted, and the sequence it belongs to.
  struct Entry {
    DecoderState* state = nullptr;
    std::int32_t row = 0;
  };

  explicit Impl(SalmConfig config);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Prompts.
  std::shared_ptr<const Prompt> build_prompt(const std::string& text);
  std::string special_token_in(const std::string& text) const;

  // Encoding and routing. encode reads requests first .. first + count - 1
  // and returns their entries in order; a request's failure is recorded in
  // its entry, a failure of the encoder itself is thrown.
  std::vector<Encoded> encode(const std::vector<SalmRequest>& batch, std::uint64_t first, std::uint64_t count);
  void start_encode(const std::vector<std::uint64_t>& slots);
  void route_encoded(std::vector<Encoded>& batch);
  void diarize(Encoded& entry);

  // Word alignment. start_alignment launches a job over the whole alignment
  // queue when none exists and the queue is not empty, and tells whether it
  // did; collect_alignment waits for the job, ends it and returns its
  // outcomes (rethrowing its failure).
  // store_alignment moves an outcome into its request's result (details
  // into alignment, the message into timestamp_error).
  AlignJob run_alignment(std::vector<AlignInput> inputs);
  bool start_alignment();
  AlignJob collect_alignment();
  void store_alignment(AlignOutcome& outcome);

  // Decoding.
  void decode(llama_batch& batch);
  void prefill(const std::vector<DecoderState*>& states, const std::vector<const Encoded*>& encodings);
  void step(std::vector<DecoderState*>& states);
  void sampled_tokens(const std::vector<Entry>& entries);
  llama_token sampled_token(std::size_t entry);
  // Gives the sequence a chain for these settings, unless it is greedy and
  // greedy is wanted.
  void prepare_sampler(llama_seq_id seq, float temperature, std::uint64_t seed, bool has_seed);
  // Hands the chain to the context for the sequence; the engine owns it from
  // then on (also when it is refused).
  void install_sampler(llama_seq_id seq, llama_sampler* chain, bool is_greedy);

  SalmConfig config;
  std::vector<ggml_backend_dev_t> gpu_devices;  // the GPU the model may use, null-terminated
  ggml_runtime::BackendManager backend;
  PeeModel encoder;
  std::unique_ptr<MelSpectrogramExtractor> mel;
  int hop = 0;
  llama_model* model = nullptr;
  llama_context* ctx = nullptr;
  const llama_vocab* vocab = nullptr;
  int n_embd = 0;
  int n_vocab = 0;
  int model_len = 0;
  int n_ctx = 0;
  std::shared_ptr<const Prompt> default_prompt;
  llama_token im_end = LLAMA_TOKEN_NULL;
  llama_batch token_batch{};
  llama_batch embd_batch{};
  float* own_embd = nullptr;
  ggml_backend_buffer_t host_rows = nullptr;
  std::vector<llama_sampler*> samplers;
  std::vector<std::uint8_t> greedy;
  std::vector<llama_sampler_seq_config> sampler_configs;

  // Serving state.
  std::map<std::string, std::shared_ptr<const Prompt>> prompt_memo;
  std::vector<std::int32_t> rows;
  std::vector<llama_token> sampled;
  std::vector<llama_seq_id> sampled_seqs;
  // Request tables by slot, and the queues encoding and decoding feed.
  std::vector<SalmRequest> requests;
  std::vector<SalmResult> results;
  std::deque<Encoded> ready_queue;
  std::vector<AlignmentEntry> alignment_queue;
  std::vector<std::uint64_t> finished;
  std::future<AlignJob> alignment_job;
  // Called with the row count before CTC evidence is reserved (tests make
  // reservations fail through it).
  std::function<void(int)> before_evidence_reserve;
  // Sees every batch just before it is decoded (tests watch the prefill
  // waves through it).
  std::function<void(const llama_batch&)> on_decode;

 private:
  void build();
  void load_language_model();
  void create_context();
  void pin_prefill_rows();
  void release();
  llama_token choose_from_logits(std::size_t entry, const float* logits);
};

}  // namespace murmo_speech::speechlm
