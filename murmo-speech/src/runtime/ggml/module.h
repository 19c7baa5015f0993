// Module: the unit the speech library's models are assembled from. A module
// declares its weights, builds its part of a ggml graph from the tensors it
// is given, and loads its weights from the GGUF file. The session calls
// define_tensors and set_data once during setup, and build_graph twice for
// every new input signature (a measuring pass and the real one), so
// build_graph must do nothing but create tensors.
#pragma once

#include "runtime/ggml/tensor_container.h"

namespace ggml_runtime {

class Session;

class Module {
 public:
  virtual ~Module() = default;
  // Declares the weights in the session's model container.
  virtual void define_tensors(Session* session) = 0;
  // Creates the operations in the graph container's contexts (normally the
  // one of the first input's buffer type) and returns the outputs.
  virtual TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) = 0;
  // Loads the weights with Session::load_weight.
  virtual void set_data(Session* session) = 0;
};

}  // namespace ggml_runtime
