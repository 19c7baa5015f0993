// GGUFLoader: one GGUF model file for the graph runtime. Reads the metadata
// and tensor table with ggml's GGUF reader, answers metadata questions with
// defaults, and hands out tensor bytes either as pointers into a read-only
// mapping of the whole file or, when the file cannot be mapped, by buffered
// reads into a reusable staging buffer.
#pragma once

#include "runtime/ggml/file_mapping.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct gguf_context;

namespace ggml_runtime {

class GGUFLoader {
 public:
  // Throws std::runtime_error "Failed to load GGML file: <path>" when the
  // GGUF reader refuses the file, or the file layer's error when it cannot
  // be opened. A file that cannot be mapped is read through buffers.
  explicit GGUFLoader(const std::string& path);
  ~GGUFLoader();
  GGUFLoader(const GGUFLoader&) = delete;
  GGUFLoader& operator=(const GGUFLoader&) = delete;

  bool has_mmap() const { return static_cast<bool>(mapped_file); }
  std::shared_ptr<FileMapping> mapping() const { return mapped_file; }
  void* mapped_base() const { return mapped_file ? mapped_file->addr() : nullptr; }

  // Absolute file offset and on-disk ggml type; "Tensor not found: <name>".
  std::uint64_t tensor_offset(const std::string& name) const;
  std::int32_t tensor_info(const std::string& name) const;
  bool has_tensor(const std::string& name) const { return tensors.count(name) != 0; }
  // Number of dimensions (0) and extents (empty) for an unknown name.
  std::int32_t n_dims(const std::string& name) const;
  std::vector<std::int64_t> shape(const std::string& name) const;
  // Every tensor name of the table, in name order.
  std::vector<std::string> tensor_names() const;

  // Pointer to the tensor's bytes inside the mapping. std::logic_error without
  // a mapping; "Tensor data out of range: <name>" when the bytes pass its end.
  const void* mapped_tensor_ptr(const std::string& name, std::size_t byte_count) const;
  // Buffered read into the staging buffer; the pointer stays valid until the
  // next read_tensor or release_file. Reopens the file after release_file.
  const void* read_tensor(const std::string& name, std::size_t byte_count);
  // Closes the file and frees the staging buffer.
  void release_file();
  std::size_t staging_bytes() const { return staging.size(); }

  bool has_key(const std::string& key) const;
  // The value when the key exists, the default when it does not. A key stored
  // with another type throws std::runtime_error naming the key and both types.
  std::uint32_t get_u32(const std::string& key, std::uint32_t fallback) const;
  std::int32_t get_i32(const std::string& key, std::int32_t fallback) const;
  float get_f32(const std::string& key, float fallback) const;
  bool get_bool(const std::string& key, bool fallback) const;
  std::string get_str(const std::string& key, const std::string& fallback) const;
  // The elements when the key is an array of that element type, else empty.
  std::vector<std::string> get_str_array(const std::string& key) const;
  std::vector<std::int32_t> get_i32_array(const std::string& key) const;
  // "general.architecture" equals the name, or "murmo_speech.components" lists it.
  bool has_component(const std::string& name) const;

  // The parsed metadata, for listings of every key (gguf-info).
  const gguf_context* metadata() const { return meta; }
  const std::string& file_path() const { return path; }

 private:
  struct TensorEntry {
    std::int32_t type;
    std::uint64_t offset;
  };

  std::int64_t find_typed_key(const std::string& key, int wanted_type) const;
  void read_tensor_table();

  std::string path;
  gguf_context* meta = nullptr;
  std::unique_ptr<ReadOnlyFile> file;
  std::shared_ptr<FileMapping> mapped_file;
  std::map<std::string, TensorEntry> tensors;
  std::map<std::string, std::int32_t> dims;
  std::map<std::string, std::vector<std::int64_t>> shapes;
  std::vector<std::uint8_t> staging;
};

}  // namespace ggml_runtime
