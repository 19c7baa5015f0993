// Private to the session's sources: one built graph of the cache.
#pragma once

#include "runtime/ggml/tensor_container.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ggml_runtime {

struct GraphCacheEntry {
  std::unique_ptr<TensorContainer> container;  // the graph's named tensors and operations
  TensorBag inputs;
  TensorBag outputs;
  std::vector<std::uint8_t> graph_memory;  // holds the ggml graph
  ggml_cgraph* graph = nullptr;
  int node_count = 0;
  // The session generation at which the scheduler last allocated this graph;
  // a different current generation means its tensors point at freed memory.
  std::uint64_t generation = 0;
  // One split on a non-CPU backend that supports every node: later runs
  // compute on that backend without the scheduler.
  bool direct = false;
  ggml_backend_t direct_backend = nullptr;
};

namespace session_detail {

constexpr const char* kSource = "src/runtime/ggml/session";

// FNV-1a over whole 64-bit values.
class SignatureHash {
 public:
  void mix(std::uint64_t value) { hash = (hash ^ value) * 0x100000001b3ULL; }
  void mix_name(const std::string& name) {
    for (unsigned char byte : name) mix(byte);
    mix(0);
  }
  std::uint64_t value() const { return hash; }

 private:
  std::uint64_t hash = 0xcbf29ce484222325ULL;
};

}  // namespace session_detail

}  // namespace ggml_runtime
