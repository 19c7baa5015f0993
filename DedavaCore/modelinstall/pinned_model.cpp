/*
 * Builds the fixed packs as plain data and derives smaller packs from them; nothing here touches
 * the disk or the network. production() turns the file table into a PinnedPack, and
 * productionTokenizer() narrows that same pack with subset(), so both carry one revision and the
 * same sizes and digests. packFile() builds the entries for both routes, which keeps a file's
 * repository, revision and name prefix in step with the pack it is put into.
 */
#include "modelinstall/pinned_model.h"

#include <stdexcept>
#include <utility>

namespace dedava {

namespace {

// The pins of the released pack: its commit and the digest of every file come
// with the release. Until they are pinned here no download can match them, so
// nothing is installed from this pack.
constexpr const char* kProductionRevision = "0000000000000000000000000000000000000000";
constexpr const char* kUnpinnedSHA256 = "0000000000000000000000000000000000000000000000000000000000000000";

struct PackFile {
  const char* name;
  std::int64_t bytes;
};

constexpr PackFile kProductionFiles[] = {
    {"README.md", 5366},
    {"chat_template.jinja", 8952},
    {"config.json", 4922},
    {"generation_config.json", 202},
    {"model-00001-of-00003.safetensors", 5328325648},
    {"model-00002-of-00003.safetensors", 5354185130},
    {"model-00003-of-00003.safetensors", 4450532735},
    {"model.safetensors.index.json", 206923},
    {"mtp.safetensors", 238934249},
    {"raver_runtime.json", 6321},
    {"preprocessor_config.json", 390},
    {"processor_config.json", 367},
    {"tokenizer.json", 19989325},
    {"tokenizer_config.json", 1161},
    {"video_preprocessor_config.json", 385},
};

LLMModelBootstrap::PinnedModel packFile(const LLMPackBootstrap::PinnedPack& pack, std::string filename,
                                        std::int64_t bytes, std::string sha256) {
  // The members are initialised from left to right, so the display name has copied `filename`
  // before the fourth member moves it away.
  return {pack.displayName + ": " + filename, pack.repo, pack.revision, std::move(filename), bytes, std::move(sha256)};
}

}  // namespace

// A pack without files gives 0.
std::int64_t LLMPackBootstrap::PinnedPack::expectedBytes() const {
  std::int64_t total = 0;
  for (const auto& file : files) total += file.expectedBytes;
  return total;
}

LLMPackBootstrap::PinnedPack LLMPackBootstrap::PinnedPack::subset(const std::vector<std::string>& filenames,
                                                                  const std::string& displayName,
                                                                  const std::string& directoryName) const {
  PinnedPack narrowed{displayName, repo, revision, directoryName, {}};
  // The result follows the order of `filenames`: a name asked for twice is added twice, and an
  // empty list gives a pack with no files.
  for (const auto& name : filenames) {
    const LLMModelBootstrap::PinnedModel* found = nullptr;
    for (const auto& file : files) {
      if (file.filename == name) {
        found = &file;
        break;
      }
    }
    if (found == nullptr) {
      // `this->` is needed because the parameter `displayName` hides the member; the message names
      // the pack that was searched, not the new one.
      throw std::invalid_argument("The pack " + this->displayName + " has no file named " + name + ".");
    }
    // Passing `narrowed` gives the entry its new prefix, as in "Qwen3.8 27B tokenizer:
    // tokenizer.json".
    narrowed.files.push_back(packFile(narrowed, found->filename, found->expectedBytes, found->sha256));
  }
  return narrowed;
}

const LLMPackBootstrap::PinnedPack& LLMPackBootstrap::PinnedPack::production() {
  // The language runs this initialiser once even when several threads make the first call
  // together, and the returned reference stays valid until static objects are destroyed.
  static const PinnedPack pack = [] {
    PinnedPack built{"Qwen3.8 27B (RAVER Bare Speed, 4-bit MLX)",
                     "dedava/Qwen3.8-27B-RAVER-Bare-Speed",
                     kProductionRevision,
                     "Qwen3.8-27B-RAVER-Bare-Speed",
                     {}};
    for (const auto& file : kProductionFiles) {
      built.files.push_back(packFile(built, file.name, file.bytes, kUnpinnedSHA256));
    }
    return built;
  }();
  return pack;
}

const LLMPackBootstrap::PinnedPack& LLMPackBootstrap::PinnedPack::productionTokenizer() {
  // A file name here that is missing from kProductionFiles would make the first call throw
  // std::invalid_argument.
  static const PinnedPack pack = production().subset({"chat_template.jinja", "tokenizer.json", "tokenizer_config.json"},
                                                     "Qwen3.8 27B tokenizer", "Qwen3.8-27B-tokenizer");
  return pack;
}

}  // namespace dedava
