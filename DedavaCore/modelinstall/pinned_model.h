// The model files this application installs, each pinned by repository,
// revision, exact size and SHA-256, and the packs of files installed together
// in one folder. A file whose bytes do not match its pins is never used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

class LLMModelBootstrap {
 public:
  // One pinned file of a repository revision on the model hub.
  struct PinnedModel {
    std::string displayName;  // for a file of a pack: the pack's name, ": " and the file name
    std::string repo;         // owner/name
    std::string revision;     // 40 lower-case hexadecimal digits
    std::string filename;     // a single path component
    std::int64_t expectedBytes = 0;
    std::string sha256;  // of the whole file, 64 lower-case hexadecimal digits

    // The model hub that pinned files are downloaded from.
    static constexpr std::string_view huggingFace = "https://huggingface.co";

    friend bool operator==(const PinnedModel&, const PinnedModel&) = default;
  };
};

// How pinned files are fetched from the model hub: attempts with growing
// pauses between them, and a bound on each request.
struct ResumableDownloader {
  struct RetryPolicy {
    int maxAttempts = 0;
    double baseDelay = 0;  // seconds
    double maxDelay = 0;   // seconds
    friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
  };
  RetryPolicy retryPolicy;
  double requestTimeout = 0;  // seconds
};

// The installer of one pinned pack: what it installs, where, from which host
// and how. Downloading is not built yet; its settings and the pack's folder are.
class LLMPackBootstrap {
 public:
  // Pinned files installed together in the folder `directoryName`.
  struct PinnedPack {
    std::string displayName;
    std::string repo;
    std::string revision;
    std::string directoryName;
    std::vector<LLMModelBootstrap::PinnedModel> files;  // in download order

    friend bool operator==(const PinnedPack&, const PinnedPack&) = default;

    // The sum of the files' pinned sizes.
    std::int64_t expectedBytes() const;

    // The named files of this pack, in the order asked for, as a pack of the
    // same repository and revision with the given names. Each file keeps its
    // pinned size and digest and is named after the new pack. A name that is
    // not in the pack is a programming error: throws std::invalid_argument.
    PinnedPack subset(const std::vector<std::string>& filenames, const std::string& displayName,
                      const std::string& directoryName) const;

    // The local language model's pack, and its tokenizer files (the chat
    // template, tokenizer.json and tokenizer_config.json) as a pack of their
    // own. Built once per process.
    static const PinnedPack& production();
    static const PinnedPack& productionTokenizer();
  };

  PinnedPack pack;
  std::filesystem::path installDirectory;  // the folder that holds the pack's folder
  ResumableDownloader downloader;
  std::string host;  // base address of the model hub
  std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeDiskBytes;

  // The pack's folder: the install folder plus the pack's directory name.
  std::filesystem::path destinationURL() const { return installDirectory / pack.directoryName; }
};

}  // namespace dedava
