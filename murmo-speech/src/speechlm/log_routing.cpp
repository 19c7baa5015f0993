// Process-wide log and abort routing.
#include "speechlm/log_routing.h"

#include <llama.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Exported by ggml-base, not declared in its public headers.
extern "C" void ggml_print_backtrace(void);

namespace murmo_speech::speechlm {

namespace {

// Links two process-wide callbacks through shared atomics. The log callback notes an out-of-memory
// line, and the abort callback consults that note to choose between a clear exit and the earlier
// handler. install_salm_log_routing puts both in place.
std::atomic<bool> oom_seen{false};
std::atomic<ggml_abort_callback_t> previous_abort{nullptr};
std::once_flag abort_once;

constexpr const char* kOutOfMemoryLine = "CUDA error: out of memory";
constexpr const char* kCudaError = "CUDA error";

}  // namespace

void salm_ggml_log(ggml_log_level level, const char* text, void* /*user_data*/) {
  if (text == nullptr) return;
  if (level == GGML_LOG_LEVEL_ERROR && std::strstr(text, kOutOfMemoryLine) != nullptr) {
    oom_seen.store(true, std::memory_order_release);
  }
  if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR && level != GGML_LOG_LEVEL_CONT) return;
  std::fputs(text, stderr);
}

void salm_ggml_abort(const char* message) {
  const char* text = message != nullptr ? message : "";
  // Needs both signs, because the abort text need not mention memory, and an earlier memory error
  // need not be behind an unrelated abort. The call does not return.
  if (oom_seen.load(std::memory_order_acquire) && std::strstr(text, kCudaError) != nullptr) {
    salm_out_of_memory(text);
  }
  if (const ggml_abort_callback_t previous = previous_abort.load(std::memory_order_acquire)) {
    previous(message);
    return;
  }
  std::fprintf(stderr, "%s\n", text);
  ggml_print_backtrace();
}

void salm_out_of_memory(const char* message) {
  std::fprintf(stderr,
               "%s\nSALM: the GPU ran out of memory while running the model. The decode slots "
               "(asr.salm.max_sequences x asr.salm.n_ctx_per_sequence) leave too little memory for the compute "
               "buffers; lower either.\n",
               message != nullptr ? message : "");
  // _Exit skips exit handlers and need not flush streams, so this comes first.
  std::fflush(stderr);
  std::_Exit(1);
}

void install_salm_log_routing() {
  llama_log_set(salm_ggml_log, nullptr);
  // Installing twice would return salm_ggml_abort itself as the previous callback, and it would
  // then call itself without end.
  std::call_once(abort_once, [] { previous_abort.store(ggml_set_abort_callback(salm_ggml_abort)); });
}

ggml_abort_callback_t salm_previous_abort() { return previous_abort.load(std::memory_order_acquire); }

bool salm_oom_seen() { return oom_seen.load(std::memory_order_acquire); }

}  // namespace murmo_speech::speechlm
