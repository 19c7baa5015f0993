// Small helpers of the speech library's graph runs: session inputs uploaded
// from host memory or bound to device memory, and asynchronous copies of
// float rows between device tensors.
#pragma once

#include "runtime/ggml/session.h"

#include <ggml-backend.h>

#include <cstdint>
#include <string>
#include <vector>

namespace murmo_speech::speechlm {

ggml_runtime::Session::Input host_input(const std::string& name, const void* data, std::vector<std::int64_t> shape,
                                        ggml_type type = GGML_TYPE_F32);
ggml_runtime::Session::Input device_input(const std::string& name, const ggml_runtime::DeviceTensor& tensor,
                                          std::vector<std::int64_t> shape);
// Queues a copy of `rows` rows of `width` floats between two device tensors
// (byte offsets into each).
void copy_rows_async(ggml_backend_t backend, ggml_tensor* source, std::size_t source_offset, ggml_tensor* destination,
                     std::size_t destination_offset, std::int64_t width, std::int64_t rows);

}  // namespace murmo_speech::speechlm
