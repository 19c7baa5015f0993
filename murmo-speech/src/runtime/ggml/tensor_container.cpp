/*
 * Registers tensors by name and gives them memory in a separate step. A declaration is built in a
 * temporary meta context, then duplicated into the context of its chosen buffer type and entered
 * in the name map. Once all are declared, allocate() takes one of two paths: model mode works
 * context by context and can place weights on the loader's file mapping, so the loader must be set
 * before it; graph mode groups registered tensors that still need memory and uses dedicated
 * buffers or the session pool. Buffers the container creates itself are freed by its destructor,
 * while pool buffers belong to the pool.
 */
#include "runtime/ggml/tensor_container.h"

#include "runtime/ggml/loader.h"
#include "runtime/ggml/logging.h"

#include <ggml-alloc.h>

#include <algorithm>
#include <stdexcept>

namespace ggml_runtime {

namespace {

constexpr const char* kSource = "src/runtime/ggml/tensor_container";

std::string buffer_type_name(ggml_backend_buffer_type* buft) {
  return buft != nullptr ? ggml_backend_buft_name(buft) : "<unknown>";
}

// Rounds up to a multiple of alignment, which need not be a power of two: 100 with alignment 32
// gives 131 / 32 * 32 = 128. Zero means no alignment.
std::size_t align_up(std::size_t value, std::size_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// Bytes a list of tensors takes when placed one after another.
std::size_t placed_bytes(ggml_backend_buffer_type* buft, const std::vector<ggml_tensor*>& list) {
  // Uses the backend's allocation size, which can exceed ggml_nbytes, and pads every tensor. With
  // alignment 32, sizes 100 and 40 take 128 + 64 = 192 bytes. An empty list gives 0.
  const std::size_t alignment = ggml_backend_buft_get_alignment(buft);
  std::size_t total = 0;
  for (ggml_tensor* tensor : list) total += align_up(ggml_backend_buft_get_alloc_size(buft, tensor), alignment);
  return total;
}

// Sets buffer and data of each tensor, starting at the beginning of the buffer on every call. The
// buffer must hold at least placed_bytes() of the same list.
void place_tensors(ggml_backend_buffer_t buffer, const std::vector<ggml_tensor*>& list, const char* what) {
  ggml_tallocr allocator = ggml_tallocr_new(buffer);
  for (ggml_tensor* tensor : list) {
    if (ggml_tallocr_alloc(&allocator, tensor) != GGML_STATUS_SUCCESS) {
      throw std::runtime_error(std::string(what) + ggml_get_name(tensor));
    }
  }
}

// A buffer type that names no device is treated as belonging to the CPU.
ggml_backend_dev_t device_of(ggml_backend_buffer_type* buft) {
  ggml_backend_dev_t device = ggml_backend_buft_get_device(buft);
  return device != nullptr ? device : ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
}

}  // namespace

ggml_bf_tensor TensorBag::at(std::size_t index) const {
  GGML_ASSERT(index < tensors.size());
  return tensors[index];
}

void TensorBag::set_first(ggml_tensor* tensor, ggml_backend_buffer_type* buft) {
  if (tensors.empty()) {
    push(tensor, buft);
  } else {
    tensors.front() = {tensor, buft};
  }
}

void NamedTensorPool::release() {
  for (auto& [buft, buffer] : buffers) {
    // An entry is null when allocate_pooled freed the old buffer and could not get a new one.
    if (buffer != nullptr) ggml_backend_buffer_free(buffer);
  }
  buffers.clear();
}

TensorContainer::TensorContainer(std::vector<DeviceBufferType> buft_list, Options options)
    : options(std::move(options)), buft_list(std::move(buft_list)) {}

// The order matters: buffers go before the file mapping that some of them wrap, and contexts go
// after the buffers their tensors point into.
TensorContainer::~TensorContainer() {
  // These are second references to entries of buffers, so they are dropped here and freed once, in
  // the loop below.
  mapped_buffers.clear();
  tensors.clear();
  for (auto buffer = buffers.rbegin(); buffer != buffers.rend(); ++buffer) ggml_backend_buffer_free(*buffer);
  buffers.clear();
  mapping.reset();
  context_by_buft.clear();
  for (auto context = contexts.rbegin(); context != contexts.rend(); ++context) ggml_free(*context);
  contexts.clear();
  if (meta_ctx != nullptr) ggml_free(meta_ctx);
}

// The tensor made in the meta context serves as a pattern for type and shape; the one returned and
// registered is a duplicate in another context. The same holds for the other ranks.
ggml_bf_tensor TensorContainer::new_tensor_1d(const std::string& name, ggml_type type, std::int64_t ne0) {
  return m_create_tensor(ggml_new_tensor_1d(meta_context(), type, ne0), name);
}

ggml_bf_tensor TensorContainer::new_tensor_2d(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1) {
  return m_create_tensor(ggml_new_tensor_2d(meta_context(), type, ne0, ne1), name);
}

ggml_bf_tensor TensorContainer::new_tensor_3d(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1,
                                              std::int64_t ne2) {
  return m_create_tensor(ggml_new_tensor_3d(meta_context(), type, ne0, ne1, ne2), name);
}

ggml_bf_tensor TensorContainer::new_tensor_4d(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1,
                                              std::int64_t ne2, std::int64_t ne3) {
  return m_create_tensor(ggml_new_tensor_4d(meta_context(), type, ne0, ne1, ne2, ne3), name);
}

// The first buffer type that is its device's default one; the last entry
// when none is. A tensor's type and operation play no part.
ggml_backend_buffer_type* TensorContainer::choose_buffer_type() const {
  for (const auto& [device, buft] : buft_list) {
    if (device != nullptr && buft == ggml_backend_dev_buffer_type(device)) return buft;
  }
  // Needs a non-empty list, which m_create_tensor asserts before calling.
  return buft_list.back().second;
}

ggml_bf_tensor TensorContainer::m_create_tensor(ggml_tensor* meta, const std::string& name) {
  GGML_ASSERT(!buft_list.empty());
  ggml_backend_buffer_type* buft = choose_buffer_type();
  if (runtime_switches().log_placement) {
    log_message(GGML_LOG_LEVEL_INFO, kSource, __LINE__, "m_create_tensor", "placement: %-48s type=%-7s -> %s\n",
                name.c_str(), ggml_type_name(meta->type), buffer_type_name(buft).c_str());
  }
  // The duplicate takes over type and shape but not the name, and has no data yet because the
  // context is created with no_alloc.
  ggml_tensor* tensor = ggml_dup_tensor(context_for(buft).first, meta);
  // ggml keeps names in a fixed-size array and cuts longer ones, while the map key stays whole.
  // allocate_model_context looks tensors up in the loader by the ggml name.
  ggml_set_name(tensor, name.c_str());
  if (!tensors.emplace(name, ggml_bf_tensor{tensor, buft}).second) {
    throw std::runtime_error("duplicate tensor name declared: " + name);
  }
  return {tensor, buft};
}

// Throws for an unknown name, so callers such as Session::bind_state can use the result without a
// null check; contains() is the way to ask first.
ggml_bf_tensor TensorContainer::get(const std::string& name) const {
  const auto found = tensors.find(name);
  if (found == tensors.end()) throw std::runtime_error(format_string("tensor %s not found", name.c_str()));
  return found->second;
}

// Takes the tensor as it is, with or without memory. In graph mode, allocate() later gives memory
// to one that has no data and is not a view.
void TensorContainer::add_tensor(const std::string& name, ggml_tensor* tensor, ggml_backend_buffer_type* buft) {
  if (!tensors.emplace(name, ggml_bf_tensor{tensor, buft}).second) {
    throw std::runtime_error("duplicate tensor name cached: " + name);
  }
}

// The tensor must already have memory, so graph-mode allocation passes over it. The container does
// not take ownership: the buffer and context behind the tensor have to outlive its use here.
ggml_bf_tensor TensorContainer::import_tensor(const std::string& name, ggml_tensor* tensor) {
  if (tensor == nullptr || tensor->buffer == nullptr || tensor->data == nullptr) {
    throw std::invalid_argument("cannot import an unallocated tensor: " + name);
  }
  ggml_backend_buffer_type* buft = ggml_backend_buffer_get_type(tensor->buffer);
  const bool registered = std::any_of(buft_list.begin(), buft_list.end(),
                                      [buft](const DeviceBufferType& entry) { return entry.second == buft; });
  if (!registered) throw std::invalid_argument("imported tensor uses an unregistered buffer type: " + name);
  if (!tensors.emplace(name, ggml_bf_tensor{tensor, buft}).second) {
    throw std::runtime_error("duplicate tensor name imported: " + name);
  }
  return {tensor, buft};
}

// Creates the context on first use and returns the same one afterwards. With no_alloc its size has
// to cover tensor metadata, not tensor data; options.ctx_sizes can override the default for a
// single buffer type.
std::pair<ggml_context*, ggml_backend_buffer_type*> TensorContainer::context_for(ggml_backend_buffer_type* buft) {
  const auto found = context_by_buft.find(buft);
  if (found != context_by_buft.end()) return {found->second, buft};
  const auto sized = options.ctx_sizes.find(buft);
  ggml_init_params params{};
  params.mem_size = sized != options.ctx_sizes.end() ? sized->second : options.default_ctx_size;
  params.no_alloc = true;
  ggml_context* context = ggml_init(params);
  if (context == nullptr) throw std::runtime_error("failed to create ggml context");
  // Kept beside the map because the map is ordered by pointer, while the destructor frees contexts
  // in reverse order of creation.
  contexts.push_back(context);
  context_by_buft.emplace(buft, context);
  return {context, buft};
}

ggml_context* TensorContainer::meta_context() {
  if (meta_ctx != nullptr) return meta_ctx;
  ggml_init_params params{};
  params.mem_size = options.meta_ctx_size;
  params.no_alloc = true;
  meta_ctx = ggml_init(params);
  if (meta_ctx == nullptr) throw std::runtime_error("failed to create ggml context");
  return meta_ctx;
}

// Registered tensors survive this, since they live in the per-buffer-type contexts. A later
// declaration simply creates a new meta context.
void TensorContainer::free_meta_context() {
  if (meta_ctx != nullptr) ggml_free(meta_ctx);
  meta_ctx = nullptr;
}

void TensorContainer::allocate() {
  if (options.graph_mode) {
    allocate_graph_tensors();
    return;
  }
  // Goes by context, not by the name map, so imported tensors that live in another container's
  // context are left alone.
  for (const auto& [buft, context] : context_by_buft) allocate_model_context(buft, context);
}

// Whether weights on this buffer type may live on the mapped file: the
// loader has a mapping and the buffer type is the default one of a device
// that can wrap host memory.
bool TensorContainer::can_map(ggml_backend_buffer_type* buft) const {
  if (loader == nullptr || !loader->has_mmap()) return false;
  ggml_backend_dev_t device = device_of(buft);
  // The wrapping call in map_tensors takes a device and no buffer type, so a non-default buffer
  // type could not be asked for there.
  if (device == nullptr || ggml_backend_dev_buffer_type(device) != buft) return false;
  ggml_backend_dev_props props{};
  ggml_backend_dev_get_props(device, &props);
  return props.caps.buffer_from_host_ptr;
}

// Splits the context's tensors into those that can use the file's bytes in place and the rest. One
// buffer type can therefore end up with both a mapped and a dedicated buffer.
void TensorContainer::allocate_model_context(ggml_backend_buffer_type* buft, ggml_context* context) {
  std::vector<ggml_tensor*> mapped;
  std::vector<ggml_tensor*> rest;
  const bool mappable = can_map(buft);
  const std::uint64_t mapping_bytes = mappable ? loader->mapping()->size() : 0;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(mappable ? loader->mapped_base() : nullptr);
  const std::size_t alignment = ggml_backend_buft_get_alignment(buft);
  for (ggml_tensor* tensor = ggml_get_first_tensor(context); tensor != nullptr;
       tensor = ggml_get_next_tensor(context, tensor)) {
    const std::string name = ggml_get_name(tensor);
    // The bytes can be used in place only if the file stores the tensor in the declared type.
    bool fits = mappable && loader->has_tensor(name) && loader->tensor_info(name) == static_cast<std::int32_t>(tensor->type);
    if (fits) {
      // Bytes past the end of the file, or an address the buffer type cannot
      // take, are left to a normal buffer; loading then reports the file.
      const std::uint64_t offset = loader->tensor_offset(name);
      // Comparing offset first keeps the unsigned subtraction from wrapping, and subtracting
      // avoids an overflow in offset + size. In a mapping of 1000 bytes, offset 900 leaves 100, so
      // a tensor of 200 bytes does not fit. Alignment is tested on the address, not the offset:
      // base 4096 plus offset 100 is 4196, which leaves 4 modulo 32 and is refused.
      fits = offset <= mapping_bytes && mapping_bytes - offset >= ggml_nbytes(tensor) &&
             (alignment == 0 || (base + offset) % alignment == 0);
    }
    (fits ? mapped : rest).push_back(tensor);
  }
  // With nothing to map, ggml allocates and places the whole context in one call.
  if (mapped.empty()) {
    ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors_from_buft(context, buft);
    if (buffer == nullptr) {
      throw std::runtime_error("failed to allocate backend buffer for buffer type " + buffer_type_name(buft) +
                               " (out of device memory?)");
    }
    buffers.push_back(buffer);
    return;
  }
  map_tensors(buft, context, mapped);
  allocate_dedicated(buft, rest);
}

// One buffer over the file range that covers every mapped tensor; the
// tensors stay without data until the session binds each when loading it.
void TensorContainer::map_tensors(ggml_backend_buffer_type* buft, ggml_context* context, const std::vector<ggml_tensor*>& mapped) {
  // The list must not be empty, or start would keep its initial value. Tensors of 1000 bytes at
  // 4096 and 500 bytes at 8192 give the range 4096 to 8692, which also covers whatever lies
  // between them.
  std::uint64_t start = UINT64_MAX;
  std::uint64_t end = 0;
  for (ggml_tensor* tensor : mapped) {
    const std::uint64_t offset = loader->tensor_offset(ggml_get_name(tensor));
    start = std::min(start, offset);
    end = std::max(end, offset + ggml_nbytes(tensor));
  }
  auto* base = static_cast<std::uint8_t*>(loader->mapped_base());
  // start is the offset of one of the mapped tensors, so this address has already passed the
  // alignment test. The size limit is taken over the whole context and is thus at least that of
  // the largest mapped tensor.
  ggml_backend_buffer_t buffer = ggml_backend_dev_buffer_from_host_ptr(device_of(buft), base + start, end - start,
                                                                        ggml_get_max_tensor_size(context));
  if (buffer == nullptr) throw std::runtime_error("failed to create mmap-backed buffer for buffer type " + buffer_type_name(buft));
  buffers.push_back(buffer);
  mapped_buffers[buft] = buffer;
  // Shares ownership of the mapping, so the file stays mapped for as long as this container's
  // buffer refers to it.
  mapping = loader->mapping();
}

void TensorContainer::allocate_dedicated(ggml_backend_buffer_type* buft, const std::vector<ggml_tensor*>& list) {
  const std::size_t total = placed_bytes(buft, list);
  if (total == 0) return;
  ggml_backend_buffer_t buffer = ggml_backend_buft_alloc_buffer(buft, total);
  if (buffer == nullptr) {
    throw std::runtime_error("failed to allocate tensor buffer for buffer type " + buffer_type_name(buft) +
                             " (out of device memory?)");
  }
  // Recorded before placing, so the destructor still frees the buffer if placement throws.
  buffers.push_back(buffer);
  place_tensors(buffer, list, "failed to place tensor ");
}

// Named tensors of all graphs of one session share one buffer per buffer
// type; it grows to max(need, 1.25 x old) and every growth bumps the
// session's generation, since tensors placed in the old buffer are gone.
void TensorContainer::allocate_pooled(ggml_backend_buffer_type* buft, const std::vector<ggml_tensor*>& list) {
  const std::size_t need = placed_bytes(buft, list);
  // A reference into the pool's map: the first use of a buffer type inserts a null entry, and the
  // assignment below updates the pool itself.
  ggml_backend_buffer_t& buffer = options.pool->buffers[buft];
  const std::size_t old_size = buffer != nullptr ? ggml_backend_buffer_get_size(buffer) : 0;
  if (buffer == nullptr || old_size < need) {
    // The old buffer goes first so that both need not fit in memory at once. With an old size of
    // 100 MiB, a need of 110 gives max(110, 125) = 125, and a need of 200 gives 200.
    if (buffer != nullptr) ggml_backend_buffer_free(buffer);
    buffer = ggml_backend_buft_alloc_buffer(buft, std::max(need, old_size + old_size / 4));
    // Counted before the null check because the old buffer is gone even when the new allocation
    // fails. The very first allocation counts too.
    if (options.pool->generation != nullptr) ++*options.pool->generation;
    if (buffer == nullptr) {
      throw std::runtime_error("failed to allocate named-tensor buffer for buffer type " + buffer_type_name(buft) +
                               " (out of device memory?)");
    }
  }
  // Placement restarts at the beginning of the shared buffer, so the named tensors of different
  // graphs overlap and their contents cannot be relied on across graphs.
  place_tensors(buffer, list, "failed to place named tensor ");
}

void TensorContainer::allocate_graph_tensors() {
  std::map<ggml_backend_buffer_type*, std::vector<ggml_tensor*>> groups;
  for (const auto& [name, entry] : tensors) {
    // Tensors with data, such as imported ones, keep their memory, and views use that of their
    // source. The map is walked in name order, which fixes the order of placement within a buffer.
    if (entry.tensor->data == nullptr && entry.tensor->view_src == nullptr) groups[entry.buft].push_back(entry.tensor);
  }
  for (const auto& [buft, list] : groups) {
    if (options.pool != nullptr) {
      allocate_pooled(buft, list);
    } else {
      allocate_dedicated(buft, list);
    }
  }
}

// Null means that no tensor of this buffer type was mapped.
ggml_backend_buffer_t TensorContainer::mmap_buffer(ggml_backend_buffer_type* buft) const {
  const auto found = mapped_buffers.find(buft);
  return found != mapped_buffers.end() ? found->second : nullptr;
}

// Counts mapped buffers along with allocated ones, and leaves out pool buffers, which are not in
// this list.
std::size_t TensorContainer::device_bytes() const {
  std::size_t total = 0;
  for (ggml_backend_buffer_t buffer : buffers) total += ggml_backend_buffer_get_size(buffer);
  return total;
}

// Measures context memory, which holds tensor metadata and no weights; meta_bytes is 0 after
// free_meta_context().
TensorContainer::UsedMemory TensorContainer::used_memory() const {
  UsedMemory used;
  used.meta_bytes = meta_ctx != nullptr ? ggml_used_mem(meta_ctx) : 0;
  for (const auto& [buft, context] : context_by_buft) used.per_buffer_type[buft] = ggml_used_mem(context);
  return used;
}

}  // namespace ggml_runtime
