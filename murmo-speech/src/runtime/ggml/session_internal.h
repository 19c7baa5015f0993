// Private to the session's sources: one built graph of the cache.
#pragma once

#include "runtime/ggml/session.h"
#include "runtime/ggml/tensor_container.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <chrono>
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
  // Whether the graph reads or writes state templates; such graphs always
  // go through the scheduler.
  bool uses_state = false;
  // Nodes whose view chain reaches a state template: their memory is
  // derived afresh from the bound state before every allocation.
  std::vector<ggml_tensor*> state_views;
  // The scheduler's placement of every node, taken at the first scheduled
  // allocation when schedule capture is on.
  std::vector<Session::ScheduledNode> snapshot;
};

namespace session_detail {

constexpr const char* kSource = "src/runtime/ggml/session";

using Clock = std::chrono::steady_clock;

inline double milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

constexpr double kMebibyte = 1024.0 * 1024.0;

// The name of the first output tensor, or "?".
const char* first_output_name(const GraphCacheEntry& entry);

// Start of a run's input uploads and their end, for the timing line.
struct RunTimes {
  Clock::time_point start;
  Clock::time_point inputs_done;
};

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
