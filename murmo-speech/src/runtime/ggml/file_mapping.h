// Read-only access to one model file: a plain file handle for buffered reads
// and a whole-file memory mapping that tensors can be bound to. The mapping is
// held by shared pointer so that weights placed on it keep it alive after the
// loader that made it is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ggml_runtime {

// A file opened for reading ("rb"). Every failure throws std::runtime_error
// naming the file and the system's reason.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  std::size_t size() const { return size_bytes; }
  int descriptor() const;
  void seek(std::uint64_t offset);
  // Reads exactly byte_count bytes at the current position.
  void read_raw(void* destination, std::size_t byte_count);

 private:
  std::string path;
  std::FILE* handle = nullptr;
  std::size_t size_bytes = 0;
};

// The whole file mapped read-only into memory. Construction throws
// std::runtime_error when the file cannot be mapped; callers then read
// through ReadOnlyFile instead.
class FileMapping {
 public:
  explicit FileMapping(const ReadOnlyFile& file);
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  void* addr() const { return base; }
  std::size_t size() const { return size_bytes; }

 private:
  void* base = nullptr;
  std::size_t size_bytes = 0;
};

// Test seam: while a non-empty reason is set, every new FileMapping throws it
// as if the system had refused the mapping. An empty reason restores mapping.
void set_mapping_failure_for_testing(const std::string& reason);

}  // namespace ggml_runtime
