/*
 * Opens a model file and measures it once, then serves it either through buffered reads at a
 * chosen position or as one read-only mapping of its full length. A FileMapping needs the open
 * ReadOnlyFile only while it is being constructed: it copies the size and maps the descriptor, and
 * under POSIX the mapping survives the closing of that descriptor. Constructors, seeks and reads
 * report failure by throwing, while the unmapping destructor can only log.
 */
#include "runtime/ggml/file_mapping.h"

#include "runtime/ggml/llama_log_shim.h"

#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace ggml_runtime {

namespace {

std::mutex& seam_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Touched only with seam_mutex held. Empty means that mappings are attempted normally.
std::string& mapping_failure_reason() {
  static std::string reason;
  return reason;
}

std::string system_reason() { return std::strerror(errno); }

}  // namespace

void set_mapping_failure_for_testing(const std::string& reason) {
  std::lock_guard<std::mutex> lock(seam_mutex());
  mapping_failure_reason() = reason;
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) : path(path) {
  handle = std::fopen(path.c_str(), "rb");
  if (handle == nullptr) throw std::runtime_error("failed to open " + path + ": " + system_reason());
  if (std::fseek(handle, 0, SEEK_END) != 0) {
    // The reason is taken before fclose, which may overwrite errno.
    const std::string reason = system_reason();
    std::fclose(handle);
    throw std::runtime_error("failed to seek in " + path + ": " + reason);
  }
  const long end = std::ftell(handle);
  if (end < 0) {
    const std::string reason = system_reason();
    std::fclose(handle);
    throw std::runtime_error("failed to measure " + path + ": " + reason);
  }
  size_bytes = static_cast<std::size_t>(end);
  std::rewind(handle);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle != nullptr) std::fclose(handle);
}

int ReadOnlyFile::descriptor() const { return fileno(handle); }

void ReadOnlyFile::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(handle, static_cast<long>(offset), SEEK_SET) != 0) {
    throw std::runtime_error("failed to seek to byte " + std::to_string(offset) + " of " + path + ": " + system_reason());
  }
}

void ReadOnlyFile::read_raw(void* destination, std::size_t byte_count) {
  if (byte_count == 0) return;
  // A short read at end of file need not set errno, so clearing it keeps an older error out of the
  // message.
  errno = 0;
  const std::size_t got = std::fread(destination, 1, byte_count, handle);
  if (got != byte_count) {
    const std::string reason = std::ferror(handle) != 0 ? system_reason() : std::string("unexpectedly reached end of file");
    throw std::runtime_error("failed to read " + std::to_string(byte_count) + " bytes from " + path + ": " + reason);
  }
}

FileMapping::FileMapping(const ReadOnlyFile& file) : size_bytes(file.size()) {
  {
    std::lock_guard<std::mutex> lock(seam_mutex());
    if (!mapping_failure_reason().empty()) throw std::runtime_error(mapping_failure_reason());
  }
  // mmap refuses a zero length, so an empty file gets a message of its own.
  if (size_bytes == 0) throw std::runtime_error("cannot map an empty file");
  void* mapped = ::mmap(nullptr, size_bytes, PROT_READ, MAP_SHARED, file.descriptor(), 0);
  if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed: " + system_reason());
  // No prefetch: pages come in as the weights are first touched.
  base = mapped;
}

FileMapping::~FileMapping() {
  if (base != nullptr && ::munmap(base, size_bytes) != 0) {
    shim_log(GGML_LOG_LEVEL_WARN, "warning: munmap failed: %s\n", system_reason().c_str());
  }
}

}  // namespace ggml_runtime
