// Helpers of the speaker-expert encoder tests: encoder files generated with
// the speech_gguf writer, a CPU backend manager, and the device seam in
// which the CPU backend plays the GPU.
#pragma once

#include "pee_encoder.h"
#include "speechlm/pee_model.h"
#include "test_support.h"

#include <filesystem>
#include <memory>
#include <string>

namespace pee_test {

std::filesystem::path write_encoder(const speech_test::ScratchFolder& folder, const std::string& name,
                                    const speech_gguf::PeeEncoderOptions& options);
std::filesystem::path write_encoder(const speech_test::ScratchFolder& folder, const std::string& name,
                                    const speech_gguf::FileContents& contents);

// Replaces the value of a key (added when absent) or drops it (no value).
void set_key(speech_gguf::FileContents& contents, const std::string& text);
void drop_key(speech_gguf::FileContents& contents, const std::string& name);
void drop_tensor(speech_gguf::FileContents& contents, const std::string& name);

ggml_runtime::BackendManager& cpu_manager();
// The CPU backend as the device, its buffer type as pinned host memory.
murmo_speech::speechlm::PeeDeviceSeam cpu_seam();

}  // namespace pee_test
