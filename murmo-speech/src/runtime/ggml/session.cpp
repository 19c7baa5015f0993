// Session construction, setup, weight loading and model-tensor access.
#include "runtime/ggml/session.h"

#include "runtime/ggml/logging.h"
#include "runtime/ggml/session_internal.h"

#include <ggml-backend.h>

#include <cstdio>
#include <mutex>
#include <numeric>
#include <stdexcept>

namespace ggml_runtime {

namespace {

// The product starts at 1, so an empty shape counts as one element, not zero.
std::int64_t element_count(const std::vector<std::int64_t>& shape) {
  return std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t index = 0; index < shape.size(); ++index) {
    if (index != 0) text += ", ";
    text += std::to_string(shape[index]);
  }
  return text + "]";
}

// The file's tensor must hold as many elements as the declaration; its
// bytes would otherwise run into the next tensor. A [1, in, out] pointwise
// weight declared [in, out] has the same count and passes.
void check_element_count(const std::string& name, const ggml_tensor* tensor, const GGUFLoader& loader) {
  // Only counts are compared: [1, 256, 512] in the file and [256, 512] in the model both give
  // 131072 and pass, and so would [512, 256]. The order of the extents is for the module to get
  // right.
  const std::vector<std::int64_t> disk_shape = loader.shape(name);
  const std::int64_t on_disk = element_count(disk_shape);
  if (on_disk == ggml_nelements(tensor)) return;
  const std::vector<std::int64_t> declared(tensor->ne, tensor->ne + ggml_n_dims(tensor));
  throw std::runtime_error("load_weight(" + name + "): the file holds " + std::to_string(on_disk) + " elements " +
                           shape_text(disk_shape) + " of type " + ggml_type_name(static_cast<ggml_type>(loader.tensor_info(name))) +
                           " but the model declares " + std::to_string(ggml_nelements(tensor)) + " elements " +
                           shape_text(declared) + " of type " + ggml_type_name(tensor->type));
}

// Clears the setup flag however setup ends.
struct SetupFlag {
  bool& flag;
  // The parameter hides the member in the body, but both refer to the same bool, so the assignment
  // raises the caller's flag.
  explicit SetupFlag(bool& flag) : flag(flag) { flag = true; }
  ~SetupFlag() { flag = false; }
};

}  // namespace

// The manager is dereferenced at once and must not be null, while the loader may be null for a
// session without a file. The pool keeps the address of generation_ and so sees its later changes.
Session::Session(BackendManager* manager, Module* root, GGUFLoader* loader)
    : config_(manager->config()), loader_(loader), manager_(manager), root_(root) {
  pool_.generation = &generation_;
}

// Cached graphs and the scheduler go before model_, because the graphs refer to the model's
// tensors.
Session::~Session() {
  pool_.release();
  cache_.clear();
  recency_.clear();
  if (sched_ != nullptr) ggml_backend_sched_free(sched_);
  model_.reset();
}

// Rebuilds the session from its module tree and may be called again. The manager's mutex is held
// throughout and is not recursive, so define_tensors and set_data must not call read_model_tensor,
// which locks it too.
void Session::setup() {
  std::lock_guard<std::mutex> lock(manager_->mutex());
  // Graphs of an earlier setup refer to its weights; they go first, so a
  // setup that fails leaves no graph behind that could run on freed tensors.
  cache_.clear();
  recency_.clear();
  if (sched_ != nullptr) ggml_backend_sched_free(sched_);
  // Stays null until the weights are loaded, so after a setup that throws, run() refuses to start
  // instead of using a half-filled model.
  sched_ = nullptr;
  buft_list_ = manager_->buffer_types();
  backends_ = manager_->backends();
  model_ = std::make_unique<TensorContainer>(buft_list_, TensorContainer::Options{});
  model_->set_loader(loader_);
  state_declarations_.clear();
  state_templates_ = std::make_unique<TensorContainer>(buft_list_, TensorContainer::Options{});
  {
    // The flag covers declaration and loading, the only span in which import_model_tensor is
    // accepted. The order inside is fixed: tensors are declared, then given memory, then filled by
    // load_weight.
    SetupFlag during_setup(in_setup_);
    root_->define_tensors(this);
    model_->free_meta_context();
    state_templates_->free_meta_context();
    model_->allocate();
    root_->set_data(this);
  }

  sched_ = ggml_backend_sched_new(backends_.data(), nullptr, static_cast<int>(backends_.size()), kSchedGraphSize, false, false);
  if (sched_ == nullptr) throw std::runtime_error("failed to create the backend scheduler");
  const RuntimeSwitches& switches = runtime_switches();
  if (switches.memstats) std::fprintf(stderr, "[memstats] session-init sched_graph_size=%zu\n", kSchedGraphSize);
  sched_buffer_sizes_.clear();
  generation_ = 0;
  // The weights are in place by now, so the file handle and staging buffer can go. Tensors bound
  // to the mapping are unaffected, because release_file leaves the mapping alone.
  if (loader_ != nullptr) loader_->release_file();
  if (switches.memstats) {
    std::fprintf(stderr, "[memstats] model-container device=%.2f MB\n", static_cast<double>(model_->device_bytes()) / session_detail::kMebibyte);
  }
}

// Fills one declared tensor in one of three ways: a copy into its memory, a binding to the mapped
// file, or a conversion from F32 to F16. Types and element counts are checked before bytes are
// read, so a mismatch leaves the tensor untouched by the loading code.
void Session::load_weight(const std::string& name) {
  if (loader_ == nullptr) throw std::logic_error("load_weight(" + name + "): the session has no GGUF file");
  const ggml_bf_tensor entry = model_->get(name);
  ggml_tensor* tensor = entry.tensor;
  const std::int32_t disk_type = loader_->tensor_info(name);
  // This is the size in the model's type, which differs from the size in the file when values are
  // converted.
  const std::size_t size = ggml_nbytes(tensor);
  // The hook runs ahead of the checks, so it also sees weights that are then rejected.
  if (weight_load_hook_) weight_load_hook_(name, entry, loader_);

  const bool same_type = disk_type == static_cast<std::int32_t>(tensor->type);
  const bool widen_to_f16 = disk_type == GGML_TYPE_F32 && tensor->type == GGML_TYPE_F16;
  if (!same_type && !widen_to_f16) {
    throw std::runtime_error("load_weight(" + name + "): cannot load on-disk dtype " + std::to_string(disk_type) +
                             " into in-memory dtype " + std::to_string(static_cast<int>(tensor->type)) +
                             " (only same-dtype copy or F32->F16 convert supported)");
  }
  check_element_count(name, tensor, *loader_);

  if (same_type && tensor->buffer != nullptr) {
    ggml_backend_tensor_set(tensor, loader_->read_tensor(name, size), 0, size);
  } else if (same_type) {
    // A tensor without memory of its own is pointed at the file's bytes and nothing is copied.
    // This needs an active mapping; without one mapped_tensor_ptr throws. The mapping is
    // read-only, so such a weight must not be written to later.
    ggml_backend_buffer_t mapped = model_->mmap_buffer(entry.buft);
    if (mapped == nullptr) throw std::runtime_error("load_weight(" + name + "): the tensor has neither memory nor a mapped buffer");
    void* address = const_cast<void*>(loader_->mapped_tensor_ptr(name, size));
    if (ggml_backend_tensor_alloc(mapped, tensor, address) != GGML_STATUS_SUCCESS) {
      throw std::runtime_error("load_weight(" + name + "): cannot bind the tensor to the mapped file");
    }
  } else {
    // F32 takes 4 bytes and F16 takes 2, so the file holds twice the tensor's size: 1000 elements
    // need 2000 bytes in memory and 4000 from the file. The converted values exist nowhere in the
    // file, so this branch needs a tensor with memory.
    const auto* values = static_cast<const float*>(loader_->read_tensor(name, 2 * size));
    std::vector<ggml_fp16_t> converted(size / sizeof(ggml_fp16_t), ggml_fp16_t{});
    ggml_fp32_to_fp16_row(values, converted.data(), static_cast<std::int64_t>(converted.size()));
    ggml_backend_tensor_set(tensor, converted.data(), 0, size);
  }
}

ggml_bf_tensor Session::import_model_tensor(const std::string& name, ggml_tensor* tensor) {
  if (!in_setup_) throw std::logic_error("import_model_tensor must be called during Session::setup");
  return model_->import_tensor(name, tensor);
}

void Session::read_model_tensor(const std::string& name, void* destination, std::size_t capacity) {
  std::lock_guard<std::mutex> lock(manager_->mutex());
  if (!model_) throw std::logic_error("Session::read_model_tensor called before Session::setup");
  const ggml_tensor* tensor = model_->get(name).tensor;
  // The tensor's full size is copied; a larger buffer is accepted and its remaining bytes are left
  // as they were.
  const std::size_t need = ggml_nbytes(tensor);
  if (capacity < need) {
    throw std::runtime_error(
        format_string("Session::read_model_tensor('%s'): buffer too small (have %zu, need %zu)", name.c_str(), capacity, need));
  }
  ggml_backend_tensor_get(tensor, destination, 0, need);
}

// Hashes what decides whether a cached graph can be reused: names, types, extents and device
// addresses, but not the values of the inputs.
std::uint64_t Session::graph_key(const std::vector<Input>& inputs) const {
  session_detail::SignatureHash hash;
  for (const Input& input : inputs) {
    if (input.persistent) {
      if (!model_) throw std::logic_error("Session::run called before Session::setup");
      // A persistent input is described by the model's tensor, so the type and shape in the Input
      // itself do not affect the key.
      const ggml_tensor* tensor = model_->get(input.name).tensor;
      hash.mix_name(ggml_get_name(tensor));
      hash.mix(static_cast<std::uint64_t>(tensor->type));
      for (int axis = 0; axis < 4; ++axis) hash.mix(static_cast<std::uint64_t>(tensor->ne[axis]));
    } else {
      hash.mix_name(input.name);
      hash.mix(static_cast<std::uint64_t>(input.dtype));
      for (std::size_t axis = 0; axis < 4; ++axis) {
        // Missing axes count as 1, so [80, 100] and [80, 100, 1, 1] give the same key.
        hash.mix(static_cast<std::uint64_t>(axis < input.shape.size() ? input.shape[axis] : 1));
      }
    }
    if (input.device != nullptr) {
      if (!input.device->is_valid()) {
        throw std::runtime_error(format_string("Session::Input '%s': invalid device tensor handle", input.name.c_str()));
      }
      // The address is part of the key, so the same shape at another device address gets a graph
      // of its own.
      hash.mix(reinterpret_cast<std::uintptr_t>(static_cast<const std::uint8_t*>(input.device->tensor->data) + input.device->offset));
    }
  }
  return hash.value();
}

// Finds or builds the graph for the input signature, then executes it. The mutex is held from the
// cache lookup to the end of execution, so runs of sessions sharing a manager take turns.
void Session::run(const std::vector<Input>& inputs, std::vector<Output>& outputs, SessionState* state) {
  if (!model_ || sched_ == nullptr) throw std::logic_error("Session::run called before Session::setup");
  if (state != nullptr && !state->is_valid()) throw std::invalid_argument("Session::run: invalid state handle");
  const std::uint64_t key = graph_key(inputs);
  std::lock_guard<std::mutex> lock(manager_->mutex());
  GraphCacheEntry* entry = cached_entry(key);
  const bool built_now = entry == nullptr;
  if (built_now) {
    // Counted before the build, so a build that throws is included.
    ++graph_builds_;
    while (!recency_.empty() && cache_.size() >= max_cached_graphs_) drop_entry(recency_.front());
    // Room is made before building: at a limit of 4 with 4 graphs cached, the one at the front of
    // recency_ goes first. A build that throws adds nothing to the cache, but the evicted graph
    // stays gone.
    std::unique_ptr<GraphCacheEntry> fresh = build_entry(inputs);
    if (runtime_switches().memstats) report_cache_entry(*fresh);
    entry = fresh.get();
    // Moving the unique_ptr leaves the graph entry at its address, so the raw pointer taken above
    // stays valid.
    cache_.emplace(key, std::move(fresh));
    recency_.push_back(key);
  }
  try {
    execute(*entry, inputs, outputs, built_now, state);
  } catch (...) {
    // A graph that fails in the call that built it leaves no cache entry.
    if (built_now) drop_entry(key);
    // A graph cached by an earlier call is kept after a failure; in both cases the caller gets the
    // original exception.
    throw;
  }
}

}  // namespace ggml_runtime
