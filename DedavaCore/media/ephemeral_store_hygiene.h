// Per-process scratch folders that do not pile up: a process marks the
// folders it owns with its id, deletes them when it exits (normally or at
// once, through std::quick_exit), and sweeps the folders of the same kind
// that a crashed or killed process left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace dedava {

struct EphemeralStoreHygiene {
  static constexpr std::string_view directoryPrefix = "DedavaEphemeral-";
  static constexpr std::string_view pidFileName = ".dedava-owner.pid";
  static constexpr double defaultStaleAge = 86400;  // seconds
  // A sweep refuses prefixes shorter than this: an empty one would match every entry.
  static constexpr std::size_t minimumPrefixLength = 8;

  using Clock = std::chrono::system_clock;

  // Creates the folder (throws std::filesystem::filesystem_error when it
  // cannot), writes the owner marker (a failure is logged) and remembers it
  // for the exit hook.
  static void claim(const std::filesystem::path& directory, std::int32_t pid);
  // Writes the owner marker into an existing folder, so that a sweep removes
  // it as soon as its owner is gone; a failure is logged (the folder is then
  // swept by age).
  static void markOwner(const std::filesystem::path& directory, std::int32_t pid);
  // Deletes a claimed folder; only folders named with `directoryPrefix` are touched.
  static void release(const std::filesystem::path& directory);
  static void releaseAllOwned();

  // Deletes the folders directly under `folder` whose names begin with
  // `prefix` and whose marked owner is gone, or, unmarked, that neither were
  // created nor changed within `staleAgeSeconds`. Returns what was deleted.
  static std::vector<std::filesystem::path> reapStaleStores(
      const std::filesystem::path& folder, std::string_view prefix, double staleAgeSeconds = defaultStaleAge,
      Clock::time_point now = Clock::now(),
      const std::function<bool(std::int32_t)>& isProcessAlive = defaultProcessLiveness);

  // The folders whose files are written durably outside any package: the
  // application's caches (media cache), data (transcript cache) and
  // settings folders.
  static std::vector<std::filesystem::path> durableWriteRoots();
  // How deep the start-up sweep looks below each root (the media cache keeps
  // its manifests three levels down).
  static constexpr int abandonedWriteSweepDepth = 3;

  // Run at start-up beside reapStaleStores: removes, in and below the roots,
  // the temporary files of durable writes that no live process may still
  // rename (their writer has ended). Never throws; returns what it removed.
  static std::vector<std::filesystem::path> reapAbandonedWrites(
      const std::vector<std::filesystem::path>& roots = durableWriteRoots(),
      const std::function<bool(std::int32_t)>& isProcessAlive = defaultProcessLiveness);

  static bool defaultProcessLiveness(std::int32_t pid);
  // The longest owner marker read: a process id and a line feed, with room
  // for blanks around them.
  static constexpr std::size_t ownerMarkerReadLimit = 256;
  // The marker's process id; none for a folder without a readable marker.
  // A marker that is no file (a FIFO is never waited on), is longer than
  // the limit or changed while it was read counts as none too, and is logged.
  static std::optional<std::int32_t> ownerPID(const std::filesystem::path& directory);
  static std::optional<std::int32_t> parseOwnerMarker(std::string_view text);
};

}  // namespace dedava
