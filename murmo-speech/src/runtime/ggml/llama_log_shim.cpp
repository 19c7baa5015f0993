/*
 * Formats into a fixed stack buffer and forwards the result through "%s", so percent signs in the
 * finished text are not read as conversions.
 */
#include "runtime/ggml/llama_log_shim.h"

#include "runtime/ggml/logging.h"

#include <cstdarg>
#include <cstdio>

namespace ggml_runtime {

void shim_log(ggml_log_level level, const char* format, ...) {
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  log_message(level, "src/runtime/ggml/llama_log_shim", __LINE__, "llama_mmap", "%s", message);
}

}  // namespace ggml_runtime
