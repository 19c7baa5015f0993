// Runtime logging of the graph runtime: every line goes through the ggml log
// callback as "<source>:<line>:<function> message", so the speech library and
// ggml share one sink. The process-wide callback installed by the first
// backend manager passes errors (and their continuations) to standard error
// and drops everything quieter.
#pragma once

#include <ggml.h>

#include <string>

namespace ggml_runtime {

// printf-style formatting of one message, then "%s:%d:<%s> %s" through the
// ggml log callback installed at the moment of the call. A message longer
// than 1023 bytes is formatted on the heap; the composed line is cut at 2048
// bytes (4096 when the message needed the heap).
GGML_ATTRIBUTE_FORMAT(5, 6)
void log_message(ggml_log_level level, const char* source, int line, const char* function, const char* format, ...);

// printf-style formatting into a string.
GGML_ATTRIBUTE_FORMAT(1, 2)
std::string format_string(const char* format, ...);

// The runtime's ggml log callback: errors and their continuations go to
// standard error, other levels are dropped (decided per thread).
void log_callback(ggml_log_level level, const char* text, void* user_data);

// Installs log_callback with ggml_log_set once per process; later calls do
// nothing, also when several threads race.
void install_log_callback_once();

// Diagnostic switches read once per process from the environment.
struct RuntimeSwitches {
  bool timing = false;             // MURMO_SPEECH_TIMING set
  bool memstats = false;           // MURMO_SPEECH_MEMSTATS set
  bool schedule_capture = false;   // MURMO_SPEECH_SCHEDULE_CAPTURE set
  bool log_placement = false;      // MURMO_SPEECH_LOG_PLACEMENT starts with '1'
};
const RuntimeSwitches& runtime_switches();

}  // namespace ggml_runtime
