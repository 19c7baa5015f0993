// What each program must still do with arguments it takes: a few cheap runs
// each, in a folder of their own (the programs' own tests hold the rest,
// media work among them). The command-line table runs them to see that its
// refusals left the good runs working; the traced check of writes runs them
// to see what each program writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dedava::testing {

struct GoodNeighbour {
  std::string program;
  std::vector<std::string> arguments;
  std::string printed;               // a piece of standard output
  std::vector<std::string> outputs;  // what it writes, below the folder
};

// The runs, their inputs written into `folder` (which is there), their
// outputs made below it: desktop/, pack/, speech.gguf and tiny.gguf.
inline std::vector<GoodNeighbour> goodNeighbours(const std::filesystem::path& folder, const std::string& vocabFolder,
                                                 const std::string& reframeFixtures) {
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
    return (folder / name).string();
  };
  std::filesystem::create_directories(folder / "empty");
  const std::string reference = write("reference.rttm", "SPEAKER talk 1 0 10 <NA> <NA> A <NA> <NA>\n");
  const std::string hypothesis = write("hypothesis.rttm", "SPEAKER talk 1 0 4 <NA> <NA> B <NA> <NA>\n");
  const std::string vocab = vocabFolder + "/ggml-vocab-qwen2.gguf";
  const std::string model = (folder / "speech.gguf").string();
  const std::string empty = (folder / "empty").string();
  return {
      {"der-score", {"--collar", "0", reference, hypothesis}, "DER 60.00%"},
      {"der-score", {"--skip-overlap", reference, hypothesis}, "\"referenceSpeech\": 10.0"},
      {"reframe-plan", {reframeFixtures + "/fill_subject.json", "--size", "2x2"}, "\"outputSize\""},
      {"make-speech-gguf", {"--out", model, "--tensor", "w:f32:4", "--seed", "0"}, "", {"speech.gguf"}},
      {"gguf-info", {model}, "tensor w type=f32 shape=[4]"},
      {"expand-media", {empty}, "\"urls\": []"},
      {"library-scan", {empty}, "\"entries\": []"},
      {"llm-reasoning-audit", {empty, "--tail", "0"}, ""},
      {"app-model-probe", {"settings", "--dedava-use-mocks", "--dedava-llm-seed", "7"}, "llmSeed=7\n"},
      {"zareve-veduri", {"--version"}, "zareve-veduri"},
      {"zareve-veduri", {"governor-probe"}, "level: "},
      {"zareve-desktop-files", {(folder / "desktop").string()}, "", {"desktop"}},
      {"make-tokenizer-pack", {"--vocab", vocab, "--out", (folder / "pack").string()}, "tokenizer.json\t", {"pack"}},
      {"make-tiny-gguf", {"--vocab", vocab, "--out", (folder / "tiny.gguf").string(), "--layers", "1"}, "1 layers", {"tiny.gguf"}},
  };
}

}  // namespace dedava::testing
