#include "test_support.h"

#include "runtime/ggml/logging.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

namespace speech_test {

ScratchFolder::ScratchFolder() {
  static std::atomic<int> counter{0};
  root = std::filesystem::temp_directory_path() /
         ("speech-runtime-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

LogCapture::LogCapture() {
  ggml_runtime::install_log_callback_once();
  ggml_log_get(&previous_callback, &previous_user_data);
  ggml_log_set(&LogCapture::receive, this);
}

LogCapture::~LogCapture() { ggml_log_set(previous_callback, previous_user_data); }

void LogCapture::receive(ggml_log_level level, const char* text, void* user_data) {
  auto* capture = static_cast<LogCapture*>(user_data);
  std::lock_guard<std::mutex> lock(capture->mutex);
  capture->received.emplace_back(level, text != nullptr ? text : "");
}

std::vector<std::pair<ggml_log_level, std::string>> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex);
  return received;
}

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [level, line] : received) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::filesystem::path write_gguf(const ScratchFolder& folder, const std::string& name, const speech_gguf::FileContents& contents) {
  const std::filesystem::path path = folder.file(name);
  speech_gguf::write_file(path, contents);
  return path;
}

speech_gguf::KeyEntry key(const std::string& text) { return speech_gguf::parse_key(text); }

speech_gguf::TensorEntry f32_tensor(const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& values) {
  speech_gguf::TensorEntry tensor;
  tensor.name = name;
  tensor.type = GGML_TYPE_F32;
  tensor.shape = std::move(shape);
  tensor.bytes = speech_gguf::f32_bytes(values);
  return tensor;
}

speech_gguf::TensorEntry seeded_tensor(const std::string& name, ggml_type type, std::vector<std::int64_t> shape) {
  speech_gguf::TensorEntry tensor;
  tensor.name = name;
  tensor.type = type;
  tensor.shape = std::move(shape);
  return tensor;
}

}  // namespace speech_test
