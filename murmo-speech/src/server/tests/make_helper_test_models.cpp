// Writes the speech encoders the helper's tests run with: one file that is
// also the CTC timestamp adapter (its tokenizer trained on the spot), and one
// without the adapter. Both hear speech in every frame and project to the
// tiny language models' width.
//
//   make-helper-test-models <folder>

#include "ctc_test_support.h"
#include "pee_encoder.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-helper-test-models <folder>\n");
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const speech_gguf::CtcAdapterOptions adapter = ctc_test::adapter_options();
    speech_gguf::PeeEncoderOptions encoder;
    encoder.proj_dim = 32;
    encoder.speaker_bias = "speech";
    speech_gguf::write_file(folder / "bundle-encoder.gguf", speech_gguf::speech_bundle_contents(encoder, adapter));
    encoder.d_model = adapter.d_model;
    speech_gguf::write_file(folder / "plain-encoder.gguf", speech_gguf::pee_encoder_contents(encoder));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-helper-test-models: %s\n", error.what());
    return 1;
  }
}
