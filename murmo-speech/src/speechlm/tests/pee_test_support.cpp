// Helpers of the speaker-expert encoder tests.

#include "pee_test_support.h"

#include <ggml-cpu.h>

#include <algorithm>

namespace pee_test {

// Encoder files exist first as FileContents and are then written, so a test can change keys or
// drop tensors in between; the overload with options goes straight through. The backend manager is
// one for the whole process, and the device seam takes its backend from it.
std::filesystem::path write_encoder(const speech_test::ScratchFolder& folder, const std::string& name,
                                    const speech_gguf::PeeEncoderOptions& options) {
  return write_encoder(folder, name, speech_gguf::pee_encoder_contents(options));
}

std::filesystem::path write_encoder(const speech_test::ScratchFolder& folder, const std::string& name,
                                    const speech_gguf::FileContents& contents) {
  return speech_test::write_gguf(folder, name, contents);
}

void set_key(speech_gguf::FileContents& contents, const std::string& text) {
  // Parsing comes first, so text that fails to parse by throwing leaves the contents unchanged.
  // The new entry goes to the end of the list.
  const speech_gguf::KeyEntry entry = speech_gguf::parse_key(text);
  drop_key(contents, entry.name);
  contents.keys.push_back(entry);
}

void drop_key(speech_gguf::FileContents& contents, const std::string& name) {
  std::erase_if(contents.keys, [&](const speech_gguf::KeyEntry& key) { return key.name == name; });
}

void drop_tensor(speech_gguf::FileContents& contents, const std::string& name) {
  std::erase_if(contents.tensors, [&](const speech_gguf::TensorEntry& tensor) { return tensor.name == name; });
}

ggml_runtime::BackendManager& cpu_manager() {
  // Never deleted, so it is still there while other static objects are destroyed at exit.
  static ggml_runtime::BackendManager* manager = new ggml_runtime::BackendManager(ggml_runtime::BackendConfig{});
  return *manager;
}

murmo_speech::speechlm::PeeDeviceSeam cpu_seam() {
  murmo_speech::speechlm::PeeDeviceSeam seam;
  seam.device = cpu_manager().backends().back();
  seam.host_buffer_type = ggml_backend_cpu_buffer_type();
  return seam;
}

}  // namespace pee_test
