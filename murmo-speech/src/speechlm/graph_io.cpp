// Session input helpers and device row copies (see graph_io.h).

#include "speechlm/graph_io.h"

#include <memory>

namespace murmo_speech::speechlm {
namespace {

using ggml_runtime::Session;

// Prepares named inputs for a session and queues row copies on a backend. host_input and
// device_input only describe memory that the caller keeps alive, while copy_rows_async wraps both
// row ranges in temporary one-dimensional views.
struct ContextDeleter {
  void operator()(ggml_context* context) const { ggml_free(context); }
};
using ContextPointer = std::unique_ptr<ggml_context, ContextDeleter>;

ContextPointer view_context() {
  // Room for exactly two tensor headers, one per view; the final true is no_alloc, so the context
  // holds no tensor data.
  const ggml_init_params params{2 * ggml_tensor_overhead(), nullptr, true};
  return ContextPointer(ggml_init(params));
}

}  // namespace

Session::Input host_input(const std::string& name, const void* data, std::vector<std::int64_t> shape, ggml_type type) {
  Session::Input input;
  input.name = name;
  input.dtype = type;
  input.data = data;
  input.shape = std::move(shape);
  input.upload = true;
  return input;
}

Session::Input device_input(const std::string& name, const ggml_runtime::DeviceTensor& tensor, std::vector<std::int64_t> shape) {
  Session::Input input;
  input.name = name;
  input.dtype = GGML_TYPE_F32;
  input.shape = std::move(shape);
  // Keeps the address, not a copy, so the tensor must outlive the session run.
  input.device = &tensor;
  return input;
}

void copy_rows_async(ggml_backend_t backend, ggml_tensor* source, std::size_t source_offset, ggml_tensor* destination,
                     std::size_t destination_offset, std::int64_t width, std::int64_t rows) {
  if (rows <= 0) return;
  ContextPointer context = view_context();
  // Length counts floats but the offset counts bytes; the rows must lie contiguously.
  ggml_tensor* from = ggml_view_1d(context.get(), source, width * rows, source_offset);
  ggml_tensor* to = ggml_view_1d(context.get(), destination, width * rows, destination_offset);
  ggml_backend_view_init(from);
  ggml_backend_view_init(to);
  ggml_backend_tensor_copy_async(backend, backend, from, to);
}

}  // namespace murmo_speech::speechlm
