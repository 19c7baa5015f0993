// Private to the layer sources: helpers every layer uses.
#pragma once

#include "runtime/ggml/session.h"

#include <stdexcept>
#include <string>

namespace ggml_runtime::layer_detail {

// The type of a weight in the session's GGUF file.
inline ggml_type disk_type(Session* session, const std::string& name) {
  if (session->loader() == nullptr) throw std::logic_error("the session has no GGUF file to read " + name + " from");
  return static_cast<ggml_type>(session->loader()->tensor_info(name));
}

// A bag of one tensor.
inline TensorBag single(ggml_tensor* tensor, ggml_backend_buffer_type* buft) {
  TensorBag bag;
  bag.push(tensor, buft);
  return bag;
}

}  // namespace ggml_runtime::layer_detail
