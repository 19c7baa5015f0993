// TensorContainer: the runtime's owner of named tensors. It creates tensors
// under unique names, places each on a buffer type, keeps one ggml context
// per buffer type, and gives the tensors memory: backend buffers it
// allocates, a session's shared named-tensor pool, or (for model weights)
// the mapped GGUF file itself.
#pragma once

#include "runtime/ggml/backend.h"
#include "runtime/ggml/file_mapping.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ggml_runtime {

class GGUFLoader;

// A tensor and the buffer type it is placed on.
struct ggml_bf_tensor {
  ggml_tensor* tensor = nullptr;
  ggml_backend_buffer_type* buft = nullptr;
};

// Ordered tensors passed into and out of Module::build_graph.
struct TensorBag {
  std::vector<ggml_bf_tensor> tensors;

  void push(ggml_tensor* tensor, ggml_backend_buffer_type* buft) { tensors.push_back({tensor, buft}); }
  // Aborts through the ggml assertion for an index past the end.
  ggml_bf_tensor at(std::size_t index) const;
  std::size_t size() const { return tensors.size(); }
  // Replaces the first entry, or appends to an empty bag.
  void set_first(ggml_tensor* tensor, ggml_backend_buffer_type* buft);
};

// A byte range of a tensor that already lives in device memory. Valid when
// the tensor and its buffer type are set and the tensor has a buffer and
// data; the range starts at offset inside ggml_nbytes(tensor).
struct DeviceTensor {
  ggml_tensor* tensor = nullptr;
  ggml_backend_buffer_type* buft = nullptr;
  std::size_t offset = 0;

  bool is_valid() const { return tensor != nullptr && buft != nullptr && tensor->buffer != nullptr && tensor->data != nullptr; }
};

// One growing buffer per buffer type, shared by the named tensors of every
// graph of one session. Replacing a buffer bumps *generation.
struct NamedTensorPool {
  std::map<ggml_backend_buffer_type*, ggml_backend_buffer_t> buffers;
  std::uint64_t* generation = nullptr;

  NamedTensorPool() = default;
  NamedTensorPool(const NamedTensorPool&) = delete;
  NamedTensorPool& operator=(const NamedTensorPool&) = delete;
  ~NamedTensorPool() { release(); }
  void release();
};

class TensorContainer {
 public:
  struct Options {
    NamedTensorPool* pool = nullptr;
    std::size_t meta_ctx_size = std::size_t{64} << 20;
    std::size_t default_ctx_size = std::size_t{64} << 20;
    std::map<ggml_backend_buffer_type*, std::size_t> ctx_sizes;
    // false: model weights (mapped or dedicated buffers); true: a graph's
    // named tensors (dedicated buffers or the pool).
    bool graph_mode = false;
  };

  struct UsedMemory {
    std::size_t meta_bytes = 0;
    std::map<ggml_backend_buffer_type*, std::size_t> per_buffer_type;
  };

  TensorContainer(std::vector<DeviceBufferType> buft_list, Options options);
  ~TensorContainer();
  TensorContainer(const TensorContainer&) = delete;
  TensorContainer& operator=(const TensorContainer&) = delete;

  void set_loader(GGUFLoader* loader) { this->loader = loader; }
  GGUFLoader* get_loader() const { return loader; }

  ggml_bf_tensor new_tensor_1d(const std::string& name, ggml_type type, std::int64_t ne0);
  ggml_bf_tensor new_tensor_2d(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1);
  ggml_bf_tensor new_tensor_3d(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1, std::int64_t ne2);
  ggml_bf_tensor new_tensor_4d(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1, std::int64_t ne2,
                               std::int64_t ne3);
  // Places a declaration template on a buffer type and registers it.
  ggml_bf_tensor m_create_tensor(ggml_tensor* meta, const std::string& name);

  ggml_bf_tensor get(const std::string& name) const;
  bool contains(const std::string& name) const { return tensors.count(name) != 0; }
  void add_tensor(const std::string& name, ggml_tensor* tensor, ggml_backend_buffer_type* buft);
  // Registers a tensor that lives in another container's memory.
  ggml_bf_tensor import_tensor(const std::string& name, ggml_tensor* tensor);

  std::pair<ggml_context*, ggml_backend_buffer_type*> context_for(ggml_backend_buffer_type* buft);
  ggml_context* meta_context();
  void free_meta_context();

  void allocate();
  ggml_backend_buffer_t mmap_buffer(ggml_backend_buffer_type* buft) const;
  std::size_t device_bytes() const;
  UsedMemory used_memory() const;
  // Writes "[memstats]" lines to standard error: the tensor count and total
  // bytes of every per-buffer-type context, then the count largest tensors.
  void log_largest(std::size_t count) const;
  const std::map<std::string, ggml_bf_tensor>& registered() const { return tensors; }

 private:
  ggml_backend_buffer_type* choose_buffer_type() const;
  void allocate_model_context(ggml_backend_buffer_type* buft, ggml_context* context);
  bool can_map(ggml_backend_buffer_type* buft) const;
  void map_tensors(ggml_backend_buffer_type* buft, ggml_context* context, const std::vector<ggml_tensor*>& mapped);
  void allocate_dedicated(ggml_backend_buffer_type* buft, const std::vector<ggml_tensor*>& list);
  void allocate_pooled(ggml_backend_buffer_type* buft, const std::vector<ggml_tensor*>& list);
  void allocate_graph_tensors();

  Options options;
  ggml_context* meta_ctx = nullptr;
  std::vector<DeviceBufferType> buft_list;
  std::vector<ggml_context*> contexts;
  std::map<ggml_backend_buffer_type*, ggml_context*> context_by_buft;
  std::shared_ptr<FileMapping> mapping;
  std::vector<ggml_backend_buffer_t> buffers;
  std::map<std::string, ggml_bf_tensor> tensors;
  GGUFLoader* loader = nullptr;
  std::map<ggml_backend_buffer_type*, ggml_backend_buffer_t> mapped_buffers;
};

}  // namespace ggml_runtime
