// Construction and teardown of the speech-LM engine, and its public face.

#include "speechlm/salm_engine_impl.h"

#include "speechlm/log_routing.h"
#include "speechlm/policy.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <utility>

namespace murmo_speech::speechlm {

namespace {

// The encoder's backends: the GPU when a device is named, and the CPU with a
// fixed four threads (the language model has its own thread setting).
ggml_runtime::BackendConfig encoder_backends(const SalmConfig& config) {
  // The encoder keeps its own device choice, so a negative device only clears use_gpu here. The
  // index is clamped because it must not go negative: device -1 gives use_gpu false with index 0,
  // device 2 gives true with index 2.
  ggml_runtime::BackendConfig backends;
  backends.use_gpu = config.device >= 0;
  backends.gpu_device_idx = std::max(config.device, 0);
  backends.n_threads = 4;
  return backends;
}

// The GPU with this index among the GPU and integrated-GPU devices, or null.
ggml_backend_dev_t find_gpu(int index) {
  // Counts only matching devices, so the index is not ggml's own device number. With devices CPU,
  // GPU A, GPU B, index 1 returns GPU B. An index past the last GPU, or a negative one, ends in
  // null.
  int count = 0;
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    const auto type = ggml_backend_dev_type(device);
    if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
    if (count++ == index) return device;
  }
  return nullptr;
}

}  // namespace

int usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call can fail, for example when the kernel's CPU mask is larger than cpu_set_t. The
  // fallback counts the machine's hardware threads and may itself report 0, hence the lower bound
  // of 1.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Members initialize in declaration order, config first, so the backend and the encoder must read
// the member config and not the moved-from parameter.
SalmEngine::Impl::Impl(SalmConfig config_in)
    : config(std::move(config_in)),
      backend(encoder_backends(config)),
      encoder(backend, config.encoder_path, false, config.ctc_path) {
  // A constructor that throws never reaches its destructor, so the raw llama.cpp and ggml handles
  // made by build() have to be freed here before the exception goes on.
  try {
    build();
  } catch (...) {
    release();
    throw;
  }
}

// Waiting on the future, unlike get(), does not rethrow a failure of the job, which must not
// escape a destructor.
SalmEngine::Impl::~Impl() {
  // A running alignment job reads the adapter; let it end first.
  if (alignment_job.valid()) alignment_job.wait();
  release();
}

// The order matters: the mel front end takes its settings from the loaded encoder, the model is
// checked against the encoder's projection width, the context needs the model, pinning replaces an
// array of the batch made with the context, and the default prompt needs the vocabulary.
void SalmEngine::Impl::build() {
  config.mtp_draft = 0;
  // The engine needs only the projected rows, on the host.
  encoder.length_quantum = 128;
  encoder.max_batch = std::max(1, config.max_encoder_batch);
  encoder.fused_to_host = false;
  if (encoder.config.proj_dim < 1) throw std::runtime_error("encoder GGUF has no fusion.proj (pee.fusion.proj_dim)");

  const PeeConfig& pee = encoder.config;
  MelSpecConfig mel_config;
  mel_config.sample_rate = pee.sample_rate;
  mel_config.n_fft = pee.n_fft;
  mel_config.n_mels = pee.features;
  mel_config.window_size = pee.window_size;
  mel_config.window_stride = pee.window_stride;
  mel_config.preemph = 0.97f;
  mel_config.dither = false;
  mel_config.log_guard = 5.9604645e-08f;
  mel_config.reserved = 0;
  mel_config.normalize = false;
  mel_config.center = true;
  mel_config.magnitude = false;
  const asr::BatchingConfig batching{false, 1024, 5000, 2048, 20000, 16, 0};
  mel = std::make_unique<MelSpectrogramExtractor>(mel_config, config.device < 0 ? nullptr : &backend, batching);
  // A real FFT of n_fft points has n_fft / 2 + 1 distinct bins, so n_fft 512 means 257 columns per
  // mel band.
  mel->set_mel_basis(encoder.mel_fb.data(), pee.features, pee.n_fft / 2 + 1);
  const MelSpecConfig& stored = mel->config();
  // Samples per mel frame, rounded to nearest because the float product can land just under a
  // whole number: 0.01 s at 16000 Hz gives 160, where plain truncation could give 159.
  hop = static_cast<int>(stored.window_stride * static_cast<float>(stored.sample_rate) + 0.5f);

  install_salm_log_routing();
  llama_backend_init();
  load_language_model();
  create_context();
  pin_prefill_rows();
  default_prompt = build_prompt(config.prompt);
  std::fprintf(stderr, "[salm] path=%s mtp_draft=%d%s slots=%d n_batch=%d\n", "upstream llama.cpp", 0, "",
               config.max_sequences, config.n_batch);
}

void SalmEngine::Impl::load_language_model() {
  llama_model_params params = llama_model_default_params();
  // More layers than a model has means all of them, so the whole model goes to the GPU.
  params.n_gpu_layers = config.device < 0 ? 0 : 999;
  params.load_mtp = false;
  if (config.device >= 0) {
    ggml_backend_dev_t gpu = find_gpu(config.device);
    if (gpu == nullptr) throw std::runtime_error("GPU " + std::to_string(config.device) + " not found");
    // llama.cpp reads this list up to its null entry. It is a member, so the pointer in params
    // stays valid through the load.
    gpu_devices = {gpu, nullptr};
    params.devices = gpu_devices.data();
    params.split_mode = LLAMA_SPLIT_MODE_NONE;
    // Counts within the one-entry list above, not among all GPUs, so it stays 0 even when
    // config.device is 2.
    params.main_gpu = 0;
  }
  model = llama_model_load_from_file(config.llm_path.c_str(), params);
  if (model == nullptr) throw std::runtime_error("failed to load LLM " + config.llm_path);
  vocab = llama_model_get_vocab(model);
  const std::vector<llama_token> end = tokenize(vocab, "<|im_end|>");
  // A vocabulary without this token splits the text into several ordinary tokens, and no single id
  // could then mark the end of an answer.
  if (end.size() != 1) throw std::runtime_error("the LLM vocabulary has no single <|im_end|> token");
  im_end = end.front();
  n_embd = llama_model_n_embd(model);
  n_vocab = llama_vocab_n_tokens(vocab);
  // Projected audio rows enter the model as input embeddings, so both widths must be equal.
  if (encoder.config.proj_dim != n_embd) {
    throw std::runtime_error("encoder projection dim " + std::to_string(encoder.config.proj_dim) +
                             " does not match LLM n_embd " + std::to_string(n_embd));
  }
  if (config.max_sequences < 1) throw std::runtime_error("max_sequences must be >= 1");
  // Lowered before the batch check, so 300 sequences with n_batch 256 become 256 and pass.
  config.max_sequences = std::min(config.max_sequences, kMaxSalmSequences);
  // A decoding step carries one token for every active sequence, so a batch must have room for all
  // of them.
  if (config.n_batch < config.max_sequences) {
    throw std::invalid_argument("asr.salm.n_batch (" + std::to_string(config.n_batch) +
                                ") must be at least max_sequences x (mtp_draft + 1) = " +
                                std::to_string(config.max_sequences));
  }
}

void SalmEngine::Impl::create_context() {
  const auto sequences = static_cast<std::uint32_t>(config.max_sequences);
  llama_context_params params = llama_context_default_params();
  // The total for all sequences: 16 sequences of 8192 make 131072 cells.
  params.n_ctx = sequences * static_cast<std::uint32_t>(config.n_ctx_per_sequence);
  params.n_batch = static_cast<std::uint32_t>(config.n_batch);
  params.n_ubatch = std::min<std::uint32_t>(params.n_batch, 512);
  params.n_seq_max = sequences;
  // Decoding asks for at most one output per sequence in a batch.
  params.n_outputs_max = sequences;
  params.n_outputs_max_per_seq = 1;
  // Every graph node ends at a barrier all threads reach, so a thread
  // without a CPU of its own stalls the others.
  config.threads = std::clamp(config.threads, 1, usable_cpu_count());
  params.n_threads = config.threads;
  params.n_threads_batch = config.threads;
  // All sequences draw on one pool of cells, so a long request may take more than
  // n_ctx_per_sequence while others take less.
  params.kv_unified = true;
  for (llama_seq_id seq = 0; seq < config.max_sequences; ++seq) {
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    samplers.push_back(chain);
    greedy.push_back(1);
    sampler_configs.push_back({seq, chain});
  }
  // Taken only after the loop, since push_back may move the array.
  params.samplers = sampler_configs.data();
  params.n_samplers = sampler_configs.size();

  ctx = llama_init_from_model(model, params);
  if (ctx == nullptr) throw std::runtime_error("failed to create llama context");
  n_ctx = static_cast<int>(llama_n_ctx(ctx));
  // The context may differ in size from the request, so the limit uses the value read back. With
  // 131072 cells and max_model_len 73728 it is 73728; with 32768 cells it is 32768. A setting
  // below 1 gives 1.
  model_len = config.max_model_len >= 1 ? std::min(n_ctx, config.max_model_len) : 1;
  token_batch = llama_batch_init(config.n_batch, 0, config.max_sequences);
  // A nonzero embedding size makes llama_batch_init allocate embd and leave token null;
  // token_batch is the reverse. release() relies on this to tell which batches exist.
  embd_batch = llama_batch_init(config.n_batch, n_embd, config.max_sequences);
}

// With a GPU, prefill rows are written straight into pinned host memory; any
// failure leaves the batch with its own array.
void SalmEngine::Impl::pin_prefill_rows() {
  if (config.device < 0) return;
  ggml_backend_dev_t gpu = find_gpu(config.device);
  if (gpu == nullptr) return;
  ggml_backend_buffer_type_t type = ggml_backend_dev_host_buffer_type(gpu);
  if (type == nullptr) return;
  const std::size_t bytes = static_cast<std::size_t>(config.n_batch) * static_cast<std::size_t>(n_embd) * sizeof(float);
  host_rows = ggml_backend_buft_alloc_buffer(type, bytes);
  if (host_rows == nullptr) return;
  // llama_batch_free frees whatever embd points to with free(), so the original array is kept for
  // release() to put back.
  own_embd = embd_batch.embd;
  embd_batch.embd = static_cast<float*>(ggml_backend_buffer_get_base(host_rows));
}

// Frees what llama.cpp and ggml made, the context before the model it came
// from; the members with destructors of their own follow by themselves.
void SalmEngine::Impl::release() {
  // Runs after a failed build() as well as from the destructor, so each handle is tested first and
  // reset afterwards.
  if (token_batch.token != nullptr) llama_batch_free(token_batch);
  token_batch = {};
  if (host_rows != nullptr) {
    embd_batch.embd = own_embd;
    own_embd = nullptr;
    ggml_backend_buffer_free(host_rows);
    host_rows = nullptr;
  }
  if (embd_batch.embd != nullptr) llama_batch_free(embd_batch);
  embd_batch = {};
  if (ctx != nullptr) llama_free(ctx);
  ctx = nullptr;
  // The context was given these chains, so they are freed only once it is gone.
  for (llama_sampler* chain : samplers) llama_sampler_free(chain);
  samplers.clear();
  sampler_configs.clear();
  if (model != nullptr) llama_model_free(model);
  model = nullptr;
}

// Works on tokens, not on the raw text, so it finds exactly what the tokenizer would treat as
// special. In "<spk:3> hi <|im_end|>" the speaker tag is let through and "<|im_end|>" is returned.
std::string SalmEngine::Impl::special_token_in(const std::string& text) const {
  static const std::regex tags(R"(<spk:\d+>|<ev:[a-z_]+>|<sty:(?:stt|end):[a-z_]+>)");
  for (llama_token token : tokenize(vocab, text)) {
    // Ordinary text tokens carry neither attribute and are skipped.
    if ((llama_vocab_get_attr(vocab, token) & (LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_USER_DEFINED)) == 0) continue;
    const char* piece = llama_vocab_get_text(vocab, token);
    const std::string found = piece != nullptr ? piece : "";
    if (found == policy::kAudioLocator || std::regex_match(found, tags)) continue;
    return found;
  }
  return {};
}

SalmEngine::SalmEngine(SalmConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the public header
// only declares.
SalmEngine::~SalmEngine() = default;

const SalmConfig& SalmEngine::config() const { return impl_->config; }

bool SalmEngine::batched() const { return false; }

void SalmEngine::serve(const std::function<bool(std::vector<SalmRequest>&, std::size_t, bool)>& provider,
                       const std::function<void(std::size_t, SalmResult&&)>& sink, SalmStats* stats) {
  impl_->serve(provider, sink, stats);
}

void SalmEngine::cancel(std::size_t number) { impl_->cancel(number); }

int SalmEngine::sample_rate() const { return impl_->encoder.config.sample_rate; }

std::string SalmEngine::special_token_in(const std::string& text) const { return impl_->special_token_in(text); }

}  // namespace murmo_speech::speechlm
