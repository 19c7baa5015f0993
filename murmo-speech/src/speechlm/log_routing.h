// Log routing of the speech-LM engine: llama.cpp/ggml log lines go to
// standard error from warnings up, and a GPU out-of-memory abort becomes one
// explanatory message and exit status 1 instead of ggml's abort with a
// backtrace. The callbacks are process-wide and shared by every engine.
#pragma once

#include <ggml.h>

namespace murmo_speech::speechlm {

// ggml log callback: warnings, errors and continuations are written to
// standard error unchanged, quieter levels dropped. An error line that reports
// "CUDA error: out of memory" is remembered for the abort callback.
void salm_ggml_log(ggml_log_level level, const char* text, void* user_data);

// ggml abort callback: after a remembered out-of-memory line, a "CUDA error"
// abort ends in salm_out_of_memory; anything else goes to the callback that
// was installed before, or is written with ggml's backtrace.
void salm_ggml_abort(const char* message);

// Writes the message and the advice on the decode slots, flushes standard
// error and ends the process at once with status 1.
[[noreturn]] void salm_out_of_memory(const char* message);

// What engine construction does: sets the log callback on every call and the
// abort callback once per process, keeping the callback it replaces.
void install_salm_log_routing();

// The abort callback that was installed before the engine's own (null before
// the first installation or when there was none).
ggml_abort_callback_t salm_previous_abort();

// Whether an error line reported a GPU out-of-memory condition.
bool salm_oom_seen();

}  // namespace murmo_speech::speechlm
