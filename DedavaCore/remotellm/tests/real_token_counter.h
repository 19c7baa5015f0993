// The real exact counter for tests: Node.js with the pinned tokenizer modules
// on a pack made at test time from llama.cpp's qwen2 vocabulary. A missing
// piece fails the test and names what to install.
#pragma once

#include "foundation/process.h"
#include "remotellm/reader_token_counter.h"
#include "remotellm/reader_tokenizer_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace dedava::testing {

namespace fs = std::filesystem;

inline std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Makes a pack from the qwen2 vocab (with the given template, or the vocab's
// own) and returns it pinned as make-tokenizer-pack printed it.
inline LLMPackBootstrap::PinnedPack makePack(const fs::path& folder, const std::optional<std::string>& chatTemplate) {
  const std::string tool = environmentValue("ZAREVE_MAKE_TOKENIZER_PACK");
  const std::string vocab = environmentValue("ZAREVE_LLAMA_VOCAB_DIR") + "/ggml-vocab-qwen2.gguf";
  EXPECT_TRUE(fs::is_regular_file(tool)) << "make-tokenizer-pack is not built (ZAREVE_MAKE_TOKENIZER_PACK)";
  EXPECT_TRUE(fs::is_regular_file(vocab)) << "no qwen2 vocab at " << vocab << "; run scripts/setup.sh";
  ProcessSpec spec{.executable = tool, .arguments = {"--vocab", vocab, "--out", (folder / "pack").string()}};
  if (chatTemplate) {
    std::ofstream(folder / "template.jinja", std::ios::binary) << *chatTemplate;
    spec.arguments.insert(spec.arguments.end(), {"--template", (folder / "template.jinja").string()});
  }
  const ProcessResult result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  LLMPackBootstrap::PinnedPack pack{.displayName = "qwen2 test tokenizer", .repo = "test/qwen2",
                                    .revision = std::string(40, '1'), .directoryName = "pack", .files = {}};
  std::istringstream pins(result.standardOutput);
  for (std::string name, bytes, sha256; pins >> name >> bytes >> sha256;) {
    pack.files.push_back({.displayName = name, .repo = pack.repo, .revision = pack.revision, .filename = name,
                          .expectedBytes = std::stoll(bytes), .sha256 = sha256});
  }
  EXPECT_EQ(pack.files.size(), 3u) << result.standardOutput;
  return pack;
}

inline std::unique_ptr<NodeReaderTokenCounter> realCounter(const fs::path& folder, const LLMPackBootstrap::PinnedPack& pack) {
  const std::string modules = environmentValue("ZAREVE_READER_TOKENIZER_MODULES");
  auto runtime = ReaderTokenizerRuntime::find(std::nullopt, fs::path(modules));
  if (const auto* missing = std::get_if<std::string>(&runtime)) {
    ADD_FAILURE() << *missing << " (install Debian's nodejs and run scripts/setup.sh --tokenizer-modules)";
    return nullptr;
  }
  const auto& found = std::get<ReaderTokenizerRuntime>(runtime);
  return std::make_unique<NodeReaderTokenCounter>(NodeReaderTokenCounter::Settings{
      .node = found.node, .tokenizerDirectory = folder / "pack", .moduleDirectory = found.moduleDirectory,
      .pack = pack, .logFile = folder / "dedava-reader-tokenizer.log"});
}

}  // namespace dedava::testing
