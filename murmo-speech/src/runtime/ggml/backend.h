// BackendManager: the ggml compute backends one family of models runs on.
// It opens the configured GPU (or adopts a GPU backend the caller owns), every
// accelerator and always the CPU, and lists the buffer types tensors may be
// placed on. Every graph session on a manager takes its backends, buffer
// types, thread count and lock from it.
//
// The sibling speech library receives a BackendManager* and relies on the
// order and widths of the fields below; keep them as they are.
#pragma once

#include <ggml-backend.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace ggml_runtime {

struct BackendConfig {
  bool use_gpu = false;
  // Index among the GPU and integrated-GPU devices, in ggml's device order.
  std::int32_t gpu_device_idx = 0;
  // Carried along for the sibling library; zero everywhere, never read here.
  std::uint64_t reserved = 0;
  // Threads given to every backend that takes a thread count, before each
  // scheduled graph computation.
  std::int32_t n_threads = 4;
};

using DeviceBufferType = std::pair<ggml_backend_dev_t, ggml_backend_buffer_type_t>;

class BackendManager {
 public:
  // Installs the runtime log callback once per process, then opens the
  // backends. Throws std::runtime_error when the configured GPU or the CPU
  // backend cannot be opened; nothing stays open then.
  explicit BackendManager(const BackendConfig& config);
  // Adopts a GPU backend the caller owns (never freed here). Does not touch
  // the log callback. A backend whose device is not a GPU is refused.
  BackendManager(const BackendConfig& config, ggml_backend_t borrowed);
  ~BackendManager();
  BackendManager(const BackendManager&) = delete;
  BackendManager& operator=(const BackendManager&) = delete;

  const BackendConfig& config() const { return config_; }
  // The borrowed backend first (when there is one), then the owned backends
  // in creation order: GPU, accelerators, CPU.
  std::vector<ggml_backend_t> backends() const;
  // (device, buffer type) pairs: the GPU's default buffer type (when a GPU is
  // in use), the CPU's extra buffer types, the plain CPU buffer type last.
  std::vector<DeviceBufferType> buffer_types() const { return buffer_types_; }
  // The GPU backend in use (opened or borrowed), or null without a GPU.
  ggml_backend_t primary() const { return primary_; }
  // Held by every session on this manager for setup, runs and tensor reads.
  std::mutex& mutex() { return mutex_; }

 private:
  void init_backends();
  void adopt_borrowed_backend();
  void open_gpu_backend();
  void open_accelerators();
  void open_cpu_backend();
  void release();

  BackendConfig config_;
  ggml_backend_t borrowed_ = nullptr;
  std::vector<ggml_backend_t> backends_;
  ggml_backend_t primary_ = nullptr;
  std::vector<DeviceBufferType> buffer_types_;
  std::mutex mutex_;
};

// Gives GGML_CUDA_GRAPH_EVICT_AFTER_MS and GGML_SKINNY_Q8_INPLACE the value
// "0" when they are not set; an existing value, even an empty one, stays.
void apply_ggml_env_defaults();

}  // namespace ggml_runtime
