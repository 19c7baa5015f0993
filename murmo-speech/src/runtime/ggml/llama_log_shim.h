// The log entry of the runtime's file layer and whole-file mapping: one
// printf-style call per message, cut at 1023 bytes, forwarded to log_message
// under the source "src/runtime/ggml/llama_log_shim" and function "llama_mmap".
#pragma once

#include <ggml.h>

namespace ggml_runtime {

GGML_ATTRIBUTE_FORMAT(2, 3)
void shim_log(ggml_log_level level, const char* format, ...);

}  // namespace ggml_runtime
