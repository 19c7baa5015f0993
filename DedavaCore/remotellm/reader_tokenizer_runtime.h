// What the exact prompt-token counter runs on: Node.js and the two pinned
// tokenizer modules that the set-up unpacks into this computer's cache, and
// the construction of the counter the remote backend uses.
#pragma once

#include "remotellm/reader_token_counter.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace dedava {

struct ReaderTokenizerRuntime {
  std::filesystem::path node;
  std::filesystem::path moduleDirectory;

  // Where the set-up unpacks the modules: its cache folder
  // (Locations::setUpCache), "reader-tokenizer/node_modules".
  static std::filesystem::path standardModuleDirectory();
  // Node.js on PATH (or the given program) and the module folder holding
  // both modules; otherwise the sentence saying what is missing.
  static std::variant<ReaderTokenizerRuntime, std::string> find(
      const std::optional<std::filesystem::path>& node = std::nullopt,
      const std::optional<std::filesystem::path>& moduleDirectory = std::nullopt);
};

// The counter the remote backend counts with, and the start-up problem to
// show when there is none.
struct ReaderTokenCounterChoice {
  std::shared_ptr<ReaderTokenCounting> counter;
  std::optional<std::string> problem;
};

struct ReaderTokenCounterSources {
  // A counter injected into the launch configuration wins.
  std::shared_ptr<ReaderTokenCounting> override;
  // DEDAVA_READER_TOKENIZER_ROOT when given: the pack's install folder.
  std::optional<std::filesystem::path> readerTokenizerRoot;
  // The runtime found on this computer, or why there is none.
  std::variant<ReaderTokenizerRuntime, std::string> runtime;
  LLMPackBootstrap::PinnedPack pack = LLMPackBootstrap::PinnedPack::productionTokenizer();
  std::filesystem::path logFile = NodeReaderTokenCounter::standardLogFile();
};

ReaderTokenCounterChoice makeReaderTokenCounter(const ReaderTokenCounterSources& sources);

}  // namespace dedava
