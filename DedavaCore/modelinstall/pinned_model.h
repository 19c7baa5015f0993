// The model files this application installs, each pinned by repository,
// revision, exact size and SHA-256, the packs of files installed together in
// one folder, and their installers. A pinned file counts as installed when it
// has exactly its pinned size; it only ever gets there through a download
// whose size and digest matched. Concurrent callers of one installer share
// its one download in flight.
#pragma once

#include "modelinstall/resumable_downloader.h"
#include "modelinstall/shared_download.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// The free bytes of the volume that holds a path; none when unknown.
using FreeDiskBytes = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

// Installs one pinned file into a folder.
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

    // host + "/" + repo + "/resolve/" + revision + "/" + filename.
    std::string downloadURL(std::string_view host = huggingFace) const;
    // Whether the revision or the digest is still the all-zero placeholder of
    // a build that carries no pin for this file.
    bool isPlaceholder() const;

    friend bool operator==(const PinnedModel&, const PinnedModel&) = default;
  };

  struct Progress {
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    bool verifying = false;  // every byte is in; size and digest are being checked
    std::optional<std::string> retrying;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  using ProgressCallback = std::function<void(const Progress&)>;

  // Not enough room for what is still to come plus the margin.
  class BootstrapError : public std::runtime_error {
   public:
    static BootstrapError insufficientDisk(std::int64_t neededBytes, std::int64_t freeBytes, std::string volumePath);
    std::int64_t neededBytes() const { return neededBytes_; }
    std::int64_t freeBytes() const { return freeBytes_; }
    const std::string& volumePath() const { return volumePath_; }
    friend bool operator==(const BootstrapError& a, const BootstrapError& b) {
      return a.neededBytes_ == b.neededBytes_ && a.freeBytes_ == b.freeBytes_ && a.volumePath_ == b.volumePath_;
    }

   private:
    BootstrapError(std::int64_t needed, std::int64_t free, std::string volumePath);
    std::int64_t neededBytes_;
    std::int64_t freeBytes_;
    std::string volumePath_;
  };

  // A file still missing that this build carries no pin for, the folder
  // that takes a copy put there by hand, and what installs it otherwise (a
  // sentence, or empty).
  struct UnpinnedFile {
    PinnedModel model;
    std::filesystem::path folder;
    std::string setUp;
    friend bool operator==(const UnpinnedFile&, const UnpinnedFile&) = default;
  };

  // Files this build carries no pin for: no download could be checked, so
  // none is started. The text says how to install them by hand, and ends
  // with the files' `setUp` when that is given.
  class UnpinnedError : public std::runtime_error {
   public:
    UnpinnedError(const PinnedModel& model, const std::filesystem::path& folder, const std::string& setUp = "");
    // Several files of one pack, all for one folder, named as the pack
    // `displayName` of `repo`; one file is named as the constructor above does.
    UnpinnedError(const std::string& displayName, const std::string& repo, std::vector<UnpinnedFile> files);
    // Every file named, in order.
    const std::vector<UnpinnedFile>& files() const { return files_; }

   private:
    std::vector<UnpinnedFile> files_;
  };
  // Throws UnpinnedError when the file's pins are placeholders; `folder` is
  // where the installer looks for the file.
  static void refuseUnpinned(const PinnedModel& model, const std::filesystem::path& folder,
                             const std::string& setUp = "");
  // The file as an UnpinnedFile when its pins are placeholders and `folder`
  // holds no copy of exactly its pinned size; else none.
  static std::optional<UnpinnedFile> unpinnedMissing(const PinnedModel& model, const std::filesystem::path& folder,
                                                     const std::string& setUp = "");

  // Every download first needs what is still to fetch plus this many bytes free.
  static constexpr std::int64_t diskMargin = 2'000'000'000;
  // Throws insufficientDisk when the free space of the folder's volume is
  // known and smaller than remainingBytes + diskMargin.
  static void checkFreeSpace(std::int64_t remainingBytes, const FreeDiskBytes& freeDiskBytes,
                             const std::filesystem::path& folder);

  // No install folder: the application's model folder. Touches no file.
  LLMModelBootstrap(PinnedModel model, std::optional<std::filesystem::path> installDirectory,
                    ResumableDownloader downloader, FreeDiskBytes freeDiskBytes,
                    std::string host = std::string(PinnedModel::huggingFace));

  const PinnedModel& model() const { return model_; }
  const std::filesystem::path& installDirectory() const { return installDirectory_; }
  std::filesystem::path destinationURL() const;
  // The destination when it has exactly the pinned size (no digest is computed).
  std::optional<std::filesystem::path> installedModelURL() const;
  // What is still to fetch: the pinned size less the partial file, never below 0.
  std::int64_t remainingBytes() const;
  // The file when it is still missing and this build carries no pin for it.
  std::optional<UnpinnedFile> unpinnedMissing() const;
  // The installed file, downloaded first when needed. Only the caller that
  // starts a download gets its progress (from the downloading thread).
  // Throws BootstrapError, the downloader's errors, CancelledError or the
  // file system's error.
  std::filesystem::path ensureAvailable(const ProgressCallback& progress, const std::stop_token& stopToken = {});

 private:
  std::filesystem::path runDownload(const ProgressCallback& progress, const std::stop_token& stopToken);

  PinnedModel model_;
  std::filesystem::path installDirectory_;
  ResumableDownloader downloader_;
  FreeDiskBytes freeDiskBytes_;
  std::string host_;
  SharedDownloadSlot<std::filesystem::path> inFlight_;
};

// Installs a pinned pack as one folder: assembled file by file in the hidden
// staging folder ".partial-<name>" beside it, then moved into place with one
// rename, so the pack folder holds the whole pinned set or does not exist.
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
    // Every file present in the folder with exactly its pinned size.
    bool isInstalled(const std::filesystem::path& folder) const;
    // The files whose bytes in the folder are missing or do not match their
    // digest, in pack order; hashed one at a time off the calling thread. A
    // file whose pin is a placeholder counts only when it is missing.
    std::vector<LLMModelBootstrap::PinnedModel> damagedFiles(const std::filesystem::path& folder,
                                                             const std::stop_token& stopToken = {}) const;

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

  // An entry that is not a pack file in the way.
  class BootstrapError : public std::runtime_error {
   public:
    enum class Kind { incompleteInstall, unexpectedStagedFile };
    static BootstrapError incompleteInstall(std::string path);
    static BootstrapError unexpectedStagedFile(std::string path);
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    friend bool operator==(const BootstrapError& a, const BootstrapError& b) {
      return a.kind_ == b.kind_ && a.path_ == b.path_;
    }

   private:
    BootstrapError(Kind kind, std::string path, const std::string& description);
    Kind kind_;
    std::string path_;
  };

  LLMPackBootstrap(PinnedPack pack, std::optional<std::filesystem::path> installDirectory,
                   ResumableDownloader downloader, FreeDiskBytes freeDiskBytes,
                   std::string host = std::string(LLMModelBootstrap::PinnedModel::huggingFace));

  const PinnedPack& pack() const { return pack_; }
  const std::filesystem::path& installDirectory() const { return installDirectory_; }
  const ResumableDownloader& downloader() const { return downloader_; }
  const FreeDiskBytes& freeDiskBytes() const { return freeDiskBytes_; }
  const std::string& host() const { return host_; }
  // installDirectory/directoryName, and the staging folder beside it.
  std::filesystem::path destinationURL() const;
  std::filesystem::path stagingURL() const;
  std::optional<std::filesystem::path> installedModelURL() const;
  std::int64_t remainingBytes() const;
  // The files a download would still have to fetch (none of exactly its
  // pinned size in the pack folder or the staging folder) that this build
  // carries no pin for, in pack order, each to be put into the pack folder
  // by hand; empty when the pack is installed or every missing file is pinned.
  std::vector<LLMModelBootstrap::UnpinnedFile> unpinnedMissingFiles() const;
  // Deletes the given files from the pack folder; one already gone, or one
  // whose pin is a placeholder, is skipped.
  void removeDamaged(const std::vector<LLMModelBootstrap::PinnedModel>& files);
  // The pack folder, downloaded first when needed; shared like a file's
  // download. Before anything is made or asked, throws UnpinnedError naming
  // every file of unpinnedMissingFiles().
  std::filesystem::path ensureAvailable(const LLMModelBootstrap::ProgressCallback& progress,
                                        const std::stop_token& stopToken = {});

 private:
  std::filesystem::path runDownload(const LLMModelBootstrap::ProgressCallback& progress,
                                    const std::stop_token& stopToken);
  void reclaimDamagedInstall();
  void removeStaleLocks();

  PinnedPack pack_;
  std::filesystem::path installDirectory_;
  ResumableDownloader downloader_;
  FreeDiskBytes freeDiskBytes_;
  std::string host_;
  SharedDownloadSlot<std::filesystem::path> inFlight_;
};

}  // namespace dedava
