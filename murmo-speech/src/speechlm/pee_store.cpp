// PeeModel's device blocks and mel stores.

#include "speechlm/pee_model.h"

#include <algorithm>
#include <stdexcept>

namespace murmo_speech::speechlm {
namespace {

// Provides the model's device memory: single-tensor blocks, either filled with a copy of an
// encoder output or left unwritten, and mel stores that are recycled between uses. Block buffers
// are taken from the pool for their exact size, and each tensor is then bound to the start of its
// buffer. A mel store is borrowed through a shared pointer whose deleter puts it back in
// store_cache under store_mutex. Mel rows are uploaded behind a margin at the front of the store,
// so store_margin() must give the same value when a store is sized and when it is filled.
ggml_context* header_context() {
  // The last field sets no_alloc: the context holds only tensor headers, with room for two, and
  // the tensor data lives in a separately allocated device buffer.
  ggml_init_params params{ggml_tensor_overhead() * 2, nullptr, true};
  return ggml_init(params);
}

}  // namespace

std::shared_ptr<DeviceBlock> PeeModel::keep_on_device(const ggml_runtime::DeviceTensor& t, std::int64_t rows) {
  ggml_tensor* source = t.tensor;
  // The null tests come first because the later terms read through source. The last term requires
  // that the wanted rows, counted from the byte offset, end inside the source tensor.
  if (source == nullptr || t.buft == nullptr || source->buffer == nullptr || source->data == nullptr || !ggml_is_contiguous(source) ||
      rows < 1 || source->ne[3] != 1 || source->ne[2] < rows || !pool || gpu == nullptr ||
      t.offset + static_cast<std::size_t>(rows) * source->nb[2] > ggml_nbytes(source))
    throw std::runtime_error("pee: projection output is not a contiguous device tensor");
  auto block = std::make_shared<DeviceBlock>();
  block->pool = pool;
  block->buffer = pool->buffers.take(pool->type, static_cast<std::size_t>(rows) * source->nb[2]);
  if (block->buffer == nullptr) throw std::runtime_error("pee: out of device memory for the encoder output");
  block->ctx = header_context();
  if (block->ctx == nullptr) throw std::runtime_error("pee: device block allocation");
  block->tensor = ggml_new_tensor_4d(block->ctx, GGML_TYPE_F32, source->ne[0], source->ne[1], rows, 1);
  if (ggml_backend_tensor_alloc(block->buffer, block->tensor, ggml_backend_buffer_get_base(block->buffer)) != GGML_STATUS_SUCCESS)
    throw std::runtime_error("pee: device block allocation");
  // A stack copy of the header describes just the wanted rows without touching the source tensor.
  // ne[2] and nb[3] are recomputed because the copy needs the same shape and strides on both
  // sides, and view_src is cleared so that the view's own buffer is used.
  ggml_tensor view = *source;
  view.data = static_cast<char*>(source->data) + t.offset;
  view.ne[2] = rows;
  view.nb[3] = view.nb[2] * static_cast<std::size_t>(rows);
  view.view_src = nullptr;
  // The lock covers both the queued copy and the wait, so the block is completely written when it
  // is returned and no longer depends on the source.
  std::lock_guard<std::mutex> lock(manager->mutex());
  ggml_backend_tensor_copy_async(gpu, gpu, &view, block->tensor);
  ggml_backend_synchronize(gpu);
  return block;
}

// Nothing is written to the tensor here, so the caller must fill it before reading.
std::shared_ptr<DeviceBlock> PeeModel::device_block(std::size_t floats) {
  if (floats == 0 || !pool) throw std::runtime_error("pee: device block without a GPU backend");
  auto block = std::make_shared<DeviceBlock>();
  block->pool = pool;
  block->buffer = pool->buffers.take(pool->type, floats * sizeof(float));
  if (block->buffer == nullptr) throw std::runtime_error("pee: out of device memory for the speaker state");
  block->ctx = header_context();
  if (block->ctx == nullptr) throw std::runtime_error("pee: device block allocation");
  block->tensor = ggml_new_tensor_1d(block->ctx, GGML_TYPE_F32, static_cast<std::int64_t>(floats));
  if (ggml_backend_tensor_alloc(block->buffer, block->tensor, ggml_backend_buffer_get_base(block->buffer)) != GGML_STATUS_SUCCESS)
    throw std::runtime_error("pee: device block allocation");
  return block;
}

// Rounds the span up to a whole multiple of the quantum: a span of 1000 with a quantum of 64 gives
// 1063 / 64 * 64 = 1024. A length_quantum below 1 counts as 1, which also avoids a division by
// zero.
std::size_t PeeModel::store_margin() const {
  const std::size_t span = static_cast<std::size_t>(config.asr.subsampling_factor) *
                           static_cast<std::size_t>(config.inference_length + config.chunk_left_context + config.chunk_right_context);
  const std::size_t quantum = static_cast<std::size_t>(std::max(1, length_quantum));
  return (span + quantum - 1) / quantum * quantum;
}

std::shared_ptr<MelStore> PeeModel::mel_store(std::size_t frames) {
  const std::size_t need = frames + store_margin();
  std::unique_ptr<MelStore> store;
  std::unique_ptr<MelStore> dropped;
  {
    std::lock_guard<std::mutex> lock(store_mutex);
    auto best = store_cache.end();
    // Best fit: the smallest cached store that is large enough, which leaves larger ones for
    // longer requests.
    for (auto it = store_cache.begin(); it != store_cache.end(); ++it)
      if ((*it)->rows >= need && (best == store_cache.end() || (*it)->rows < (*best)->rows)) best = it;
    if (best != store_cache.end()) {
      store = std::move(*best);
      store_cache.erase(best);
    } else if (!store_cache.empty()) {
      // Nothing fits, so the largest cached store is given up for the bigger one allocated below.
      auto largest = store_cache.begin();
      for (auto it = store_cache.begin(); it != store_cache.end(); ++it)
        if ((*it)->rows > (*largest)->rows) largest = it;
      dropped = std::move(*largest);
      store_cache.erase(largest);
    }
  }
  // Destroyed outside the lock, yet before the new allocation, so that both need not exist at
  // once.
  dropped.reset();
  if (!store) {
    store = std::make_unique<MelStore>();
    store->ctx = header_context();
    if (store->ctx == nullptr) throw std::runtime_error("pee: mel store allocation failed (out of device memory?)");
    // A quarter of headroom, rounded up to a multiple of 65536 rows: a need of 60000 becomes 75000
    // and then 131072. Slightly longer requests can then reuse the store.
    store->rows = (need + need / 4 + 0xffff) / 0x10000 * 0x10000;
    ggml_tensor* tensor = ggml_new_tensor_2d(store->ctx, GGML_TYPE_F32, config.features, static_cast<std::int64_t>(store->rows));
    ggml_backend_buffer_type_t type = ggml_backend_get_default_buffer_type(backend);
    store->buffer = ggml_backend_alloc_ctx_tensors_from_buft(store->ctx, type);
    if (store->buffer == nullptr) throw std::runtime_error("pee: mel store allocation failed (out of device memory?)");
    // Clearing happens only at creation. upload_mel refuses rows inside the margin, while later
    // rows of a reused store keep their earlier contents until overwritten.
    ggml_backend_buffer_clear(store->buffer, 0);
    store->view = ggml_runtime::DeviceTensor{tensor, type, 0};
    store->row_bytes = static_cast<std::size_t>(config.features) * sizeof(float);
  }
  // The deleter captures this, so the model must outlive every store it hands out.
  return std::shared_ptr<MelStore>(store.release(), [this](MelStore* returned) { give_back(returned); });
}

// Runs on whichever thread drops the last reference. That thread must not already hold
// store_mutex, which would deadlock.
void PeeModel::give_back(MelStore* store) {
  std::lock_guard<std::mutex> lock(store_mutex);
  store_cache.emplace_back(store);
}

// first is a row of the store, margin included, so frame 0 goes to row store_margin() at the
// earliest. frames must hold count * config.features floats. The range is checked before the empty
// case, so a bad first throws even when count is 0.
void PeeModel::upload_mel(MelStore& store, std::size_t first, const float* frames, std::size_t count) {
  if (first < store_margin() || first + count > store.rows) throw std::runtime_error("pee: mel upload outside the store");
  if (count == 0) return;
  ggml_backend_tensor_set(store.view.tensor, frames, first * store.row_bytes, count * store.row_bytes);
}

}  // namespace murmo_speech::speechlm
