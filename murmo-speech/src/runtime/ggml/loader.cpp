/*
 * Turns a GGUF header into name-keyed tables and serves metadata and tensor bytes from them. The
 * constructor records extents first, then types and offsets, and maps the file last, because a
 * failed mapping is only logged. Both byte paths use the same absolute offsets and check them
 * against the file size. read_tensor shares one file position and one staging buffer between
 * calls, so threads sharing a loader must take turns. release_file ends only that buffered path
 * until the next read; metadata and mapping keep working.
 */
#include "runtime/ggml/loader.h"

#include "runtime/ggml/logging.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ggml_runtime {

namespace {

constexpr const char* kSource = "src/runtime/ggml/loader";
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Number of dimensions and extents of every tensor of the reader's header
// context, keeping the first of a repeated name.
void read_shapes(ggml_context* headers, std::map<std::string, std::int32_t>& dims,
                 std::map<std::string, std::vector<std::int64_t>>& shapes) {
  for (ggml_tensor* tensor = ggml_get_first_tensor(headers); tensor != nullptr;
       tensor = ggml_get_next_tensor(headers, tensor)) {
    // ggml_n_dims leaves out trailing extents of 1, so ne = {512, 1, 1, 1} is recorded as one
    // dimension with shape [512].
    const int n = ggml_n_dims(tensor);
    dims.emplace(tensor->name, n);
    shapes.emplace(tensor->name, std::vector<std::int64_t>(tensor->ne, tensor->ne + n));
  }
}

}  // namespace

GGUFLoader::GGUFLoader(const std::string& path) : path(path) {
  ggml_context* headers = nullptr;
  gguf_init_params params{};
  // With no_alloc the reader creates tensor headers without loading their data. The context it
  // stores in headers belongs to this constructor; gguf_free does not free it.
  params.no_alloc = true;
  params.ctx = &headers;
  meta = gguf_init_from_file(path.c_str(), params);
  if (meta == nullptr) throw std::runtime_error("Failed to load GGML file: " + path);
  try {
    read_shapes(headers, dims, shapes);
    ggml_free(headers);
    // Null marks the context as freed, so an exception from the steps below does not free it again
    // in the handler.
    headers = nullptr;
    file = std::make_unique<ReadOnlyFile>(path);
    log_message(GGML_LOG_LEVEL_INFO, kSource, __LINE__, "GGUFLoader", "GGUF file size: %ld\n",
                static_cast<long>(file->size()));
    read_tensor_table();
  } catch (...) {
    if (headers != nullptr) ggml_free(headers);
    // The destructor does not run when a constructor throws, so the raw metadata handle must be
    // freed here.
    gguf_free(meta);
    meta = nullptr;
    throw;
  }
  try {
    mapped_file = std::make_shared<FileMapping>(*file);
  } catch (const std::exception& error) {
    log_message(GGML_LOG_LEVEL_WARN, kSource, __LINE__, "GGUFLoader",
                "mmap of %s failed (%s); falling back to buffered reads\n", path.c_str(), error.what());
  }
}

GGUFLoader::~GGUFLoader() {
  if (meta != nullptr) gguf_free(meta);
}

// Fills the tensor table and sizes the staging buffer from the largest gap
// between consecutive tensor offsets (and the tail after the last one).
void GGUFLoader::read_tensor_table() {
  const std::int64_t count = gguf_get_n_tensors(meta);
  log_message(GGML_LOG_LEVEL_INFO, kSource, __LINE__, "GGUFLoader", "GGUF has %d tensors\n", static_cast<int>(count));
  // The table's offsets are relative to the data section; adding its start makes them absolute, as
  // seek and the mapping need.
  const std::uint64_t data_offset = gguf_get_data_offset(meta);
  std::uint64_t previous = 0;
  std::uint64_t largest = 0;
  for (std::int64_t index = 0; index < count; ++index) {
    const std::uint64_t offset = data_offset + gguf_get_tensor_offset(meta, index);
    tensors.emplace(gguf_get_tensor_name(meta, index),
                    TensorEntry{static_cast<std::int32_t>(gguf_get_tensor_type(meta, index)), offset});
    // Offsets 1000, 5000 and 7000 in a file of 8000 bytes give gaps of 4000 and 2000 and a tail of
    // 1000, so 4000 wins. Offsets that do not rise are skipped, which keeps the unsigned
    // subtraction from wrapping.
    if (previous != 0 && previous < offset && offset - previous >= largest) largest = offset - previous;
    previous = offset;
  }
  const std::uint64_t file_bytes = file->size();
  if (previous < file_bytes) largest = std::max(largest, file_bytes - previous);
  // A truncated file can declare gaps larger than itself; no read can ever
  // need more than the whole file.
  largest = std::min(largest, file_bytes);
  log_message(GGML_LOG_LEVEL_INFO, kSource, __LINE__, "GGUFLoader", "Max tensor size: %zu MB\n",
              static_cast<std::size_t>(largest >> 20));
  // Rounds down to whole MiB and adds one: 2.5 MiB gives 3, exactly 2 MiB also gives 3, and less
  // than 1 MiB gives 1.
  staging.resize(static_cast<std::size_t>(largest / kMiB * kMiB) + kMiB);
}

std::uint64_t GGUFLoader::tensor_offset(const std::string& name) const {
  const auto found = tensors.find(name);
  if (found == tensors.end()) throw std::runtime_error("Tensor not found: " + name);
  return found->second.offset;
}

std::int32_t GGUFLoader::tensor_info(const std::string& name) const {
  const auto found = tensors.find(name);
  if (found == tensors.end()) throw std::runtime_error("Tensor not found: " + name);
  return found->second.type;
}

std::int32_t GGUFLoader::n_dims(const std::string& name) const {
  const auto found = dims.find(name);
  return found == dims.end() ? 0 : found->second;
}

std::vector<std::int64_t> GGUFLoader::shape(const std::string& name) const {
  const auto found = shapes.find(name);
  return found == shapes.end() ? std::vector<std::int64_t>{} : found->second;
}

std::vector<std::string> GGUFLoader::tensor_names() const {
  std::vector<std::string> names;
  names.reserve(tensors.size());
  for (const auto& [name, entry] : tensors) names.push_back(name);
  return names;
}

const void* GGUFLoader::mapped_tensor_ptr(const std::string& name, std::size_t byte_count) const {
  if (!mapped_file) throw std::logic_error("mapped_tensor_ptr() called without an active mmap mapping");
  const std::uint64_t offset = tensor_offset(name);
  const std::uint64_t size = mapped_file->size();
  // Testing the offset first allows a comparison by subtraction, which cannot wrap as offset +
  // byte_count could. With size 100 and offset 90, a request for 10 bytes passes and one for 11
  // throws.
  if (size >= offset && size - offset >= byte_count) return static_cast<const std::uint8_t*>(mapped_file->addr()) + offset;
  throw std::runtime_error("Tensor data out of range: " + name);
}

const void* GGUFLoader::read_tensor(const std::string& name, std::size_t byte_count) {
  if (!file) file = std::make_unique<ReadOnlyFile>(path);
  const auto found = tensors.find(name);
  if (found == tensors.end()) throw std::runtime_error("Tensor not found: " + name);
  const std::uint64_t offset = found->second.offset;
  const std::uint64_t size = file->size();
  if (offset > size || size - offset < byte_count) throw std::runtime_error("Tensor data out of range: " + name);
  if (staging.size() < byte_count) {
    // Growth at least doubles the capacity, so slowly rising requests do not reallocate each time:
    // at a capacity of 1 MiB, a request for 1.5 MiB reserves 2 MiB.
    staging.reserve(std::max(byte_count, 2 * staging.capacity()));
    staging.resize(byte_count, 0);
  }
  file->seek(offset);
  file->read_raw(staging.data(), byte_count);
  return staging.data();
}

void GGUFLoader::release_file() {
  file.reset();
  // Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
  // A later read_tensor grows the buffer again from nothing.
  std::vector<std::uint8_t>().swap(staging);
}

bool GGUFLoader::has_key(const std::string& key) const { return gguf_find_key(meta, key.c_str()) >= 0; }

// Shared lookup of the scalar getters: a negative id means the key is absent and selects the
// fallback. Types must match exactly, so a value stored as INT32 is refused by get_u32 even when
// it is positive.
std::int64_t GGUFLoader::find_typed_key(const std::string& key, int wanted_type) const {
  const std::int64_t id = gguf_find_key(meta, key.c_str());
  if (id < 0) return id;
  const gguf_type stored = gguf_get_kv_type(meta, id);
  if (stored != static_cast<gguf_type>(wanted_type)) {
    throw std::runtime_error("GGUF key '" + key + "' in " + path + " holds a value of type " + gguf_type_name(stored) +
                             ", but it is read as type " + gguf_type_name(static_cast<gguf_type>(wanted_type)));
  }
  return id;
}

std::uint32_t GGUFLoader::get_u32(const std::string& key, std::uint32_t fallback) const {
  const std::int64_t id = find_typed_key(key, GGUF_TYPE_UINT32);
  return id < 0 ? fallback : gguf_get_val_u32(meta, id);
}

std::int32_t GGUFLoader::get_i32(const std::string& key, std::int32_t fallback) const {
  const std::int64_t id = find_typed_key(key, GGUF_TYPE_INT32);
  return id < 0 ? fallback : gguf_get_val_i32(meta, id);
}

float GGUFLoader::get_f32(const std::string& key, float fallback) const {
  const std::int64_t id = find_typed_key(key, GGUF_TYPE_FLOAT32);
  return id < 0 ? fallback : gguf_get_val_f32(meta, id);
}

bool GGUFLoader::get_bool(const std::string& key, bool fallback) const {
  const std::int64_t id = find_typed_key(key, GGUF_TYPE_BOOL);
  return id < 0 ? fallback : gguf_get_val_bool(meta, id);
}

std::string GGUFLoader::get_str(const std::string& key, const std::string& fallback) const {
  const std::int64_t id = find_typed_key(key, GGUF_TYPE_STRING);
  return id < 0 ? fallback : std::string(gguf_get_val_str(meta, id));
}

std::vector<std::string> GGUFLoader::get_str_array(const std::string& key) const {
  std::vector<std::string> values;
  const std::int64_t id = gguf_find_key(meta, key.c_str());
  // Unlike in the scalar getters, a wrong type counts as absent here. The element type may be
  // asked only of an array, so that test comes last.
  if (id < 0 || gguf_get_kv_type(meta, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(meta, id) != GGUF_TYPE_STRING) {
    return values;
  }
  const std::size_t count = gguf_get_arr_n(meta, id);
  values.reserve(count);
  for (std::size_t index = 0; index < count; ++index) values.emplace_back(gguf_get_arr_str(meta, id, index));
  return values;
}

std::vector<std::int32_t> GGUFLoader::get_i32_array(const std::string& key) const {
  const std::int64_t id = gguf_find_key(meta, key.c_str());
  if (id < 0 || gguf_get_kv_type(meta, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(meta, id) != GGUF_TYPE_INT32) {
    return {};
  }
  const std::size_t count = gguf_get_arr_n(meta, id);
  std::vector<std::int32_t> values(count);
  if (count != 0) std::memcpy(values.data(), gguf_get_arr_data(meta, id), count * sizeof(std::int32_t));
  return values;
}

bool GGUFLoader::has_component(const std::string& name) const {
  // A matching architecture answers without reading the component list. An architecture key that
  // is not a string throws from get_str, while a list of the wrong type reads as empty.
  if (get_str("general.architecture", "") == name) return true;
  const std::vector<std::string> components = get_str_array("murmo_speech.components");
  return std::find(components.begin(), components.end(), name) != components.end();
}

}  // namespace ggml_runtime
