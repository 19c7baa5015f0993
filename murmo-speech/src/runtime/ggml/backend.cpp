/*
 * Opens the ggml backends a session computes on and collects the buffer types that go with them,
 * in order of preference. Construction runs through init_backends: a borrowed or newly opened GPU
 * first, then accelerators, then the CPU, which must come last because ggml's scheduler expects it
 * there. Backends opened here are owned and freed by release(), while a borrowed one is listed but
 * stays with its owner. A failure on the way releases what was opened and passes the exception on.
 */
#include "runtime/ggml/backend.h"

#include "runtime/ggml/logging.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ggml_runtime {

namespace {

constexpr const char* kSource = "src/runtime/ggml/backend";

// A macro so that __LINE__ is the line of the caller; the function label stays "init_backends" in
// the helpers too.
#define BACKEND_LOG(...) log_message(GGML_LOG_LEVEL_INFO, kSource, __LINE__, "init_backends", __VA_ARGS__)

bool is_gpu_device(ggml_backend_dev_t device) {
  // The `enum` keyword is needed because ggml has a function of the same name, which hides the
  // type.
  const enum ggml_backend_dev_type type = ggml_backend_dev_type(device);
  return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

}  // namespace

BackendManager::BackendManager(const BackendConfig& config) : config_(config) {
  // Comes before the backends are opened, so that ggml's messages during start-up already go
  // through the callback.
  install_log_callback_once();
  init_backends();
}

BackendManager::BackendManager(const BackendConfig& config, ggml_backend_t borrowed)
    : config_(config), borrowed_(borrowed) {
  init_backends();
}

BackendManager::~BackendManager() { release(); }

// Frees in reverse order of opening and empties the lists, so a second call does nothing.
// borrowed_ is not in backends_ and is therefore left alone.
void BackendManager::release() {
  buffer_types_.clear();
  for (auto backend = backends_.rbegin(); backend != backends_.rend(); ++backend) ggml_backend_free(*backend);
  backends_.clear();
  primary_ = nullptr;
}

std::vector<ggml_backend_t> BackendManager::backends() const {
  std::vector<ggml_backend_t> list;
  if (borrowed_ != nullptr) list.push_back(borrowed_);
  list.insert(list.end(), backends_.begin(), backends_.end());
  return list;
}

void BackendManager::init_backends() {
  try {
    ggml_time_init();
    BACKEND_LOG("Found %zu devices.\n", ggml_backend_dev_count());
    // A borrowed backend takes precedence over use_gpu, so no second GPU backend is opened beside
    // it.
    if (borrowed_ != nullptr) {
      adopt_borrowed_backend();
    } else if (config_.use_gpu) {
      open_gpu_backend();
    }
    open_accelerators();
    open_cpu_backend();
    for (const auto& [device, buffer_type] : buffer_types_) BACKEND_LOG("Buffer type: %s\n", ggml_backend_buft_name(buffer_type));
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the backends opened
    // so far have to be freed here.
    release();
    throw;
  }
}

void BackendManager::adopt_borrowed_backend() {
  ggml_backend_dev_t device = ggml_backend_get_device(borrowed_);
  if (device == nullptr || !is_gpu_device(device)) throw std::runtime_error("borrowed GPU backend is not a GPU device");
  if (ggml_backend_buffer_type_t buffer_type = ggml_backend_dev_buffer_type(device)) {
    buffer_types_.emplace_back(device, buffer_type);
  }
  primary_ = borrowed_;
  BACKEND_LOG("Using borrowed GPU backend: %s\n", ggml_backend_name(borrowed_));
}

void BackendManager::open_gpu_backend() {
  ggml_backend_dev_t chosen = nullptr;
  int gpu_index = 0;
  for (std::size_t index = 0; index < ggml_backend_dev_count() && chosen == nullptr; ++index) {
    ggml_backend_dev_t device = ggml_backend_dev_get(index);
    BACKEND_LOG("Device %d: %s\n", static_cast<int>(index), ggml_backend_dev_name(device));
    if (!is_gpu_device(device)) continue;
    // gpu_device_idx counts GPUs only, not devices. With the devices CPU, GPU, GPU and index 1,
    // the first GPU is compared as 0 and skipped, and device 2 is chosen.
    if (gpu_index++ != config_.gpu_device_idx) continue;
    chosen = device;
    if (ggml_backend_buffer_type_t buffer_type = ggml_backend_dev_buffer_type(device)) {
      buffer_types_.emplace_back(device, buffer_type);
    }
  }
  // Asking for a GPU that is not there is an error; there is no silent fallback to the CPU.
  if (chosen == nullptr) {
    throw std::runtime_error("use_gpu=true but no matching GPU device found (gpu_device_idx=" +
                             std::to_string(config_.gpu_device_idx) + ")");
  }
  BACKEND_LOG("Using GPU backend: %s\n", ggml_backend_dev_name(chosen));
  ggml_backend_t backend = ggml_backend_dev_init(chosen, nullptr);
  if (backend == nullptr) {
    throw std::runtime_error(std::string("use_gpu=true but ggml_backend_dev_init failed for ") +
                             ggml_backend_dev_name(chosen));
  }
  primary_ = backend;
  backends_.push_back(backend);
}

// Accelerators take part in scheduling but contribute no buffer type; one
// that fails to open is skipped.
void BackendManager::open_accelerators() {
  for (std::size_t index = 0; index < ggml_backend_dev_count(); ++index) {
    ggml_backend_dev_t device = ggml_backend_dev_get(index);
    if (ggml_backend_dev_type(device) != GGML_BACKEND_DEVICE_TYPE_ACCEL) continue;
    BACKEND_LOG("Using %s backend\n", ggml_backend_dev_name(device));
    ggml_backend_t backend = ggml_backend_dev_init(device, nullptr);
    if (backend == nullptr) {
      BACKEND_LOG("failed to initialize %s backend\n", ggml_backend_dev_name(device));
      continue;
    }
    backends_.push_back(backend);
  }
}

void BackendManager::open_cpu_backend() {
  ggml_backend_t cpu = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  if (cpu == nullptr) throw std::runtime_error("failed to initialize CPU backend");
  BACKEND_LOG("Using CPU backend\n");
  backends_.push_back(cpu);

  ggml_backend_dev_t cpu_device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  if (cpu_device != nullptr) {
    ggml_backend_reg_t registry = ggml_backend_dev_backend_reg(cpu_device);
    // Extra buffer types are an optional feature of the CPU backend, so the function is looked up
    // by name and may be null. Its result is an array ended by a null pointer.
    auto get_extra = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
        ggml_backend_reg_get_proc_address(registry, "ggml_backend_dev_get_extra_bufts"));
    if (get_extra != nullptr) {
      for (ggml_backend_buffer_type_t* extra = get_extra(cpu_device); extra != nullptr && *extra != nullptr; ++extra) {
        buffer_types_.emplace_back(cpu_device, *extra);
      }
    }
  }
  // The plain CPU buffer type goes in last, behind the GPU's and the extra ones, as the general
  // fallback.
  buffer_types_.emplace_back(cpu_device, ggml_backend_cpu_buffer_type());
}

void apply_ggml_env_defaults() {
  // setenv with overwrite 0 leaves any existing value, an empty one included.
  ::setenv("GGML_CUDA_GRAPH_EVICT_AFTER_MS", "0", 0);
  ::setenv("GGML_SKINNY_Q8_INPLACE", "0", 0);
}

}  // namespace ggml_runtime
