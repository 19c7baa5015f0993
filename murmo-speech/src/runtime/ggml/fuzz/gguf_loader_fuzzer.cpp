// libFuzzer target for the GGUF loader: any bytes must give a loader or an
// exception, and every getter and tensor read on a loader must return or
// throw, never crash, hang or run into undefined behaviour.
#include "runtime/ggml/loader.h"
#include "runtime/ggml/logging.h"

#include <ggml.h>
#include <gguf.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

constexpr std::size_t kLargestRead = std::size_t{1} << 20;

// The bytes the declared type and shape take, capped for the fuzzer's sake.
std::size_t declared_bytes(const ggml_runtime::GGUFLoader& loader, const std::string& name) {
  const auto type = static_cast<ggml_type>(loader.tensor_info(name));
  const std::vector<std::int64_t> shape = loader.shape(name);
  if (shape.empty() || ggml_blck_size(type) == 0) return 0;
  std::size_t bytes = ggml_row_size(type, shape[0]);
  for (std::size_t axis = 1; axis < shape.size(); ++axis) {
    if (shape[axis] <= 0 || bytes > kLargestRead) break;
    bytes *= static_cast<std::size_t>(shape[axis]);
  }
  return std::min(bytes, kLargestRead);
}

void exercise(ggml_runtime::GGUFLoader& loader) {
  const gguf_context* meta = loader.metadata();
  for (std::int64_t id = 0; id < gguf_get_n_kv(meta); ++id) {
    const std::string key = gguf_get_key(meta, id);
    // Every typed getter on every key: the wrong ones must throw, not abort.
    try { (void)loader.get_u32(key, 0); } catch (const std::runtime_error&) {}
    try { (void)loader.get_i32(key, 0); } catch (const std::runtime_error&) {}
    try { (void)loader.get_f32(key, 0.0f); } catch (const std::runtime_error&) {}
    try { (void)loader.get_bool(key, false); } catch (const std::runtime_error&) {}
    try { (void)loader.get_str(key, ""); } catch (const std::runtime_error&) {}
    (void)loader.get_str_array(key);
    (void)loader.get_i32_array(key);
  }
  try { (void)loader.has_component("ctc_timestamp"); } catch (const std::runtime_error&) {}
  for (const std::string& name : loader.tensor_names()) {
    const std::size_t bytes = declared_bytes(loader, name);
    try { (void)loader.read_tensor(name, bytes); } catch (const std::runtime_error&) {}
    if (loader.has_mmap()) {
      try {
        const auto* mapped = static_cast<const std::uint8_t*>(loader.mapped_tensor_ptr(name, bytes));
        volatile std::uint8_t sink = bytes != 0 ? mapped[bytes - 1] : 0;
        (void)sink;
      } catch (const std::runtime_error&) {
      }
    }
  }
  loader.release_file();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Only errors reach standard error; the reader's complaints are expected.
  ggml_runtime::install_log_callback_once();
  ggml_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("gguf-loader-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const auto got = ::write(fd, data + written, size - written);
    if (got <= 0) break;
    written += static_cast<std::size_t>(got);
  }
  try {
    ggml_runtime::GGUFLoader loader("/proc/self/fd/" + std::to_string(fd));
    exercise(loader);
  } catch (const std::runtime_error&) {
  }
  ::close(fd);
  return 0;
}
