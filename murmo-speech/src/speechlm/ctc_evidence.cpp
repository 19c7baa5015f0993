// CTC evidence: the pool of device rows, reserving and staging encoder
// states, and the worker that runs the adapter over finished evidence.
#include "speechlm/ctc_timestamp_internal.h"

#include "speechlm/timestamps/alignment_targets.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace murmo_speech::speechlm {

using ggml_runtime::DeviceTensor;
using ggml_runtime::Session;

namespace {

constexpr std::int64_t kMinimumBlockRows = 16384;

}  // namespace

// ---- RowPool -------------------------------------------------------------

RowPool::RowPool(ggml_backend_buffer_type_t buffer_type, std::int64_t width) : buft(buffer_type), row_width(width) {}

// Each lease holds a shared pointer to the pool, so this runs only after the last lease is gone
// and no rows are in use.
RowPool::~RowPool() {
  for (const auto& block : blocks) {
    ggml_backend_buffer_free(block->buffer);
    ggml_free(block->context);
  }
}

// Adds a block whose first rows already belong to the caller; only the remainder enters the free
// map. The size is the largest of the request, the minimum and twice any existing block, so a
// request for 100 rows beside one block of 16384 allocates 32768. The caller must hold the mutex,
// as lease does.
RowPool::Block* RowPool::grow(std::int64_t rows) {
  std::int64_t size = std::max(rows, kMinimumBlockRows);
  for (const auto& block : blocks) size = std::max(size, 2 * block->rows);
  auto block = std::make_unique<Block>();
  // The context has room for one tensor's metadata only. Its no-alloc flag leaves the data to the
  // buffer allocated below from the pool's buffer type.
  const ggml_init_params params{ggml_tensor_overhead(), nullptr, true};
  block->context = ggml_init(params);
  const std::string failure = "CTC evidence: cannot allocate " + std::to_string(size) + " rows";
  if (block->context == nullptr) throw std::runtime_error(failure);
  block->tensor = ggml_new_tensor_2d(block->context, GGML_TYPE_F32, row_width, size);
  block->buffer = ggml_backend_alloc_ctx_tensors_from_buft(block->context, buft);
  if (block->buffer == nullptr) {
    ggml_free(block->context);
    throw std::runtime_error(failure);
  }
  block->rows = size;
  // Free ranges are keyed by first row with their length as value. A request that fills the block
  // leaves no entry, so an empty range is never stored.
  if (rows < size) block->free.emplace(rows, size - rows);
  std::int64_t in_use = rows;
  for (const auto& older : blocks) {
    std::int64_t free_rows = 0;
    for (const auto& [first, count] : older->free) free_rows += count;
    in_use += older->rows - free_rows;
  }
  std::fprintf(stderr, "[ctc] word-timestamp evidence: +%lld frames on the device (%.0f MiB), %lld in use\n",
               static_cast<long long>(size),
               static_cast<double>(ggml_backend_buffer_get_size(block->buffer)) / (1024.0 * 1024.0),
               static_cast<long long>(in_use));
  blocks.push_back(std::move(block));
  // Leases keep this raw pointer. It stays valid when the list of blocks grows because each block
  // is held through its own unique_ptr.
  return blocks.back().get();
}

// Takes the first range that is large enough, searching blocks in order of creation and ranges by
// row. With 50 rows free from row 100, a lease of 20 gets rows 100 to 119 and leaves 30 free from
// row 120. A lease never spans two blocks.
std::unique_ptr<RowLease> RowPool::lease(std::int64_t rows) {
  std::lock_guard lock(mutex);
  for (const auto& block : blocks) {
    for (auto it = block->free.begin(); it != block->free.end(); ++it) {
      if (it->second < rows) continue;
      // The pair is copied out because erasing the entry invalidates the iterator and any
      // reference through it.
      const auto [first, count] = *it;
      block->free.erase(it);
      if (count > rows) block->free.emplace(first + rows, count - rows);
      return std::make_unique<RowLease>(shared_from_this(), block.get(), first, rows);
    }
  }
  Block* block = grow(rows);
  return std::make_unique<RowLease>(shared_from_this(), block, 0, rows);
}

// Merges the returned range with free neighbours on both sides, so no two free ranges ever touch
// and a fully returned block is one range again. With 10 rows free at 0 and 10 at 30, returning 20
// rows from row 10 first grows to 30 rows, then joins the range at 0 to make 40.
void RowPool::give_back(void* block_id, std::int64_t first, std::int64_t rows) {
  std::lock_guard lock(mutex);
  auto* block = static_cast<Block*>(block_id);
  auto [it, inserted] = block->free.emplace(first, rows);
  auto next = std::next(it);
  if (next != block->free.end() && next->first == first + rows) {
    it->second += next->second;
    block->free.erase(next);
  }
  if (it != block->free.begin()) {
    auto previous = std::prev(it);
    if (previous->first + previous->second == first) {
      previous->second += it->second;
      block->free.erase(it);
    }
  }
}

std::size_t RowPool::block_count() const {
  std::lock_guard lock(mutex);
  return blocks.size();
}

std::int64_t RowPool::block_rows(std::size_t index) const {
  std::lock_guard lock(mutex);
  return blocks.at(index)->rows;
}

// Returns a copy, so the caller can look through it after the lock is released.
std::map<std::int64_t, std::int64_t> RowPool::free_ranges(std::size_t index) const {
  std::lock_guard lock(mutex);
  return blocks.at(index)->free;
}

RowLease::RowLease(std::shared_ptr<RowPool> pool, void* block, std::int64_t first, std::int64_t rows)
    : pool(std::move(pool)), block(block), first(first), rows(rows) {}

// Takes the pool's mutex, so a lease must not be destroyed by code that already holds it.
RowLease::~RowLease() { pool->give_back(block, first, rows); }

// This is the whole block's tensor with offset 0, not a view of the leased rows. Callers must add
// first_row() themselves, as stage and run_head_batch do.
DeviceTensor RowLease::tensor() const {
  auto* owner = static_cast<RowPool::Block*>(block);
  return DeviceTensor{owner->tensor, pool->buffer_type(), 0};
}

CtcEvidence::~CtcEvidence() = default;

// ---- reserve, stage, finish ----------------------------------------------

std::shared_ptr<CtcEvidence> CtcTimestampModel::reserve(int frames) {
  if (frames < 1) throw std::runtime_error("CTC evidence needs at least one frame");
  auto evidence = std::make_shared<CtcEvidence>();
  evidence->frames = frames;
  evidence->upsampling = upsampling();
  // Only the encoder rows are leased here. The rows for the head's output, frames times the
  // upsampling factor, are leased when the worker runs the job.
  evidence->rows = impl->pool->lease(frames);
  return evidence;
}

void CtcTimestampModel::stage(ggml_backend* backend, const DeviceTensor& source, unsigned long source_row,
                              CtcEvidence& evidence, int row, int count) {
  const std::int64_t d = dimension();
  const auto invalid = [] { return std::runtime_error("invalid CTC evidence rows"); };
  // The sum is widened to 64 bits so that large int arguments cannot overflow past the check. The
  // rows are also missing once the head has run, so staging into finished evidence is refused
  // here.
  if (row < 0 || count < 0 || !evidence.rows || static_cast<std::int64_t>(row) + count > evidence.frames) {
    throw invalid();
  }
  const ggml_tensor* tensor = source.tensor;
  if (tensor == nullptr || source.buft == nullptr || tensor->buffer == nullptr || tensor->data == nullptr ||
      tensor->type != GGML_TYPE_F32 || tensor->ne[0] != d) {
    throw invalid();
  }
  const std::size_t row_bytes = static_cast<std::size_t>(d) * sizeof(float);
  // A negative count has been ruled out above, which is what makes the cast to size_t valid.
  if (source.offset + (source_row + static_cast<std::size_t>(count)) * row_bytes > ggml_nbytes(tensor)) throw invalid();
  // Comes after the checks, so an empty copy with bad arguments still throws.
  if (count == 0) return;
  const RowLease& lease = *evidence.rows;
  // The destination row counts from the start of the block: row 5 of a lease that begins at row
  // 120 is written at row 125.
  copy_rows_async(backend, source.tensor, source.offset + source_row * row_bytes, lease.tensor().tensor,
                  static_cast<std::size_t>(lease.first_row() + row) * row_bytes, d, count);
}

void CtcTimestampModel::finish(const std::vector<std::shared_ptr<CtcEvidence>>& evidences,
                               const TimestampOptions& options) {
  if (evidences.empty()) return;
  // Everything is checked before anything is changed, so a refused call leaves no evidence marked
  // as finished and queues nothing.
  for (const auto& evidence : evidences) {
    if (!evidence || !evidence->rows || evidence->ready.valid()) throw std::runtime_error("CTC evidence finished twice");
  }
  HeadJob job;
  job.evidences = evidences;
  job.strip_tokens = options.strip_tokens;
  job.window = options.window;
  job.left_context = options.left_context;
  job.right_context = options.right_context;
  job.bf16_emissions = options.bf16_emissions;
  // One future serves the whole job, so its evidences become ready, or fail, together. It must be
  // taken before the job is moved into the queue, because the promise moves along with it.
  const std::shared_future<void> ready = job.promise.get_future().share();
  for (const auto& evidence : evidences) evidence->ready = ready;
  {
    std::lock_guard lock(impl->queue_mutex);
    impl->queue.push_back(std::move(job));
  }
  impl->queue_signal.notify_one();
}

// ---- the worker ----------------------------------------------------------

void CtcTimestampModel::Impl::evidence_worker() {
  while (true) {
    std::unique_lock lock(queue_mutex);
    // Stopping alone does not end the loop: the worker returns only when the queue is empty, so
    // jobs queued before the stop are still run and their waiters released.
    queue_signal.wait(lock, [this] { return !queue.empty() || stopping; });
    if (queue.empty()) return;
    HeadJob job = std::move(queue.front());
    queue.pop_front();
    // The lock is dropped before the long computation so that finish can queue more jobs
    // meanwhile.
    lock.unlock();
    try {
      run_head(job);
      job.promise.set_value();
    } catch (...) {
      // A failure goes to whoever waits on the job's future, and the worker carries on with the
      // next job.
      job.promise.set_exception(std::current_exception());
    }
  }
}

// Lays out one lane per item, with the lane count rounded up by next_power_of_two. P is the padded
// frame count, f the upsampling factor and W the lane width after upsampling. With P 64 and f 2, W
// is 128, and an item of 50 frames gets 50 gathered rows and 100 open mask entries. The list must
// not be empty, since its front is read.
HeadBatchInputs head_batch_inputs(const std::vector<HeadBatchItem>& items, std::int64_t P, std::int64_t f) {
  HeadBatchInputs host;
  const auto n = static_cast<std::int64_t>(items.size());
  host.L = next_power_of_two(n);
  host.W = P * f;
  // Padding frames and unused lanes still need a valid index, so they point at the first item's
  // first row. The mask starts closed everywhere and is opened only over real frames.
  host.gather.assign(static_cast<std::size_t>(P * host.L), static_cast<std::int32_t>(items.front().first_row));
  host.mask.assign(static_cast<std::size_t>(host.W * host.L), -1e9f);
  for (std::int64_t j = 0; j < n; ++j) {
    for (std::int64_t t = 0; t < items[j].context_frames; ++t) {
      host.gather[j * P + t] = static_cast<std::int32_t>(items[j].first_row + t);
    }
    std::fill_n(host.mask.begin() + j * host.W, items[j].context_frames * f, 0.0f);
  }
  host.positions.resize(static_cast<std::size_t>(host.W));
  for (std::int64_t t = 0; t < host.W; ++t) host.positions[t] = static_cast<std::int32_t>(t);
  return host;
}

// All items must share one padded length and one block of input rows, because the lead item alone
// supplies P and the input tensor. run_head groups them so.
void CtcTimestampModel::Impl::run_head_batch(const std::vector<HeadItem>& items, ggml_backend_t backend) {
  const auto n = static_cast<std::int64_t>(items.size());
  const std::int64_t d = graph->config.blocks.d_model, f = graph->config.upsampling;
  const std::int64_t P = items.front().padded, W = P * f;
  const HeadItem& lead = items.front();
  std::vector<HeadBatchItem> batch;
  for (const HeadItem& item : items) {
    // Window positions are relative to the evidence, while gather indices are relative to the
    // block, so the lease's first row is added.
    batch.push_back({item.evidence->rows->first_row() + item.window.context_start,
                     item.window.context_end - item.window.context_start});
  }
  HeadBatchInputs host = head_batch_inputs(batch, P, f);
  const std::int64_t L = host.L;
  const DeviceTensor rows = lead.evidence->rows->tensor();
  std::vector<Session::Input> inputs{
      device_input("input.rows", rows, {d, rows.tensor->ne[1]}),
      host_input("input.gather", host.gather.data(), {P, L}, GGML_TYPE_I32),
      host_input("input.pos", host.positions.data(), {W}, GGML_TYPE_I32),
      host_input("input.mask", host.mask.data(), {W, 1, 1, L}),
  };
  DeviceTensor states;
  std::vector<float> log_norm(static_cast<std::size_t>(L * W)), maxima(static_cast<std::size_t>(L * W));
  std::vector<Session::Output> outputs(3);
  outputs[0].index = 0;
  outputs[0].device = &states;
  outputs[1].index = 1;
  outputs[1].host = log_norm.data();
  outputs[1].capacity = log_norm.size() * sizeof(float);
  outputs[2].index = 2;
  outputs[2].host = maxima.data();
  outputs[2].capacity = maxima.size() * sizeof(float);
  run(inputs, outputs);
  const auto& shape = outputs[0].ne;
  // Checked before any copying, since the offsets below rely on exactly this layout.
  if (shape[0] != d || shape[1] != W || shape[2] != L || outputs[1].ne[0] * outputs[1].ne[1] != L * W) {
    throw std::runtime_error("unexpected CTC head output shape");
  }
  for (std::int64_t j = 0; j < n; ++j) {
    const HeadItem& item = items[j];
    // The context frames only inform the head and are dropped from its output. For a window of 100
    // to 200 whose context starts at 80, with f 2, c skips 40 rows, m keeps 200, and they land
    // from row 200 of the evidence's own output.
    const std::int64_t c = (item.window.start - item.window.context_start) * f;
    const std::int64_t m = (item.window.end - item.window.start) * f;
    const std::int64_t target = item.window.start * f;
    const RowLease& head = *item.evidence->head_rows;
    const std::size_t row_bytes = static_cast<std::size_t>(d) * sizeof(float);
    copy_rows_async(backend, states.tensor, states.offset + static_cast<std::size_t>(j * W + c) * row_bytes,
                    head.tensor().tensor, static_cast<std::size_t>(head.first_row() + target) * row_bytes, d, m);
    std::copy_n(log_norm.begin() + j * W + c, m, item.evidence->log_norm.begin() + target);
    std::copy_n(maxima.begin() + j * W + c, m, item.evidence->max_logit.begin() + target);
  }
}

void CtcTimestampModel::Impl::run_head(HeadJob& job) {
  const std::int64_t d = graph->config.blocks.d_model, f = graph->config.upsampling;
  std::vector<HeadItem> items;
  for (const auto& evidence : job.evidences) {
    evidence->head_rows = pool->lease(evidence->frames * f);
    evidence->log_norm.assign(static_cast<std::size_t>(evidence->frames * f), 0.0f);
    evidence->max_logit.assign(static_cast<std::size_t>(evidence->frames * f), 0.0f);
    for (const auto& window :
         timestamps::head_windows(evidence->frames, job.window, job.left_context, job.right_context)) {
      const std::int64_t length = window.context_end - window.context_start;
      // Rounds the length up to a multiple of 64, so 64 stays 64 and 65 becomes 128. Fewer
      // distinct lengths let more windows share a batch.
      items.push_back({evidence.get(), window, (length + 63) / 64 * 64});
    }
  }
  // Brings windows with the same block and padded length next to each other, which the grouping
  // loop below relies on. std::less is used because a plain < between unrelated pointers has no
  // guaranteed order.
  std::stable_sort(items.begin(), items.end(), [](const HeadItem& a, const HeadItem& b) {
    const auto* block_a = a.evidence->rows->block_id();
    const auto* block_b = b.evidence->rows->block_id();
    if (block_a != block_b) return std::less<const void*>()(block_a, block_b);
    return a.padded < b.padded;
  });
  std::lock_guard graph_lock(graph_mutex);
  const ggml_backend_t backend = copy_backend();
  for (std::size_t begin = 0; begin < items.size();) {
    const std::int64_t P = items[begin].padded, W = P * f;
    const void* block = items[begin].evidence->rows->block_id();
    // The largest power of two for which limit times W stays within 4096, but at least 1. A W of
    // 384 gives 4096 / 384 = 10 and so a limit of 8; a W above 4096 runs one window at a time.
    std::int64_t limit = 1;
    while (limit * 2 <= std::max<std::int64_t>(1, 4096 / W)) limit *= 2;
    std::size_t end = begin;
    while (end < items.size() && static_cast<std::int64_t>(end - begin) < limit && items[end].padded == P &&
           items[end].evidence->rows->block_id() == block) {
      ++end;
    }
    run_head_batch(std::vector<HeadItem>(items.begin() + begin, items.begin() + end), backend);
    begin = end;
  }
  // Waits for copies still pending on this backend. Only then may the input rows go back to the
  // pool and the worker fulfil the promise that tells readers the head rows are complete.
  ggml_backend_synchronize(backend);
  for (const auto& evidence : job.evidences) evidence->rows.reset();
}

}  // namespace murmo_speech::speechlm
