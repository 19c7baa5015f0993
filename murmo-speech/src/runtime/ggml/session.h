// Session: runs the graph of one root Module on the backends of a
// BackendManager, with weights from a GGUFLoader. setup() declares, places
// and loads the weights once; run() takes named inputs and output requests,
// builds the graph for that input signature or takes it from a small
// per-session cache, lets the ggml scheduler allocate and compute it, and
// copies the requested outputs out. Modules may declare state tensors that
// keep their contents between runs; a run given a SessionState computes on
// that state's copy of them.
//
// With MURMO_SPEECH_TIMING, MURMO_SPEECH_MEMSTATS or
// MURMO_SPEECH_SCHEDULE_CAPTURE set, runs write "[timing]" and "[memstats]"
// lines to standard error and keep each graph's schedule for dump_schedule.
//
// Lifecycle: constructed -> settings (max_cached_graphs, pool_named_tensors,
// weight_load_hook) -> setup once -> any number of runs -> destroyed. Every
// setup, run and model-tensor read holds the manager's mutex, so sessions on
// one manager never use the backends at the same time.
#pragma once

#include "runtime/ggml/backend.h"
#include "runtime/ggml/loader.h"
#include "runtime/ggml/module.h"
#include "runtime/ggml/tensor_container.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ggml_runtime {

struct GraphCacheEntry;
class Session;
namespace session_detail {
struct RunTimes;
}

// Tensors that keep their contents from one run to the next (the state of a
// streaming graph). A module declares them with Session::declare_state_tensor;
// every SessionState made by Session::create_state holds its own zero-filled
// copy of each, and a run given a state computes on that copy. A default or
// moved-from state is an invalid handle.
class SessionState {
 public:
  SessionState() = default;
  SessionState(SessionState&&) noexcept = default;
  SessionState& operator=(SessionState&&) noexcept = default;

  bool is_valid() const { return static_cast<bool>(container); }
  // The state's tensor of a declared name ("tensor %s not found" otherwise).
  ggml_bf_tensor tensor(const std::string& name) const;

 private:
  friend class Session;
  std::unique_ptr<TensorContainer> container;
};

class Session {
 public:
  // Scheduler graph size and the node limit of every graph.
  static constexpr std::size_t kSchedGraphSize = 65536;

  // Copies nbytes from byte (src->offset + src_offset) of the source tensor
  // to byte dst_offset of the input tensor, before each computation.
  struct Gather {
    const DeviceTensor* src = nullptr;
    std::size_t src_offset = 0;
    std::size_t dst_offset = 0;
    std::size_t nbytes = 0;
  };

  struct Input {
    std::string name;
    std::int32_t dtype = GGML_TYPE_F32;
    const void* data = nullptr;        // host bytes, copied in when upload is set
    std::vector<std::int64_t> shape;   // 1 to 4 extents, ne0 first
    bool persistent = false;           // use the model container's tensor of this name
    bool upload = false;
    bool blocking = false;             // upload with a blocking copy
    const DeviceTensor* device = nullptr;  // bind to device memory that holds the data
    std::vector<Gather> gather;
  };

  struct Output {
    std::int32_t index = -1;           // position in the graph's outputs, or -1 to select by name
    std::string name;
    void* host = nullptr;
    std::size_t capacity = 0;
    std::int64_t ne[4] = {0, 0, 0, 0};  // written back
    DeviceTensor* device = nullptr;    // receives {tensor, buffer type, 0}
    std::size_t max_bytes = 0;         // when non-zero, at most this many bytes are copied
  };

  using WeightLoadHook = std::function<void(const std::string& name, const ggml_bf_tensor& tensor, GGUFLoader* loader)>;

  Session(BackendManager* manager, Module* root, GGUFLoader* loader);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One declared state tensor: its name, ggml type, rank (1 to 3) and
  // extents (those beyond the rank are 1).
  struct StateDeclaration {
    std::string name;
    std::int32_t type = GGML_TYPE_F32;
    std::int32_t rank = 1;
    std::int64_t ne[4] = {1, 1, 1, 1};
  };

  // One node of a captured schedule: operation, tensor name, backend.
  struct ScheduledNode {
    std::string op;
    std::string tensor;
    std::string backend;
  };

  void setup();
  // With a state, the graph computes on the state's tensors in place of the
  // declared templates; such runs always go through the scheduler. A graph
  // that uses state templates refuses to run without a state unless one was
  // bound with bind_state.
  void run(const std::vector<Input>& inputs, std::vector<Output>& outputs, SessionState* state = nullptr);

  // For modules, from define_tensors: declares a state tensor and its
  // template, the tensor graphs refer to (state_tensor).
  ggml_bf_tensor declare_state_tensor(const std::string& name, ggml_type type, std::int64_t ne0);
  ggml_bf_tensor declare_state_tensor(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1);
  ggml_bf_tensor declare_state_tensor(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1, std::int64_t ne2);
  ggml_bf_tensor state_tensor(const std::string& name) const;
  const std::vector<StateDeclaration>& state_declarations() const { return state_declarations_; }
  // A new state with every declared tensor zero-filled; after setup.
  SessionState create_state();
  void reset_session_state(SessionState& state);
  // Points every template at the state's tensor of its name; null does nothing.
  void bind_state(SessionState* state);

  // The schedule report of the cached graphs captured so far (schedule
  // capture is switched on by MURMO_SPEECH_SCHEDULE_CAPTURE).
  void dump_schedule(std::ostream& stream, const std::string& title) const;

  // For modules: load one declared weight from the file (during setup).
  void load_weight(const std::string& name);
  // Registers an allocated tensor as a model tensor; only during setup.
  ggml_bf_tensor import_model_tensor(const std::string& name, ggml_tensor* tensor);
  void read_model_tensor(const std::string& name, void* destination, std::size_t capacity);

  const BackendConfig& config() const { return config_; }
  TensorContainer* model() const { return model_.get(); }
  GGUFLoader* loader() const { return loader_; }

  void set_max_cached_graphs(std::size_t count) { max_cached_graphs_ = count; }
  void set_pool_named_tensors(bool pooled) { pool_named_tensors_ = pooled; }
  void set_weight_load_hook(WeightLoadHook hook) { weight_load_hook_ = std::move(hook); }

  // The 64-bit signature of a list of inputs (names, types, shapes, device
  // addresses); runs with equal keys share one cached graph.
  std::uint64_t graph_key(const std::vector<Input>& inputs) const;
  bool has_cached_graph(std::uint64_t key) const { return cache_.count(key) != 0; }
  std::size_t cached_graph_count() const { return cache_.size(); }
  std::uint64_t graph_builds() const { return graph_builds_; }
  std::uint64_t stale_rebuilds() const { return stale_rebuilds_; }
  std::uint64_t generation() const { return generation_; }
  const NamedTensorPool& named_tensor_pool() const { return pool_; }

 private:
  GraphCacheEntry* cached_entry(std::uint64_t key);
  void drop_entry(std::uint64_t key);
  std::unique_ptr<GraphCacheEntry> build_entry(const std::vector<Input>& inputs);
  void make_graph(GraphCacheEntry& entry);
  void execute(GraphCacheEntry& entry, const std::vector<Input>& inputs, std::vector<Output>& outputs, bool built_now,
               SessionState* state);
  void execute_direct(GraphCacheEntry& entry, std::vector<Output>& outputs, bool upload_pending, const session_detail::RunTimes& times);
  void execute_scheduled(GraphCacheEntry& entry, std::vector<Output>& outputs, SessionState* state, const session_detail::RunTimes& times);
  void decide_direct(GraphCacheEntry& entry);
  void track_scheduler_buffers();
  void find_state_views(GraphCacheEntry& entry) const;
  void unbind_state();
  bool state_bound() const;
  void capture_schedule(GraphCacheEntry& entry);
  void report_cache_entry(const GraphCacheEntry& entry) const;
  ggml_bf_tensor add_state_declaration(StateDeclaration declaration);

  TensorBag make_input_tensors(TensorContainer& container, const std::vector<Input>& inputs);
  bool upload_inputs(TensorContainer& container, const std::vector<Input>& inputs);
  void gather_input(TensorContainer& container, const Input& input);
  bool read_outputs(const TensorBag& output_bag, TensorContainer& container, std::vector<Output>& outputs);
  ggml_backend_t copy_backend_for(const ggml_tensor* tensor) const;

  BackendConfig config_;
  std::unique_ptr<TensorContainer> model_;
  GGUFLoader* loader_ = nullptr;
  WeightLoadHook weight_load_hook_;
  BackendManager* manager_ = nullptr;
  Module* root_ = nullptr;
  std::vector<DeviceBufferType> buft_list_;
  std::vector<ggml_backend_t> backends_;
  ggml_backend_sched_t sched_ = nullptr;
  std::vector<std::uint8_t> scratch_;
  std::unordered_map<std::uint64_t, std::unique_ptr<GraphCacheEntry>> cache_;
  std::vector<std::uint64_t> recency_;  // least recently used first
  std::size_t max_cached_graphs_ = 4;
  std::uint64_t graph_builds_ = 0;
  std::uint64_t stale_rebuilds_ = 0;
  std::vector<std::size_t> sched_buffer_sizes_;
  std::uint64_t generation_ = 0;
  NamedTensorPool pool_;
  bool pool_named_tensors_ = false;
  bool in_setup_ = false;
  std::vector<StateDeclaration> state_declarations_;
  std::unique_ptr<TensorContainer> state_templates_;
};

}  // namespace ggml_runtime
