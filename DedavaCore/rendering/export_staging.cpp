#include "rendering/export_staging.h"

#include "foundation/core_log.h"
#include "foundation/uuid.h"
#include "foundation/volume_free_space.h"
#include "media/ephemeral_store_hygiene.h"
#include "runtime/process_exit_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Staging folders begun in this process and neither published nor discarded.
struct Unfinished {
  std::mutex mutex;
  std::set<fs::path> directories;
  bool exitHandlerRegistered = false;
};

Unfinished& unfinished() {
  static auto* state = new Unfinished();  // outlives every exit handler
  return *state;
}

void removeAtExit() { ExportStaging::removeUnfinishedDirectories(); }

fs::filesystem_error fileError(const std::string& what, const fs::path& path, int error) {
  return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void removeQuietly(const fs::path& path) noexcept {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string lastComponent(const fs::path& folder) {
  const fs::path name = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
  return name.string();
}

}  // namespace

DestinationNotWritable::DestinationNotWritable(fs::path folder, bool readOnlyVolume)
    : std::runtime_error(readOnlyVolume ? "\u201C" + lastComponent(folder) +
                                              "\u201D is on a disk that can\u2019t be written to. Choose another folder."
                                        : "You don\u2019t have permission to save in \u201C" + lastComponent(folder) +
                                              "\u201D. Choose another folder."),
      folder_(std::move(folder)),
      readOnlyVolume_(readOnlyVolume) {}

StagingError StagingError::noFreeName(const std::string& stem, const fs::path& directory) {
  return StagingError(Kind::noFreeName, "Couldn't find an unused name for \"" + stem + "\" in " + directory.string() +
                                            ". Move or rename some of the files already there and try again.");
}

StagingError StagingError::notClaimed(const std::string& suffix) {
  return StagingError(Kind::notClaimed,
                      "Internal error: publishing \"" + suffix + "\", which this export never claimed.");
}

ExportStaging::FileOperations ExportStaging::FileOperations::posix() {
  FileOperations operations;
  operations.makeDirectory = [](const fs::path& path) { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno; };
  operations.createPlaceholder = [](const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  };
  operations.rename = [](const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  return operations;
}

void ExportStaging::reapStaleStagings(const fs::path& destination, std::chrono::system_clock::time_point now) {
  EphemeralStoreHygiene::reapStaleStores(destination, directoryPrefix, staleAgeSeconds, now);
}

ExportStaging ExportStaging::begin(const fs::path& destination, const Reaper& reaper, FileOperations operations) {
  fs::create_directories(destination);

  const fs::path directory = destination / (std::string(directoryPrefix) + Uuid::random().text());
  if (const int error = operations.makeDirectory(directory); error != 0) {
    if (error == EACCES || error == EPERM || error == EROFS) throw DestinationNotWritable(destination, error == EROFS);
    throw fileError("The export's staging folder could not be created", directory, error);
  }
  // Its owner, so that the next export into the folder reaps it once this
  // process is gone, however it ended.
  EphemeralStoreHygiene::markOwner(directory, static_cast<std::int32_t>(::getpid()));
  auto& state = unfinished();
  {
    std::lock_guard lock(state.mutex);
    state.directories.insert(directory);
    if (!state.exitHandlerRegistered) {
      state.exitHandlerRegistered = true;
      // On either end of the program, once its children (a render among
      // them) have ended, and before its scratch folders go.
      ProcessExitSteps::install(ProcessExitStep::removeUnfinishedExportStagings, removeAtExit);
    }
  }
  ExportStaging staging(directory, destination, std::move(operations));
  // The sweep runs beside the export on a thread the staging owns and joins
  // when it goes, so it never outlives the export (nor logs while the
  // program's static objects are destroyed at exit).
  if (reaper) {
    staging.reaper_ = std::jthread([reaper, destination] {
      try {
        reaper(destination);
      } catch (const std::exception& error) {
        CoreLog::error(std::string("ExportStaging: the sweep of stale staging folders failed: ") + error.what());
      } catch (...) {
      }
    });
  }
  return staging;
}

std::map<std::string, fs::path> ExportStaging::claim(const std::string& preferredStem,
                                                     const std::vector<std::string>& suffixes) {
  const bool usable = !suffixes.empty() && claimed_.empty();
  assert(usable && "a staging claims once, with at least one suffix");
  if (!usable) throw std::logic_error("An export staging claims its names once, with at least one suffix.");
  for (int attempt = 1; attempt <= mostStemAttempts; ++attempt) {
    const std::string stem = attempt == 1 ? preferredStem : preferredStem + " " + std::to_string(attempt);
    std::map<std::string, fs::path> reserved;
    int failure = 0;
    for (const auto& suffix : suffixes) {
      const fs::path location = destination_ / (stem + suffix);
      failure = operations_.createPlaceholder(location);
      if (failure != 0) break;
      reserved[suffix] = location;
    }
    if (failure == 0) {
      claimed_ = reserved;
      return claimed_;
    }
    for (const auto& [suffix, location] : reserved) {
      std::error_code ignored;
      fs::remove(location, ignored);
    }
    if (failure != EEXIST) throw fileError("A name for the export could not be reserved", destination_, failure);
  }
  throw StagingError::noFreeName(preferredStem, destination_);
}

void ExportStaging::publish(const std::vector<std::pair<std::string, fs::path>>& files) {
  std::set<std::string> delivered;
  for (const auto& [suffix, staged] : files) {
    const auto found = claimed_.find(suffix);
    if (found == claimed_.end()) {
      discard();
      throw StagingError::notClaimed(suffix);
    }
    const fs::path location = found->second;  // discard() forgets the claims
    if (const int error = operations_.rename(staged, location); error != 0) {
      discard();
      throw fileError("The exported file could not be put in place", location, error);
    }
    delivered.insert(suffix);
  }
  for (const auto& [suffix, location] : claimed_) {
    if (delivered.count(suffix) == 0) {
      std::error_code ignored;
      fs::remove(location, ignored);
    }
  }
  published_ = true;
  removeQuietly(directory_);
  forgetDirectory();
}

void ExportStaging::discard() noexcept {
  removeQuietly(directory_);
  forgetDirectory();
  if (published_) return;
  for (const auto& [suffix, location] : claimed_) {
    std::error_code ignored;
    fs::remove(location, ignored);
  }
  claimed_.clear();
}

void ExportStaging::forgetDirectory() noexcept {
  auto& state = unfinished();
  std::lock_guard lock(state.mutex);
  state.directories.erase(directory_);
}

bool ExportStaging::ranOutOfRoom(std::string_view failure, const fs::path& destination,
                                 std::optional<std::int64_t> freeBefore, std::optional<double> neededBytes) {
  for (const char* said : {"No space left on device", "Disk quota exceeded"}) {
    if (failure.find(said) != std::string_view::npos) return true;
  }
  if (freeBefore && neededBytes && static_cast<double>(*freeBefore) < *neededBytes) return true;
  const auto freeNow = VolumeFreeSpace::bytes(destination);
  return freeNow && *freeNow < nearlyFullBytes;
}

void ExportStaging::removeUnfinishedDirectories() {
  auto& state = unfinished();
  std::vector<fs::path> directories;
  {
    std::lock_guard lock(state.mutex);
    directories.assign(state.directories.begin(), state.directories.end());
  }
  for (const auto& directory : directories) {
    removeQuietly(directory);
    std::lock_guard lock(state.mutex);
    state.directories.erase(directory);
  }
}

}  // namespace dedava
