// Idle-buffer pools, host buffers, device blocks and mel stores of the
// speaker-expert encoder.

#include "speechlm/pee_memory.h"

#include <algorithm>

namespace murmo_speech::speechlm {
namespace {

// Recycles large buffers between uses: HostBuffer and DeviceBlock hand theirs back to an
// IdleBufferPool when destroyed, and a later take may reuse them, while MelStore frees its buffer
// directly. The pool's mutex guards the map together with its running count and total, which must
// change in step. HostBuffer turns to heap memory when no backend buffer can be had.
constexpr std::size_t kMiB = 0x100000;

}  // namespace

IdleBufferPool::~IdleBufferPool() { release_idle(); }

void IdleBufferPool::release_idle() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [size, buffer] : idle) ggml_backend_buffer_free(buffer);
  idle.clear();
  count = 0;
  total = 0;
}

ggml_backend_buffer_t IdleBufferPool::take(ggml_backend_buffer_type_t type, std::size_t n) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = idle.lower_bound(n);
    // For n of 10 MiB an idle buffer of up to 36 MiB is accepted; the limit keeps small requests
    // from tying up far larger buffers.
    if (found != idle.end() && found->first <= 2 * n + 16 * kMiB) {
      ggml_backend_buffer_t buffer = found->second;
      count -= 1;
      total -= found->first;
      idle.erase(found);
      return buffer;
    }
  }
  if (type == nullptr) return nullptr;
  // The lock is released by now, so a slow allocation does not hold up other threads. For n of 10
  // MiB this gives 12.5, rounded up to 13 MiB.
  const std::size_t bytes = (n + n / 4 + (kMiB - 1)) / kMiB * kMiB;
  return ggml_backend_buft_alloc_buffer(type, bytes);
}

void IdleBufferPool::put(ggml_backend_buffer_t buffer) {
  if (buffer == nullptr) return;
  const std::size_t size = ggml_backend_buffer_get_size(buffer);
  std::lock_guard<std::mutex> lock(mutex);
  while (total + size > cap && !idle.empty()) {
    auto smallest = idle.begin();
    total -= smallest->first;
    count -= 1;
    ggml_backend_buffer_free(smallest->second);
    idle.erase(smallest);
  }
  idle.emplace_hint(idle.upper_bound(size), size, buffer);
  count += 1;
  total += size;
}

std::size_t IdleBufferPool::idle_count() const {
  std::lock_guard<std::mutex> lock(mutex);
  return count;
}

std::size_t IdleBufferPool::idle_bytes() const {
  std::lock_guard<std::mutex> lock(mutex);
  return total;
}

IdleBufferPool& host_buffer_pool() {
  // Never deleted, so a HostBuffer destroyed during static destruction still finds a live pool.
  static IdleBufferPool* pool = new IdleBufferPool(std::size_t{0x180000000});
  return *pool;
}

HostBuffer::~HostBuffer() { host_buffer_pool().put(buffer); }

void HostBuffer::reserve(ggml_backend_buffer_type_t type, std::size_t bytes) {
  if (data != nullptr) {
    if (buffer != nullptr && ggml_backend_buffer_get_size(buffer) >= bytes) {
      size = std::max(size, bytes);
      return;
    }
    // Heap memory is kept while it is large enough; growing it tries the buffer type again first.
    if (buffer == nullptr && bytes <= size) return;
  }
  if (buffer != nullptr) {
    host_buffer_pool().put(buffer);
    buffer = nullptr;
  }
  data = nullptr;
  if (type != nullptr) {
    buffer = host_buffer_pool().take(type, bytes);
    if (buffer != nullptr && ggml_backend_buffer_get_base(buffer) != nullptr) {
      data = ggml_backend_buffer_get_base(buffer);
      size = bytes;
      return;
    }
    // Holds either null, which put ignores, or a buffer without a host address.
    host_buffer_pool().put(buffer);
    buffer = nullptr;
  }
  if (bytes > fallback.capacity()) fallback.reserve(std::max(2 * fallback.capacity(), bytes));
  if (bytes > fallback.size()) fallback.resize(bytes, 0);
  data = fallback.data();
  size = bytes;
}

DeviceBlock::~DeviceBlock() {
  if (ctx != nullptr) ggml_free(ctx);
  // The shared pointer keeps the pool alive until the buffer is back, even if this block is its
  // last owner.
  if (pool && buffer != nullptr) pool->buffers.put(buffer);
}

MelStore::~MelStore() {
  if (buffer != nullptr) ggml_backend_buffer_free(buffer);
  if (ctx != nullptr) ggml_free(ctx);
}

}  // namespace murmo_speech::speechlm
