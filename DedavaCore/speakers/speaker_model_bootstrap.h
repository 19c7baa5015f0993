// Puts the speech kit's pinned model files (the voice-activity weights and
// the diarizer's networks) in place before anything loads them: one folder
// per repository under the kit's model root, every file pinned by path, size
// and SHA-256 and fetched with the resumable downloader when it is missing or
// has another size. Concurrent callers share one download; once every file is
// in place the kit is switched offline.
#pragma once

#include "modelinstall/pinned_model.h"
#include "modelinstall/resumable_downloader.h"
#include "modelinstall/shared_download.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dedava {

class SpeakerModelBootstrap {
 public:
  struct PinnedFile {
    std::string path;  // inside the repository and its install folder, "/" between folders
    std::int64_t size = 0;
    std::string sha256;
    friend bool operator==(const PinnedFile&, const PinnedFile&) = default;
  };

  struct PinnedRepo {
    std::string repo;      // owner/name on the model hub
    std::string revision;  // 40 lower-case hexadecimal digits
    std::string folderName;
    std::vector<PinnedFile> files;  // in download order
    // What a refused download calls the set, and what installs it instead
    // (a sentence); either may be empty.
    std::string displayName{};
    std::string setUp{};
    friend bool operator==(const PinnedRepo&, const PinnedRepo&) = default;

    // The voice-activity weights the speech kit loads.
    static const PinnedRepo& vad();
    // Every repository the application installs, in download order.
    static const std::vector<PinnedRepo>& production();
  };

  struct Progress {
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    std::optional<std::string> retrying;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  using ProgressCallback = std::function<void(const Progress&)>;

  // No root: the speech kit's default model folder. Touches no file.
  SpeakerModelBootstrap(std::optional<std::filesystem::path> rootDirectory, ResumableDownloader downloader,
                        std::vector<PinnedRepo> repos, std::string host);

  // The process's installer of the production pins.
  static SpeakerModelBootstrap& shared();
  // shared().ensureAvailable without progress: what the speech detector and
  // the transcriber run before they load the voice-activity weights.
  static void ensureSharedAvailable(const std::stop_token& stopToken);
  static std::int64_t total(const std::vector<PinnedRepo>& repos);
  // The production pins' total size.
  static std::int64_t productionTotalBytes();

  const std::filesystem::path& rootDirectory() const { return rootDirectory_; }
  const std::vector<PinnedRepo>& repos() const { return repos_; }
  std::int64_t totalBytes() const { return total(repos_); }
  // Every file in place with its pinned size (no digest is computed).
  bool isInstalled() const;
  std::int64_t remainingBytes() const;
  // The files still missing that this build carries no pin for, in download
  // order, each with the folder that takes it by hand and its repository's
  // set-up sentence.
  std::vector<LLMModelBootstrap::UnpinnedFile> unpinnedMissingFiles() const;
  // Returns once every pinned file is in place. Only the caller that starts
  // a download gets its progress. Throws the downloader's errors,
  // CancelledError or the file system's error.
  void ensureAvailable(const ProgressCallback& progress = {}, const std::stop_token& stopToken = {});

 private:
  using Pending = std::vector<std::pair<const PinnedRepo*, const PinnedFile*>>;
  Pending pending() const;
  std::filesystem::path destination(const PinnedRepo& repo, const PinnedFile& file) const;
  std::monostate download(const ProgressCallback& progress, const std::stop_token& stopToken);

  std::filesystem::path rootDirectory_;
  std::vector<PinnedRepo> repos_;
  ResumableDownloader downloader_;
  std::string host_;
  SharedDownloadSlot<std::monostate> inFlight_;
};

}  // namespace dedava
