// Session graph cache, graph building and the two execution paths.
#include "runtime/ggml/logging.h"
#include "runtime/ggml/session.h"
#include "runtime/ggml/session_internal.h"

#include <ggml-backend.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ggml_runtime {

namespace {

using session_detail::Clock;
using session_detail::kSource;
using session_detail::milliseconds;

// Builds, caches and computes the session's graphs. build_entry has the root module declare its
// tensors in a container and make_graph lays out the ggml graph over them; cached_entry hands such
// an entry out again as long as its generation is current. execute uploads the inputs and then
// picks a path: the scheduled one allocates, computes and resets the scheduler, the direct one
// goes straight to a single backend. The scheduled path must come first for a new entry, since it
// gives the tensors their memory, stamps the generation and decides whether later runs may be
// direct.
constexpr std::size_t kDefaultGraphContextBytes = std::size_t{4} << 20;
constexpr double kNodeRefusalPercent = 95.0;
constexpr double kNodeWarningPercent = 80.0;

// Context size for a graph container from its measured use: 5 % headroom
// plus 64 KiB, in 4 KiB steps.
std::size_t graph_context_bytes(std::size_t used) {
  // Worked through: 100000 used bytes become 105000 + 65536 = 170536, rounded up to 42 steps or
  // 172032 bytes. With nothing used the result is still 65536.
  const std::size_t padded = static_cast<std::size_t>(1.05 * static_cast<double>(used)) + 65536;
  return (padded + 4095) / 4096 * 4096;
}

// Marks inputs and outputs (with the tensors they view) and adds the outputs
// to a graph made in the given memory.
ggml_cgraph* graph_in_memory(std::vector<std::uint8_t>& memory, std::size_t node_capacity, const TensorBag& inputs,
                             const TensorBag& outputs) {
  // The graph lives inside this vector, so the vector must not be resized or reassigned while the
  // returned pointer is in use.
  memory.assign(ggml_graph_overhead_custom(node_capacity, false) + 4096, 0);
  ggml_init_params params{};
  params.mem_size = memory.size();
  params.mem_buffer = memory.data();
  params.no_alloc = true;
  ggml_context* context = ggml_init(params);
  if (context == nullptr) throw std::runtime_error("failed to create ggml context");
  ggml_cgraph* graph = ggml_new_graph_custom(context, node_capacity, false);
  for (const ggml_bf_tensor& input : inputs.tensors) ggml_set_input(input.tensor);
  for (const ggml_bf_tensor& output : outputs.tensors) {
    // The flag keeps the allocator from reusing an output's memory for later nodes. A view owns no
    // memory, so the tensors it looks into need the flag as well.
    for (ggml_tensor* tensor = output.tensor; tensor != nullptr; tensor = tensor->view_src) ggml_set_output(tensor);
    ggml_build_forward_expand(graph, output.tensor);
  }
  // ggml does not own a buffer passed in through mem_buffer, so freeing the context leaves the
  // graph in the vector intact.
  ggml_free(context);
  return graph;
}

}  // namespace

GraphCacheEntry* Session::cached_entry(std::uint64_t key) {
  const auto found = cache_.find(key);
  if (found == cache_.end()) return nullptr;
  // Entries stamped with an older generation may point at scheduler buffers that have since been
  // replaced. They are dropped below and the null result is the same as for an unknown key.
  if (found->second->generation == generation_) {
    // Moving the key to the back marks it as most recently used. The erase needs the key to be
    // present, so recency_ and cache_ must always hold the same keys.
    recency_.erase(std::find(recency_.begin(), recency_.end(), key));
    recency_.push_back(key);
    return found->second.get();
  }
  ++stale_rebuilds_;
  drop_entry(key);
  return nullptr;
}

void Session::drop_entry(std::uint64_t key) {
  recency_.erase(std::remove(recency_.begin(), recency_.end(), key), recency_.end());
  cache_.erase(key);
}

// Builds the graph twice: once in a throw-away container to measure the
// ggml metadata it needs, then for real in a container sized from that.
std::unique_ptr<GraphCacheEntry> Session::build_entry(const std::vector<Input>& inputs) {
  // Because the root's build_graph runs twice per entry, a module must declare the same tensors
  // both times; otherwise the measured sizes do not fit the second pass.
  TensorContainer::UsedMemory used;
  {
    TensorContainer measuring(buft_list_, TensorContainer::Options{});
    TensorBag measured_inputs = make_input_tensors(measuring, inputs);
    root_->build_graph(this, measured_inputs, &measuring);
    used = measuring.used_memory();
  }
  TensorContainer::Options options;
  // Only the real container gets the pool; the measuring one above is built without it.
  options.pool = pool_named_tensors_ ? &pool_ : nullptr;
  options.meta_ctx_size = graph_context_bytes(used.meta_bytes);
  for (const auto& [buft, bytes] : used.per_buffer_type) options.ctx_sizes[buft] = graph_context_bytes(bytes);
  options.default_ctx_size = kDefaultGraphContextBytes;
  options.graph_mode = true;

  auto entry = std::make_unique<GraphCacheEntry>();
  entry->container = std::make_unique<TensorContainer>(buft_list_, std::move(options));
  entry->inputs = make_input_tensors(*entry->container, inputs);
  entry->outputs = root_->build_graph(this, entry->inputs, entry->container.get());
  // Allocation comes after build_graph, when the container's tensors have all been declared, and
  // before the graph is laid out over them.
  entry->container->allocate();
  entry->container->free_meta_context();
  make_graph(*entry);
  return entry;
}

void Session::make_graph(GraphCacheEntry& entry) {
  // The first layout uses the full node limit just to count the nodes. Its pointer into scratch_
  // is good only until scratch_ is filled again, so nothing but the count is kept.
  const ggml_cgraph* counted = graph_in_memory(scratch_, kSchedGraphSize, entry.inputs, entry.outputs);
  const int nodes = ggml_graph_n_nodes(const_cast<ggml_cgraph*>(counted));
  // Keeps the stored graph small: 1000 nodes get room for 4048, and from 31744 nodes on the limit
  // of 65536 applies.
  const std::size_t capacity = std::min<std::size_t>(2 * static_cast<std::size_t>(nodes) + 2048, kSchedGraphSize);
  entry.graph = graph_in_memory(entry.graph_memory, capacity, entry.inputs, entry.outputs);
  entry.node_count = nodes;
  find_state_views(entry);

  const double cap = static_cast<double>(kSchedGraphSize);
  // With a limit of 65536 the refusal starts at 62260 nodes and the warning below at 52429.
  if (nodes > static_cast<int>(cap * kNodeRefusalPercent / 100.0)) {
    throw std::runtime_error(format_string("graph has %d nodes, above %.0f%% of scheduler cap %zu — bump kSchedGraphSize in session",
                                           nodes, kNodeRefusalPercent, kSchedGraphSize));
  }
  if (nodes > static_cast<int>(cap * kNodeWarningPercent / 100.0)) {
    log_message(GGML_LOG_LEVEL_WARN, kSource, __LINE__, "run_impl",
                "graph has %d nodes, above %.0f%% of scheduler cap %zu — consider bumping kSchedGraphSize\n", nodes,
                kNodeWarningPercent, kSchedGraphSize);
  }
}

void Session::execute(GraphCacheEntry& entry, const std::vector<Input>& inputs, std::vector<Output>& outputs, bool built_now,
                      SessionState* state) {
  // Without a state (given now or bound before), a stateful graph would
  // compute on scratch memory.
  if (entry.uses_state && state == nullptr && !state_bound()) {
    throw std::invalid_argument("Session::run: the graph keeps state but no state was given or bound");
  }
  session_detail::RunTimes times;
  times.start = Clock::now();
  const bool upload_pending = upload_inputs(*entry.container, inputs);
  times.inputs_done = Clock::now();
  // The direct path reuses the memory given by an earlier scheduled run, so a graph built just now
  // cannot take it. Stateful graphs cannot either, as their views must be derived again from the
  // bound state.
  if (!built_now && entry.direct && state == nullptr && !entry.uses_state) {
    execute_direct(entry, outputs, upload_pending, times);
  } else {
    execute_scheduled(entry, outputs, state, times);
  }
}

void Session::execute_direct(GraphCacheEntry& entry, std::vector<Output>& outputs, bool upload_pending,
                             const session_detail::RunTimes& times) {
  // No allocation happens here: the tensors still hold the addresses from the last scheduled run,
  // which cached_entry has vouched for by comparing generations.
  if (ggml_backend_graph_compute_async(entry.direct_backend, entry.graph) != GGML_STATUS_SUCCESS) {
    log_message(GGML_LOG_LEVEL_ERROR, kSource, __LINE__, "run_impl", "Failed to compute graph (direct)\n");
    throw std::runtime_error("failed to compute graph");
  }
  const Clock::time_point computed = Clock::now();
  const bool output_pending = read_outputs(entry.outputs, *entry.container, outputs);
  // Host copies may still be in flight, so the caller's buffers are settled only after this wait.
  // With neither pending, the call can return while the backend is still computing.
  if (upload_pending || output_pending) ggml_backend_synchronize(entry.direct_backend);
  if (runtime_switches().timing) {
    const Clock::time_point end = Clock::now();
    std::fprintf(stderr, "[timing] session out=%-20s nodes=%d in=%.2f direct compute=%.2f out=%.2f total=%.2f ms\n",
                 session_detail::first_output_name(entry), entry.node_count, milliseconds(times.start, times.inputs_done),
                 milliseconds(times.inputs_done, computed), milliseconds(computed, end), milliseconds(times.start, end));
  }
}

void Session::execute_scheduled(GraphCacheEntry& entry, std::vector<Output>& outputs, SessionState* state,
                                const session_detail::RunTimes& times) {
  struct ResetScheduler {
    Session* session;
    bool bound;
    // Being a destructor, this also runs when allocation, computation or output reading throws, so
    // the next run finds the scheduler empty. A binding made earlier through bind_state is left in
    // place, because only a state passed to this run sets the flag.
    ~ResetScheduler() {
      ggml_backend_sched_reset(session->sched_);
      if (bound) session->unbind_state();
    }
  } reset{this, state != nullptr};

  // Views of state templates take their memory from the state bound now,
  // not from whatever the last allocation left in them.
  for (ggml_tensor* view : entry.state_views) {
    // With both fields cleared, the allocation below treats the view as unplaced and derives its
    // address from its source again.
    view->buffer = nullptr;
    view->data = nullptr;
  }
  // Must precede the allocation, which reads the templates' addresses. A null state changes
  // nothing, so an earlier binding stays in force.
  bind_state(state);
  if (!ggml_backend_sched_alloc_graph(sched_, entry.graph)) {
    log_message(GGML_LOG_LEVEL_ERROR, kSource, __LINE__, "run_impl", "Failed to allocate graph\n");
    throw std::runtime_error("failed to allocate graph");
  }
  // Reads the splits and backend assignments of this allocation, so it has to come before the
  // reset.
  decide_direct(entry);
  track_scheduler_buffers();
  // Stamped after track_scheduler_buffers: if this allocation changed a buffer and moved the
  // generation from 3 to 4, this entry gets 4 and stays usable while entries still at 3 are
  // rebuilt.
  entry.generation = generation_;
  if (runtime_switches().schedule_capture && entry.snapshot.empty()) capture_schedule(entry);
  const Clock::time_point allocated = Clock::now();

  for (ggml_backend_t backend : backends_) {
    ggml_backend_dev_t device = ggml_backend_get_device(backend);
    ggml_backend_reg_t registry = device != nullptr ? ggml_backend_dev_backend_reg(device) : nullptr;
    auto set_threads = registry != nullptr ? reinterpret_cast<ggml_backend_set_n_threads_t>(
                                                 ggml_backend_reg_get_proc_address(registry, "ggml_backend_set_n_threads"))
                                           : nullptr;
    // The setter is looked up by name in each backend's registry, and backends that do not offer
    // it are skipped.
    if (set_threads != nullptr) set_threads(backend, config_.n_threads);
  }
  if (ggml_backend_sched_graph_compute_async(sched_, entry.graph) != GGML_STATUS_SUCCESS) {
    log_message(GGML_LOG_LEVEL_ERROR, kSource, __LINE__, "run_impl", "Failed to compute graph\n");
    throw std::runtime_error("failed to compute graph");
  }
  const Clock::time_point computed = Clock::now();
  // Output copies are queued behind the computation; the synchronize that follows waits for them,
  // so the pending result is not needed here.
  read_outputs(entry.outputs, *entry.container, outputs);
  ggml_backend_sched_synchronize(sched_);
  if (runtime_switches().timing) {
    const Clock::time_point end = Clock::now();
    std::fprintf(stderr, "[timing] session out=%-20s nodes=%d in=%.2f alloc=%.2f compute=%.2f out=%.2f total=%.2f ms\n",
                 session_detail::first_output_name(entry), entry.node_count, milliseconds(times.start, times.inputs_done),
                 milliseconds(times.inputs_done, allocated), milliseconds(allocated, computed), milliseconds(computed, end),
                 milliseconds(times.start, end));
  }
}

// A graph the scheduler put in one split on one non-CPU backend that
// supports every computed node can skip the scheduler on later runs.
void Session::decide_direct(GraphCacheEntry& entry) {
  entry.direct = false;
  entry.direct_backend = nullptr;
  // A single split means the whole graph sits on one backend, so the first node's backend speaks
  // for all of them. An empty graph has no such node.
  if (entry.uses_state || ggml_backend_sched_get_n_splits(sched_) != 1 || ggml_graph_n_nodes(entry.graph) == 0) return;
  ggml_backend_t backend = ggml_backend_sched_get_tensor_backend(sched_, ggml_graph_node(entry.graph, 0));
  if (backend == nullptr) return;
  ggml_backend_dev_t device = ggml_backend_get_device(backend);
  if (device == nullptr || ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_CPU) return;
  for (int index = 0; index < ggml_graph_n_nodes(entry.graph); ++index) {
    ggml_tensor* node = ggml_graph_node(entry.graph, index);
    // Nodes without the compute flag are not evaluated, so they need no support from the backend.
    if ((node->flags & GGML_TENSOR_FLAG_COMPUTE) != 0 && !ggml_backend_supports_op(backend, node)) return;
  }
  entry.direct = true;
  entry.direct_backend = backend;
}

// Any change of a scheduler buffer means graphs allocated before it point at
// freed memory: the generation moves on and such graphs are rebuilt.
void Session::track_scheduler_buffers() {
  // Sizes start at 0, so the first allocation that needs a buffer counts as a change.
  sched_buffer_sizes_.resize(backends_.size(), 0);
  bool changed = false;
  for (std::size_t index = 0; index < backends_.size(); ++index) {
    const std::size_t size = ggml_backend_sched_get_buffer_size(sched_, backends_[index]);
    // No early exit on a difference: the remaining sizes must be recorded too, or the next run
    // would see a change again.
    if (size != sched_buffer_sizes_[index]) changed = true;
    sched_buffer_sizes_[index] = size;
  }
  if (changed) ++generation_;
}

}  // namespace ggml_runtime
