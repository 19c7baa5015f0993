// speech-fuzz-seeds <corpus folder>: writes the starting corpus of the speech
// library's fuzz targets into <corpus folder>/<target>/, made by the writers
// the speech tests use (the speech_gguf writer for GGUF files, the helper
// tests' WAV and request builders), so no binary input is kept in the
// repository. Existing seeds are replaced whole (written aside, then
// renamed), so a fuzzer reading its corpus meanwhile never sees half a seed.
#include "server/tests/helper_test_audio.h"
#include "speech_gguf_writer.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace murmo_speech::server::test;

namespace {

fs::path corpus;

// Puts the file written at `written` in place as the target's seed.
void place(const std::string& target, const std::string& name, const fs::path& written) {
  const fs::path folder = corpus / target;
  fs::create_directories(folder);
  fs::rename(written, folder / ("seed-" + name));
}

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path aside = corpus / (".writing-" + target + "-" + name);
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("could not write " + aside.string());
  }
  place(target, name, aside);
}

void gguf_seed(const std::string& name, const speech_gguf::FileContents& contents) {
  const fs::path aside = corpus / (".writing-speech_gguf_loader-" + name);
  speech_gguf::write_file(aside, contents);
  place("speech_gguf_loader", name, aside);
}

// Small GGUF files like those of the loader's tests: keys of every kind the
// getters read, a component list, and tensors of float, half, quantized and
// integer types.
void gguf_files() {
  using speech_gguf::parse_key;
  speech_gguf::FileContents metadata;
  metadata.keys = {parse_key("general.architecture=str:ctc_timestamp"), parse_key("m.u32=u32:4000000000"),
                   parse_key("m.i32=i32:-17"), parse_key("m.f32=f32:0.25"), parse_key("m.bool=bool:true"),
                   parse_key("m.str=str:hello speech"), parse_key("m.u8=u8:200"),
                   parse_key("m.strs=arr[str]:alpha,beta,gamma"), parse_key("m.i32s=arr[i32]:3,-1,7"),
                   parse_key("m.u32s=arr[u32]:3,1"), parse_key("m.empty=arr[i32]:")};
  metadata.tensors = {speech_gguf::seeded_tensor("enc.weight", {8, 4}, GGML_TYPE_F16),
                      speech_gguf::seeded_tensor("enc.bias", {4}),
                      speech_gguf::seeded_tensor("enc.table", {2, 3, 5}, GGML_TYPE_I32)};
  gguf_seed("metadata", metadata);

  speech_gguf::FileContents components;
  components.keys = {parse_key("general.architecture=str:pee_encoder"),
                     parse_key("murmo_speech.components=arr[str]:pee_encoder,ctc_timestamp"),
                     parse_key("general.alignment=u32:64")};
  components.tensors = {speech_gguf::seeded_tensor("proj.weight", {32, 2}, GGML_TYPE_Q8_0),
                        speech_gguf::seeded_tensor("proj.bias", {2}, GGML_TYPE_BF16)};
  components.seed = 7;
  gguf_seed("components", components);

  gguf_seed("empty", speech_gguf::FileContents{});
}

void request_bodies() {
  seed("speech_helper_request", "float-wav", body_with(wav_of({0.5f, -0.25f, 0.0f, 1.0f})).dump());
  std::string pcm;
  put16(pcm, 16384);
  put16(pcm, static_cast<std::uint16_t>(-32768));
  Json no_text = body_with(wav(1, 1, 8000, 16, pcm), nullptr);
  no_text.erase("word_timestamps");
  no_text["messages"].insert(no_text["messages"].begin(), {{"role", "system"}, {"content", "You transcribe."}});
  seed("speech_helper_request", "pcm16-with-system-turn", no_text.dump());
  seed("speech_helper_request", "empty-audio", body_with(wav_of({})).dump(2));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: speech-fuzz-seeds <corpus folder>\n", stderr);
    return 2;
  }
  corpus = argv[1];
  try {
    fs::create_directories(corpus);
    gguf_files();
    request_bodies();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "speech-fuzz-seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
