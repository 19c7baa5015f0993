// Every export is written into a hidden staging folder inside the folder the
// user chose, and put under its final names only at the end. One staging per
// export: it reserves the final names of all the export's files at once (so
// they share one stem), moves the finished files over the reservations, or
// removes everything it reserved when the export fails. Each staging folder
// holds its owner's process id (EphemeralStoreHygiene's owner marker): one
// that a crash or a kill left behind is reaped by the next export into the
// same folder once its owner is gone (a day later when it has no marker);
// those of this process go when it exits, normally or at once
// (std::quick_exit).
//
// Lifecycle: begun (folder made) -> claimed (one empty placeholder per
// suffix in the destination) -> published (files in place, folder gone) or
// discarded (folder and placeholders gone). Only claim, publish and discard
// change the state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dedava {

// The destination refuses new files.
class DestinationNotWritable : public std::runtime_error {
 public:
  DestinationNotWritable(std::filesystem::path folder, bool readOnlyVolume);
  const std::filesystem::path& folder() const { return folder_; }
  bool readOnlyVolume() const { return readOnlyVolume_; }
  bool operator==(const DestinationNotWritable& other) const {
    return folder_ == other.folder_ && readOnlyVolume_ == other.readOnlyVolume_;
  }

 private:
  std::filesystem::path folder_;
  bool readOnlyVolume_;
};

class StagingError : public std::runtime_error {
 public:
  enum class Kind { noFreeName, notClaimed };
  static StagingError noFreeName(const std::string& stem, const std::filesystem::path& directory);
  static StagingError notClaimed(const std::string& suffix);
  Kind kind() const { return kind_; }

 private:
  StagingError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

class ExportStaging {
 public:
  static constexpr std::string_view directoryPrefix = ".dedava-export-";
  static constexpr double staleAgeSeconds = 86400;
  static constexpr int mostStemAttempts = 500;

  // The file operations a staging makes, each returning 0 or an errno value;
  // tests inject failures through them.
  struct FileOperations {
    std::function<int(const std::filesystem::path&)> makeDirectory;      // mkdir 0700, no parents
    std::function<int(const std::filesystem::path&)> createPlaceholder;  // open O_CREAT | O_EXCL
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    static FileOperations posix();
  };
  // Called with the destination on a thread the staging owns; `begin` never
  // waits for it, the staging's destruction does.
  using Reaper = std::function<void(const std::filesystem::path& destination)>;
  // Deletes the ".dedava-export-" folders in the destination that neither
  // were made nor changed within a day of `now`.
  static void reapStaleStagings(const std::filesystem::path& destination,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  static void defaultReaper(const std::filesystem::path& destination) { reapStaleStagings(destination); }

  // Creates the destination (with parents) and the staging folder. Throws
  // DestinationNotWritable (EACCES, EPERM, EROFS) or filesystem_error.
  static ExportStaging begin(const std::filesystem::path& destination, const Reaper& reaper = defaultReaper,
                             FileOperations operations = FileOperations::posix());

  ExportStaging(ExportStaging&&) = default;
  ExportStaging& operator=(ExportStaging&&) = default;

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& destination() const { return destination_; }

  // Reserves stem + suffix for every suffix at once: the preferred stem, else
  // "stem 2" to "stem 500". Once per staging, with at least one suffix (a
  // violation is a programming error: std::logic_error). Throws
  // StagingError noFreeName or filesystem_error.
  std::map<std::string, std::filesystem::path> claim(const std::string& preferredStem,
                                                     const std::vector<std::string>& suffixes);
  std::filesystem::path staged(std::string_view fileName) const { return directory_ / fileName; }
  // Moves each staged file onto its claimed name, in order; unpublished
  // placeholders are deleted. On failure everything is discarded (files
  // already moved included) and StagingError notClaimed or filesystem_error thrown.
  void publish(const std::vector<std::pair<std::string, std::filesystem::path>>& files);
  // Removes the staging folder and, unless published, every claimed name. Never throws.
  void discard() noexcept;

  // Whether an export into `destination` that failed with the text
  // `failure` ran out of room on the disk of its destination: the system
  // said so, as ffmpeg and the file calls word it ("No space left on
  // device", "Disk quota exceeded"; ffmpeg's last line often says only
  // "Conversion failed!"), or the disk had less room when the export began
  // (`freeBefore`) than it needed (`neededBytes`), or it has next to none left
  // now (less than `nearlyFullBytes`). Asked before the export's staging is
  // discarded, which frees what it held.
  static constexpr std::int64_t nearlyFullBytes = 1 << 20;
  static bool ranOutOfRoom(std::string_view failure, const std::filesystem::path& destination,
                           std::optional<std::int64_t> freeBefore = std::nullopt,
                           std::optional<double> neededBytes = std::nullopt);

  // Run at process exit, and at a quick exit, after the process's children
  // have ended (ProcessExitSteps): removes the staging folders still
  // unfinished.
  static void removeUnfinishedDirectories();

 private:
  ExportStaging(std::filesystem::path directory, std::filesystem::path destination, FileOperations operations)
      : directory_(std::move(directory)), destination_(std::move(destination)), operations_(std::move(operations)) {}
  void forgetDirectory() noexcept;

  std::filesystem::path directory_;
  std::filesystem::path destination_;
  FileOperations operations_;
  std::map<std::string, std::filesystem::path> claimed_;
  // What this export put at each claimed name (its placeholder, then the
  // file moved there): the only thing a discard removes from it.
  std::map<std::string, std::pair<dev_t, ino_t>> placed_;
  std::optional<std::pair<dev_t, ino_t>> placedOf(const std::string& suffix) const noexcept;
  bool published_ = false;
  std::jthread reaper_;  // last: joined before the members above go away
};

}  // namespace dedava
