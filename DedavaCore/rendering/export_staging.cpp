/*
 * Prepares an export in a private folder inside the destination, so that finished files replace
 * reserved names by a rename at the end. begin makes the folder and records it in a process-wide
 * set, claim puts an empty placeholder at each final name, publish renames the staged files over
 * these, and discard undoes what was done so far. The device and inode noted per name tie the last
 * three together: a name is cleared only while it still holds that same file. The set is guarded
 * by a mutex and lets the exit step remove folders whose export had not ended.
 */
#include "rendering/export_staging.h"

#include "foundation/core_log.h"
#include "foundation/held_folder.h"
#include "foundation/uuid.h"
#include "foundation/volume_free_space.h"
#include "media/ephemeral_store_hygiene.h"
#include "runtime/process_exit_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Staging folders begun in this process and neither published nor discarded.
struct Unfinished {
  // Guards both fields below, which begin, forgetDirectory and the exit step reach, possibly from
  // different threads.
  std::mutex mutex;
  std::set<fs::path> directories;
  bool exitHandlerRegistered = false;
};

Unfinished& unfinished() {
  static auto* state = new Unfinished();  // outlives every exit handler
  return *state;
}

void removeAtExit() { ExportStaging::removeUnfinishedDirectories(); }

// Puts a plain errno into the generic category, so a catcher can compare the code with std::errc
// values.
fs::filesystem_error fileError(const std::string& what, const fs::path& path, int error) {
  return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void removeQuietly(const fs::path& path) noexcept {
  HeldFolder::removePathQuietly(path);
}

// A bare name such as "clip.mp4" has an empty parent path, so "." stands in for the current
// folder.
fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// 0, or the errno of a writer's failure in `operation` (a refusal of what
// is at a name as the name being taken).
template <typename Operation>
int errorOf(Operation&& operation) noexcept {
  try {
    operation();
    return 0;
  } catch (const DurableFileError& error) {
    // EEXIST is the one code that makes claim go on to the next stem, so a refusal without an
    // errno costs a retry there instead of ending the export.
    return error.errorNumber() == 0 ? EEXIST : error.errorNumber();
  } catch (...) {
    // Other exceptions carry no errno that is read here, so they become a general I/O error;
    // nothing may leave this noexcept function.
    return EIO;
  }
}

using Placed = std::pair<dev_t, ino_t>;

// What is at the location now (a link's own), as a discard compares it.
std::optional<Placed> placedAt(const fs::path& location) noexcept {
  try {
    if (const auto found = HeldFolder::reach(folderOf(location)).status(location.filename().string())) {
      return Placed{found->st_dev, found->st_ino};
    }
  } catch (...) {
  }
  // Nothing there and an unreadable status look alike to the caller: no identity is recorded, and
  // removePlaced then leaves the name alone.
  return std::nullopt;
}

// Removes what this export put at a name it reserved, only while it is
// still there: never what someone put in its place since.
void removePlaced(const fs::path& location, const std::optional<Placed>& placed) noexcept {
  if (!placed) return;
  try {
    const HeldFolder folder = HeldFolder::reach(folderOf(location));
    const std::string name = location.filename().string();
    // Both numbers must match, since an inode number is unique only within its device. A folder is
    // passed over even before they are compared.
    if (const auto found = folder.status(name); found && !S_ISDIR(found->st_mode) &&
                                                Placed{found->st_dev, found->st_ino} == *placed) {
      folder.removeIfSame(name, *found);
    }
  } catch (...) {
  }
}

// A path with a trailing slash, such as "/Movies/Out/", has an empty filename, so the name comes
// from its parent path: "Out". For the root the result is empty.
std::string lastComponent(const fs::path& folder) {
  const fs::path name = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
  return name.string();
}

}  // namespace

// The base class is initialised before the members, so the message still reads the folder's name
// before folder_ moves the path away.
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

// Builds the real file operations. Each reaches the parent folder first and acts on the last name
// within it, while errorOf turns what was thrown into the number that begin, claim and publish
// decide on.
ExportStaging::FileOperations ExportStaging::FileOperations::posix() {
  FileOperations operations;
  // Each in its folder as the writer reaches it.
  operations.makeDirectory = [](const fs::path& path) {
    // What is written into the folder is named by its path (ffmpeg writes
    // there by path): a folder whose path the system would not take is not
    // made, though it could be from its parent's descriptor.
    if (path.native().size() >= PATH_MAX) return ENAMETOOLONG;
    return errorOf([&] {
      // Mode 0700 keeps other users out of the unfinished files.
      if (::mkdirat(HeldFolder::reach(folderOf(path)).descriptor(), path.filename().c_str(), 0700) != 0) {
        throw DurableFileError(errno, "create", path);
      }
    });
  };
  operations.createPlaceholder = [](const fs::path& path) {
    // O_EXCL makes testing for the name and taking it one step, so two exports cannot both reserve
    // it. The descriptor is closed at once, because only the empty file's presence matters.
    return errorOf([&] {
      ::close(HeldFolder::reach(folderOf(path)).openForWriting(path.filename().string(), O_WRONLY | O_CREAT | O_EXCL,
                                                               0644));
    });
  };
  operations.rename = [](const fs::path& from, const fs::path& to) {
    return errorOf([&] {
      HeldFolder::reach(folderOf(from))
          .renameInto(from.filename().string(), HeldFolder::reach(folderOf(to)), to.filename().string());
    });
  };
  return operations;
}

// Finds folders by the same prefix that begin puts before each UUID; if the two differed,
// left-over folders would not be matched.
void ExportStaging::reapStaleStagings(const fs::path& destination, std::chrono::system_clock::time_point now) {
  EphemeralStoreHygiene::reapStaleStores(destination, directoryPrefix, staleAgeSeconds, now);
}

ExportStaging ExportStaging::begin(const fs::path& destination, const Reaper& reaper, FileOperations operations) {
  try {
    HeldFolder::reach(destination, HeldFolder::Missing::create);
  } catch (const DurableFileError& error) {
    // These three codes ask the user for another folder, and EROFS alone selects the wording for a
    // read-only disk. Any other code is passed on as a filesystem_error.
    if (error.errorNumber() == EACCES || error.errorNumber() == EPERM || error.errorNumber() == EROFS) {
      throw DestinationNotWritable(destination, error.errorNumber() == EROFS);
    }
    // An error number of 0 has its reason in words only, so these are added to the text and ELOOP
    // fills the code, as 0 would read as success.
    throw fileError("The export folder could not be made" + (error.errorNumber() == 0 ? ": " + error.reason() : ""),
                    error.path(), error.errorNumber() == 0 ? ELOOP : error.errorNumber());
  }

  // Lying inside the destination lets publish rename rather than copy from another volume, and the
  // random UUID keeps exports into one folder apart.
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
    // The insertion and the flag share one lock, so two first exports at the same moment cannot
    // both install the exit step.
    std::lock_guard lock(state.mutex);
    state.directories.insert(directory);
    if (!state.exitHandlerRegistered) {
      state.exitHandlerRegistered = true;
      // On either end of the program, once its children (a render among
      // them) have ended, and before its scratch folders go.
      ProcessExitSteps::install(ProcessExitStep::removeUnfinishedExportStagings, removeAtExit);
    }
  }
  // Destroying the staging only joins its sweep. The folder itself goes through publish, discard
  // or the exit step, so a caller has to end with one of the first two to free it earlier.
  ExportStaging staging(directory, destination, std::move(operations));
  // The sweep runs beside the export on a thread the staging owns and joins
  // when it goes, so it never outlives the export (nor logs while the
  // program's static objects are destroyed at exit).
  if (reaper) {
    // Captures copies, because both parameters are references that may be gone while the thread
    // still runs. An exception leaving the thread would end the program, hence the two handlers.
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

// Takes one stem for the whole set or moves on. If "Talk.srt" exists, claiming "Talk" with ".mp4"
// and ".srt" makes "Talk.mp4", fails on the second, removes the first again and tries "Talk 2".
std::map<std::string, fs::path> ExportStaging::claim(const std::string& preferredStem,
                                                     const std::vector<std::string>& suffixes) {
  const bool usable = !suffixes.empty() && claimed_.empty();
  assert(usable && "a staging claims once, with at least one suffix");
  // The assert vanishes when NDEBUG is defined, so this throw upholds the rule in such builds.
  if (!usable) throw std::logic_error("An export staging claims its names once, with at least one suffix.");
  for (int attempt = 1; attempt <= mostStemAttempts; ++attempt) {
    const std::string stem = attempt == 1 ? preferredStem : preferredStem + " " + std::to_string(attempt);
    std::map<std::string, fs::path> reserved;
    std::map<std::string, Placed> placed;
    int failure = 0;
    for (const auto& suffix : suffixes) {
      const fs::path location = destination_ / (stem + suffix);
      failure = operations_.createPlaceholder(location);
      if (failure != 0) break;
      reserved[suffix] = location;
      if (const auto made = placedAt(location)) placed[suffix] = *made;
    }
    if (failure == 0) {
      // Stored only once every suffix is reserved, so discard meets a complete set or none.
      claimed_ = reserved;
      placed_ = placed;
      return claimed_;
    }
    for (const auto& [suffix, location] : reserved) {
      const auto made = placed.find(suffix);
      removePlaced(location, made == placed.end() ? std::nullopt : std::optional<Placed>(made->second));
    }
    // Only a taken name is worth another stem; other errors end the attempt. The partial
    // reservations had to be removed above, since claimed_ does not list them and discard would
    // miss them.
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
    // Read while the file is still at its staged path. A rename keeps device and inode, so the
    // pair also identifies the file under its final name.
    const auto moving = placedAt(staged);
    if (const int error = operations_.rename(staged, location); error != 0) {
      discard();
      throw fileError("The exported file could not be put in place", location, error);
    }
    // Replaces the placeholder's identity with that of the moved file; without this, a failure on
    // a later file would leave this one behind when discard compares.
    if (moving) placed_[suffix] = *moving;
    delivered.insert(suffix);
  }
  for (const auto& [suffix, location] : claimed_) {
    if (delivered.count(suffix) == 0) removePlaced(location, placedOf(suffix));
  }
  // From here on discard keeps its hands off the final names, so calling it after a successful
  // publish does not delete the delivered files.
  published_ = true;
  removeQuietly(directory_);
  forgetDirectory();
}

void ExportStaging::discard() noexcept {
  removeQuietly(directory_);
  forgetDirectory();
  if (published_) return;
  for (const auto& [suffix, location] : claimed_) removePlaced(location, placedOf(suffix));
  // With the claims forgotten, a second discard finds no names to remove.
  claimed_.clear();
  placed_.clear();
}

std::optional<std::pair<dev_t, ino_t>> ExportStaging::placedOf(const std::string& suffix) const noexcept {
  const auto found = placed_.find(suffix);
  if (found == placed_.end()) return std::nullopt;
  return found->second;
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
  // Needs both figures. With 3 GB free at the start and 4.5 GB needed the answer is yes, whatever
  // the failure text said.
  if (freeBefore && neededBytes && static_cast<double>(*freeBefore) < *neededBytes) return true;
  const auto freeNow = VolumeFreeSpace::bytes(destination);
  // Free space that cannot be read counts as no evidence, so the answer is then false.
  return freeNow && *freeNow < nearlyFullBytes;
}

void ExportStaging::removeUnfinishedDirectories() {
  auto& state = unfinished();
  // Works on a copy, so the lock is not held during slow deletions and other threads can still
  // reach the set. Each entry is erased only after its folder's removal was tried.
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
