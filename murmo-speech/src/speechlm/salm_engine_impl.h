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
#include "speechlm/guards.h"
#include "speechlm/pee_model.h"
#include "speechlm/salm_engine.h"

#include <ggml-backend.h>
#include <llama.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

  // One decoding sequence of the context and the request it decodes.
  // Lifecycle: not in use -> in use (admitted, prefilled) -> finishing
  // (end token, a limit, the loop guard or a cancellation) -> not in use.
  struct DecoderState {
    bool in_use = false;
    llama_seq_id seq = 0;
    std::size_t slot = 0;
    std::shared_ptr<const Prompt> prompt;
    std::int32_t max_new = 0;
    std::uint64_t reserved = 0;  // KV cells held for the request (its whole need)
    std::int32_t n_past = 0;
    llama_token last_token = LLAMA_TOKEN_NULL;
    std::uint32_t count = 0;  // output tokens accepted, the end token excluded
    bool stopped = false;
    std::string text;
    std::function<void(std::string_view)> on_text;
    std::size_t text_sent = 0;
    std::shared_ptr<TimestampInput> timestamp_input;
    std::vector<llama_token> emitted;
    float temperature = 0.0f;
    std::uint64_t seed = 0;
    bool has_seed = false;
    bool script_guard = false;
    guards::LoopGuard loop_guard;
    // The encoding kept for a fallback pass, and the fallback prompt.
    std::optional<Encoded> held_encoding;
    std::shared_ptr<const Prompt> fallback_prompt;
    bool cancel = false;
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

  // The serving loop (one serve call at a time, on the serving thread).
  using Provider = std::function<bool(std::vector<SalmRequest>&, std::size_t, bool)>;
  using Sink = std::function<void(std::size_t, SalmResult&&)>;
  void serve(const Provider& provider, const Sink& sink, SalmStats* stats);
  // What the start of a call does: empty queues and tables, cleared KV
  // memory, fresh decoder states, no pending cancellation.
  void clear_request_tables();
  void begin_call(const Provider* provider, const Sink* sink);
  // Asks the provider for up to `count` requests and takes them in.
  void pull(std::size_t count, bool block);
  void take_request(SalmRequest&& request);
  std::uint64_t take_slot();
  void encode_batch();
  // An encoded request taken from the ready queue for decoding.
  struct Admission {
    Encoded item;
    std::uint64_t need = 0;
    std::int32_t max_new = 0;
  };
  // Returns how many items it took from the ready queue.
  std::size_t admission_cycle();
  std::vector<Admission> take_admissions();
  void finish_unadmitted(const Encoded& item);
  bool start_decoding(Admission& entry, DecoderState& state, llama_seq_id seq);
  std::size_t admission_threshold() const;
  // Output tokens a request may produce, given the room its prompt leaves.
  std::int32_t max_new_tokens(std::uint64_t slot, std::int32_t room) const;

  // Token intake and completion. collect processes the emitted tokens of the
  // listed decoder states, finishes those that end and leaves the active
  // list without them, sorted and (unless turned off) compacted.
  void collect(std::vector<DecoderState*> states);
  void finish_decoding(DecoderState& state);
  void stream_text(DecoderState& state, bool finishing);
  void compact();
  const std::string& piece(llama_token token);
  void deliver();
  void finish_alignment(int wait_ms);
  void queue_fallbacks();

  // Cancellation.
  void cancel(std::size_t number);
  void cancellation_sweep();
  void finish_cancelled(std::uint64_t slot);
  void report_cancelled(std::size_t count, const char* where) const;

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
  // Per-call tables by slot, besides requests and results.
  std::vector<std::size_t> numbers;
  std::vector<std::uint8_t> busy;
  std::vector<std::uint8_t> cancel_marks;
  std::vector<std::uint64_t> free_slots;  // reused last-freed first
  std::vector<std::shared_ptr<const Prompt>> slot_prompts;
  std::vector<std::int32_t> slot_max_tokens;
  // Per-call queues and counters.
  std::deque<std::uint64_t> encode_queue;
  std::vector<DecoderState> decoders;     // one per sequence
  std::vector<DecoderState*> active;      // sorted by sequence id
  std::vector<Encoded> fallback_requeue;  // fallback passes, for the front of the ready queue
  std::uint64_t reserved_cells = 0;
  std::uint64_t pool = 0;
  std::size_t next_number = 0;
  bool intake_open = true;
  std::vector<SalmRequest> staging;
  const Provider* provider = nullptr;
  const Sink* sink = nullptr;
  SalmStats call_stats;
  // Sequences stay contiguous from 0 (tests turn it off to compare runs).
  bool compact_sequences = true;
  // Cancellation inputs, shared with cancelling threads.
  std::mutex mutex;
  std::vector<std::size_t> pending_cancels;
  std::atomic<std::uint8_t> cancel_flag{0};
  std::uint64_t cancelled_total = 0;  // since the engine was built
  // Token pieces by token id: 0 not cached, 1 cached, 2 cached end token.
  std::vector<std::string> pieces;
  std::vector<std::uint8_t> piece_flags;
  std::string scratch_piece;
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
