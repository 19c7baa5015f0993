// Memory the speaker-expert encoder recycles instead of freeing: growable
// host buffers from one process-wide pool of idle (pinned) buffers, device
// buffers from a pool per encoder, device blocks holding one tensor, and
// mel stores (a device tensor of mel frames with a zero lead-in that pads
// short windows).
#pragma once

#include "runtime/ggml/tensor_container.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace murmo_speech::speechlm {

// Idle buffers by size; a newly put buffer goes after those of equal size.
// Taking finds the smallest of at least n bytes and accepts it when it is at
// most 2n + 16 MiB; putting back frees the smallest idle buffers while the
// idle total would pass the cap.
class IdleBufferPool {
 public:
  explicit IdleBufferPool(std::size_t cap) : cap(cap) {}
  ~IdleBufferPool();
  IdleBufferPool(const IdleBufferPool&) = delete;
  IdleBufferPool& operator=(const IdleBufferPool&) = delete;

  // An idle buffer, or a new one of 1.25 n rounded up to whole MiB from the
  // buffer type; null when the allocation fails.
  ggml_backend_buffer_t take(ggml_backend_buffer_type_t type, std::size_t n);
  void put(ggml_backend_buffer_t buffer);
  // Frees every idle buffer.
  void release_idle();
  std::size_t idle_count() const;
  std::size_t idle_bytes() const;

 private:
  const std::size_t cap;
  mutable std::mutex mutex;
  std::multimap<std::size_t, ggml_backend_buffer_t> idle;
  std::size_t count = 0;
  std::size_t total = 0;
};

// The process-wide pool of idle host buffers (6 GiB of idle buffers at most).
IdleBufferPool& host_buffer_pool();

struct HostBuffer {
  HostBuffer() = default;
  HostBuffer(ggml_backend_buffer_type_t type, std::size_t bytes) { reserve(type, bytes); }
  ~HostBuffer();
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;

  // At least bytes usable at data; contents are not kept when the buffer is
  // exchanged. Without a type (or when no buffer can be had) plain heap
  // memory serves, zero-filled where it grows.
  void reserve(ggml_backend_buffer_type_t type, std::size_t bytes);

  ggml_backend_buffer_t buffer = nullptr;
  void* data = nullptr;
  std::size_t size = 0;
  std::vector<std::uint8_t> fallback;
};

struct DevicePool {
  explicit DevicePool(ggml_backend_buffer_type_t type) : type(type) {}
  ggml_backend_buffer_type_t type;
  IdleBufferPool buffers{std::size_t{0x200000000}};
};

struct DeviceBlock {
  DeviceBlock() = default;
  ~DeviceBlock();
  DeviceBlock(const DeviceBlock&) = delete;
  DeviceBlock& operator=(const DeviceBlock&) = delete;

  std::shared_ptr<DevicePool> pool;
  ggml_backend_buffer_t buffer = nullptr;
  ggml_context* ctx = nullptr;
  ggml_tensor* tensor = nullptr;
};

struct MelStore {
  MelStore() = default;
  ~MelStore();
  MelStore(const MelStore&) = delete;
  MelStore& operator=(const MelStore&) = delete;

  ggml_context* ctx = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  ggml_runtime::DeviceTensor view;
  std::size_t rows = 0;
  std::size_t row_bytes = 0;
};

}  // namespace murmo_speech::speechlm
