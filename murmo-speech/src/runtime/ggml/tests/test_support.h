// Helpers shared by the graph runtime tests: a scratch folder per test, a
// capture of the ggml log, and GGUF files written with the speech_gguf writer.
#pragma once

#include "runtime/ggml/session.h"
#include "speech_gguf_writer.h"

#include <ggml.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace speech_test {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path file(const std::string& name) const { return root / name; }

 private:
  std::filesystem::path root;
};

// Routes the ggml log into memory while alive (after the runtime callback has
// been installed, so a manager built meanwhile does not replace the capture).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::pair<ggml_log_level, std::string>> lines() const;
  bool contains(const std::string& text) const;

 private:
  static void receive(ggml_log_level level, const char* text, void* user_data);

  ggml_log_callback previous_callback = nullptr;
  void* previous_user_data = nullptr;
  mutable std::mutex mutex;
  std::vector<std::pair<ggml_log_level, std::string>> received;
};

// Writes a GGUF file into the folder and returns its path.
std::filesystem::path write_gguf(const ScratchFolder& folder, const std::string& name, const speech_gguf::FileContents& contents);

// Convenience builders.
speech_gguf::KeyEntry key(const std::string& text);
speech_gguf::TensorEntry f32_tensor(const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& values);
speech_gguf::TensorEntry seeded_tensor(const std::string& name, ggml_type type, std::vector<std::int64_t> shape);

// A host input copied in before each run.
ggml_runtime::Session::Input uploaded(const std::string& name, const void* data, std::vector<std::int64_t> shape,
                                      ggml_type type = GGML_TYPE_F32);

// The first output of a run as floats (at most 65536 of them), with its
// extents.
struct FirstOutput {
  std::vector<float> values;
  std::int64_t ne[4] = {0, 0, 0, 0};
};
FirstOutput run_first_output(ggml_runtime::Session& session, const std::vector<ggml_runtime::Session::Input>& inputs,
                             ggml_runtime::SessionState* state = nullptr);

// A tensor's values in the file as floats (F32, F16 or BF16 on disk).
std::vector<float> file_values(const std::filesystem::path& path, const std::string& name);

// A float rounded through a ggml storage type (F16 or BF16; F32 unchanged).
float rounded(ggml_type type, float value);

// Smooth deterministic input values: count of them, scaled.
std::vector<float> wave(std::size_t count, float scale = 1.0f, float phase = 0.0f);

// Largest |actual - expected| relative to 1 + |expected|, and its index.
struct Deviation {
  double worst = 0.0;
  std::size_t index = 0;
};
Deviation deviation(const std::vector<float>& actual, const std::vector<double>& expected);

// The message of the exception f throws, or "" when it throws none.
template <typename Exception, typename F>
std::string thrown_message(F&& f) {
  try {
    f();
  } catch (const Exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace speech_test
