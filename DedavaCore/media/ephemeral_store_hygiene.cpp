/*
 * Ties scratch folders to the process that uses them through a marker file holding its process id,
 * and deletes them when that process exits or, failing that, in a later sweep. Claiming creates
 * and marks a folder and enters it in a process-wide set guarded by a mutex; the first claim also
 * installs the exit step that empties the set. The sweep trusts a readable marker over the
 * folder's age and falls back to age without one. Temporary files of interrupted durable writes
 * are swept separately.
 */
#include "media/ephemeral_store_hygiene.h"

#include "foundation/durable_file.h"
#include "foundation/core_log.h"
#include "foundation/held_folder.h"
#include "foundation/locations.h"
#include "foundation/process_liveness.h"
#include "media/file_times.h"
#include "runtime/process_exit_steps.h"

#include <charconv>
#include <mutex>
#include <set>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// The mutex guards both the set and the flag; it is held for bookkeeping only, not while folders
// are deleted.
struct OwnedStores {
  std::mutex mutex;
  std::set<fs::path> directories;
  bool exitHookRegistered = false;
};

// Allocated once and not freed, so no static destructor can destroy the set before the exit step
// reads it.
OwnedStores& ownedStores() {
  static OwnedStores* stores = new OwnedStores();  // outlives the exit hook
  return *stores;
}

void releaseAtExit() { EphemeralStoreHygiene::releaseAllOwned(); }

bool hasPrefix(const fs::path& directory, std::string_view prefix) {
  return directory.filename().string().starts_with(prefix);
}

// The later of creation and last modification; the distant past when neither is known.
std::optional<EphemeralStoreHygiene::Clock::time_point> lastTouched(const fs::path& entry, bool& isPlainDirectory) {
  auto times = FileTimes::read(entry);
  if (!times) return std::nullopt;
  isPlainDirectory = times->isDirectory;
  return times->latest();
}

}  // namespace

// Accepts one positive decimal number with blanks around it: " 4321\n" gives 4321. "12x" fails
// because parsing stops before the end, "99999999999" because it overflows 32 bits, and "0" or
// "-5" because a process id must be positive.
std::optional<std::int32_t> EphemeralStoreHygiene::parseOwnerMarker(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  // std::from_chars does not accept a leading plus sign, so one is removed by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::optional<std::int32_t> EphemeralStoreHygiene::ownerPID(const fs::path& directory) {
  auto text = DurableFile::readIfReadable(directory / pidFileName, {.limit = ownerMarkerReadLimit},
                                          "EphemeralStoreHygiene: the owner marker",
                                          "the folder counts as unmarked and is swept by its age");
  return text ? parseOwnerMarker(*text) : std::nullopt;
}

bool EphemeralStoreHygiene::defaultProcessLiveness(std::int32_t pid) { return processIsAlive(pid); }

std::vector<fs::path> EphemeralStoreHygiene::durableWriteRoots() {
  return {Locations::applicationCaches(), Locations::applicationData(), Locations::applicationConfig()};
}

std::vector<fs::path> EphemeralStoreHygiene::reapAbandonedWrites(
    const std::vector<fs::path>& roots, const std::function<bool(std::int32_t)>& isProcessAlive) {
  std::vector<fs::path> removed;
  // One try block covers all roots: an exception ends the whole sweep, and what was removed under
  // the earlier roots is still returned.
  try {
    for (const auto& root : roots) {
      auto below = DurableFile::removeAbandonedTemporariesBelow(root, abandonedWriteSweepDepth, isProcessAlive);
      removed.insert(removed.end(), below.begin(), below.end());
    }
  } catch (const std::exception& error) {
    CoreLog::error(std::string("EphemeralStoreHygiene: the sweep of abandoned writes stopped: ") + error.what());
  }
  return removed;
}

void EphemeralStoreHygiene::markOwner(const fs::path& directory, std::int32_t pid) {
  fs::path marker = directory / pidFileName;
  try {
    DurableFile::write(std::to_string(pid) + "\n", marker);
  } catch (const std::exception& error) {
    CoreLog::error("EphemeralStoreHygiene.claim: failed to write owner marker " + CoreLog::escaped(marker.string()) +
                   ": " + error.what());
  }
}

// The folder must exist before the marker can be written into it. If creating it throws, nothing
// is marked or remembered.
void EphemeralStoreHygiene::claim(const fs::path& directory, std::int32_t pid) {
  HeldFolder::reach(directory, HeldFolder::Missing::create);
  markOwner(directory, pid);
  auto& stores = ownedStores();
  std::lock_guard lock(stores.mutex);
  stores.directories.insert(directory);
  // Checked and set under the lock, so concurrent first claims install the exit step once.
  if (!stores.exitHookRegistered) {
    stores.exitHookRegistered = true;
    // On either end of the program, last: once its children have ended and
    // its unfinished exports' folders have gone.
    ProcessExitSteps::install(ProcessExitStep::releaseScratchFolders, releaseAtExit);
  }
}

void EphemeralStoreHygiene::release(const fs::path& directory) {
  // The name check comes before everything else, so a wrong path passed here is neither forgotten
  // nor deleted.
  if (!hasPrefix(directory, directoryPrefix)) return;
  {
    auto& stores = ownedStores();
    std::lock_guard lock(stores.mutex);
    // Erasing a folder that was not claimed has no effect, so release also works for one.
    stores.directories.erase(directory);
  }
  HeldFolder::removePathQuietly(directory);
}

void EphemeralStoreHygiene::releaseAllOwned() {
  // Works on a copy because release() locks the same mutex and erases from the same set; looping
  // over the set itself would deadlock.
  std::vector<fs::path> owned;
  {
    auto& stores = ownedStores();
    std::lock_guard lock(stores.mutex);
    owned.assign(stores.directories.begin(), stores.directories.end());
  }
  for (const auto& directory : owned) release(directory);
}

std::vector<fs::path> EphemeralStoreHygiene::reapStaleStores(const fs::path& folder, std::string_view prefix,
                                                             double staleAgeSeconds, Clock::time_point now,
                                                             const std::function<bool(std::int32_t)>& isProcessAlive) {
  std::vector<fs::path> reaped;
  if (prefix.size() < minimumPrefixLength) {
    CoreLog::error("EphemeralStoreHygiene: refused to sweep " + CoreLog::escaped(folder.string()) +
                   " with the too short name prefix \"" + CoreLog::escaped(prefix) + "\"");
    return reaped;
  }
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  // A folder that is missing or cannot be listed simply yields nothing to reap.
  if (error) return reaped;
  // Names are gathered before any deletion, because removing entries during a directory iteration
  // leaves it unspecified what the iterator still sees.
  std::vector<fs::path> candidates;
  for (const auto& entry : entries) {
    if (hasPrefix(entry.path(), prefix)) candidates.push_back(entry.path());
  }
  auto staleAge = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(staleAgeSeconds));
  for (const auto& candidate : candidates) {
    bool isPlainDirectory = false;
    auto touched = lastTouched(candidate, isPlainDirectory);
    if (!touched || !isPlainDirectory) continue;
    bool stale;
    // A marker settles the matter alone: a live owner keeps its folder however old it is, and a
    // dead one loses it at once.
    if (auto owner = ownerPID(candidate)) {
      stale = !isProcessAlive(*owner);
    } else {
      // With the default of 86400 seconds, an unmarked folder last touched 25 hours ago (90000
      // seconds) is stale, and one touched 23 hours ago is kept. The minimum is tested first
      // because subtracting it from now would overflow.
      stale = *touched == Clock::time_point::min() || now - *touched > staleAge;
    }
    if (!stale) continue;
    std::string removal;
    // Each removal has its own handler, so one folder that cannot be deleted does not stop the
    // sweep of the others.
    try {
      HeldFolder::reach(folder).remove(candidate.filename().string());
    } catch (const DurableFileError& error) {
      removal = error.reason();
    }
    if (removal.empty()) {
      reaped.push_back(candidate);
    } else {
      CoreLog::debug(
          [&] {
            return "EphemeralStoreHygiene: failed to reap " + CoreLog::escaped(candidate.string()) + ": " + removal;
          },
          "DEDAVA_DEBUG_EPHEMERAL");
    }
  }
  if (!reaped.empty()) {
    CoreLog::info("EphemeralStoreHygiene: reaped " + std::to_string(reaped.size()) + " stale " + std::string(prefix) +
                  "* director(ies) under " + CoreLog::escaped(folder.string()));
  }
  return reaped;
}

}  // namespace dedava
