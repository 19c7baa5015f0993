/*
 * Prepares inputs for the graph runtime tests and turns their results into plain floats that can
 * be compared. Tensor and key entries are collected into file contents, written into a scratch
 * folder by write_gguf and read back through the loader by file_values. For runs, uploaded
 * describes a host input and run_first_output passes it to a session and trims the result. wave,
 * rounded and deviation supply input values, the loss expected from a storage type and the error
 * measure. The log capture shares its list of lines between the logging callback and the readers
 * under one mutex.
 */
#include "test_support.h"

#include "runtime/ggml/loader.h"
#include "runtime/ggml/logging.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace speech_test {

ScratchFolder::ScratchFolder() {
  // The process id separates test programs running at the same time, and the counter separates
  // folders within one process: with id 4711 the names end in 4711-0, 4711-1 and so on.
  static std::atomic<int> counter{0};
  root = std::filesystem::temp_directory_path() /
         ("speech-runtime-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  // Process ids get reused, so a run that ended without its destructors may have left a folder of
  // this name.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
}

ScratchFolder::~ScratchFolder() {
  // The overload with an error code does not throw; an exception leaving a destructor would end
  // the test program.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

LogCapture::LogCapture() {
  ggml_runtime::install_log_callback_once();
  // The destructor puts back what is saved here, so nested captures must end in the reverse order
  // of their creation.
  ggml_log_get(&previous_callback, &previous_user_data);
  ggml_log_set(&LogCapture::receive, this);
}

LogCapture::~LogCapture() { ggml_log_set(previous_callback, previous_user_data); }

// ggml takes a plain function pointer, so the object arrives through user_data. Each call adds one
// entry: a message logged in several pieces fills several entries, and contains() does not match
// text that spans two of them.
void LogCapture::receive(ggml_log_level level, const char* text, void* user_data) {
  auto* capture = static_cast<LogCapture*>(user_data);
  std::lock_guard<std::mutex> lock(capture->mutex);
  capture->received.emplace_back(level, text != nullptr ? text : "");
}

// Returns a copy made under the lock, so the caller can walk it while logging goes on.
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

// The caller passes as many values as the extents multiply to: {16, 4} needs 64.
speech_gguf::TensorEntry f32_tensor(const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& values) {
  speech_gguf::TensorEntry tensor;
  tensor.name = name;
  tensor.type = GGML_TYPE_F32;
  tensor.shape = std::move(shape);
  tensor.bytes = speech_gguf::f32_bytes(values);
  return tensor;
}

// Leaves bytes empty, unlike f32_tensor, so the content is up to the writer.
speech_gguf::TensorEntry seeded_tensor(const std::string& name, ggml_type type, std::vector<std::int64_t> shape) {
  speech_gguf::TensorEntry tensor;
  tensor.name = name;
  tensor.type = type;
  tensor.shape = std::move(shape);
  return tensor;
}

// Only the pointer is stored, so the caller's data must stay alive until the run is over.
ggml_runtime::Session::Input uploaded(const std::string& name, const void* data, std::vector<std::int64_t> shape, ggml_type type) {
  ggml_runtime::Session::Input input;
  input.name = name;
  input.dtype = type;
  input.data = data;
  input.shape = std::move(shape);
  input.upload = true;
  return input;
}

FirstOutput run_first_output(ggml_runtime::Session& session, const std::vector<ggml_runtime::Session::Input>& inputs,
                             ggml_runtime::SessionState* state) {
  FirstOutput result;
  // Sized before the run because the session gets a raw pointer into this vector; 65536 floats
  // make a capacity of 262144 bytes.
  result.values.resize(1 << 16);
  std::vector<ggml_runtime::Session::Output> outputs(1);
  outputs[0].index = 0;
  outputs[0].host = result.values.data();
  outputs[0].capacity = result.values.size() * sizeof(float);
  session.run(inputs, outputs, state);
  std::int64_t count = 1;
  // Copies each extent into the result while multiplying: extents 16, 4, 1, 1 give 64, and the
  // vector is cut to that length.
  for (int axis = 0; axis < 4; ++axis) count *= (result.ne[axis] = outputs[0].ne[axis]);
  result.values.resize(static_cast<std::size_t>(count));
  return result;
}

std::vector<float> file_values(const std::filesystem::path& path, const std::string& name) {
  ggml_runtime::GGUFLoader loader(path.string());
  const auto type = static_cast<ggml_type>(loader.tensor_info(name));
  std::int64_t count = 1;
  for (std::int64_t extent : loader.shape(name)) count *= extent;
  std::vector<float> values(static_cast<std::size_t>(count));
  // ggml_type_size is the size of a block, which equals one value for the three types accepted
  // below: 64 F16 values take 128 bytes.
  const std::size_t bytes = static_cast<std::size_t>(count) * ggml_type_size(type);
  const void* data = loader.read_tensor(name, bytes);
  switch (type) {
    case GGML_TYPE_F32: std::memcpy(values.data(), data, bytes); break;
    case GGML_TYPE_F16: ggml_fp16_to_fp32_row(static_cast<const ggml_fp16_t*>(data), values.data(), count); break;
    case GGML_TYPE_BF16: ggml_bf16_to_fp32_row(static_cast<const ggml_bf16_t*>(data), values.data(), count); break;
    default: throw std::runtime_error("file_values: unsupported type of " + name);
  }
  return values;
}

// Gives the value a test should expect after storage: 0.1 comes back from F16 as about 0.099976.
float rounded(ggml_type type, float value) {
  if (type == GGML_TYPE_F16) return ggml_fp16_to_fp32(ggml_fp32_to_fp16(value));
  if (type == GGML_TYPE_BF16) return ggml_bf16_to_fp32(ggml_fp32_to_bf16(value));
  return value;
}

std::vector<float> wave(std::size_t count, float scale, float phase) {
  std::vector<float> values(count);
  for (std::size_t index = 0; index < count; ++index) {
    // The slow cosine varies the amplitude between 0.75 and 1.25 times scale, so no value exceeds
    // 1.25 times scale in size.
    values[index] = scale * std::sin(0.37f * static_cast<float>(index) + phase) * (1.0f + 0.25f * std::cos(0.11f * static_cast<float>(index)));
  }
  return values;
}

Deviation deviation(const std::vector<float>& actual, const std::vector<double>& expected) {
  Deviation result;
  if (actual.size() != expected.size()) {
    // A wrong length counts as an infinite error, so it fails whatever tolerance the test uses.
    result.worst = INFINITY;
    return result;
  }
  for (std::size_t index = 0; index < actual.size(); ++index) {
    // The added 1 keeps the division defined at an expected 0: 2.1 against 2.0 gives 0.1 / 3,
    // about 0.033.
    double relative = std::fabs(actual[index] - expected[index]) / (1.0 + std::fabs(expected[index]));
    // A NaN compares false with everything and would slip past the test below, so it is made the
    // worst error.
    if (std::isnan(relative)) relative = INFINITY;
    if (relative > result.worst) {
      result.worst = relative;
      result.index = index;
    }
  }
  return result;
}

}  // namespace speech_test
