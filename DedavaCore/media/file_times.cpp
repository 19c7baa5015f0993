/*
 * Reads an entry's times and kind with one statx call and picks the later of the two times.
 */
#include "media/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace dedava {

FileTimes::Clock::time_point FileTimes::latest() const {
  auto latest = Clock::time_point::min();
  if (modified) latest = std::max(latest, *modified);
  if (created) latest = std::max(latest, *created);
  return latest;
}

std::optional<FileTimes> FileTimes::read(const std::filesystem::path& entry, Links links) {
  struct statx info {};
  int flags = links == Links::followed ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, entry.c_str(), flags, STATX_TYPE | STATX_MTIME | STATX_BTIME, &info) != 0) return std::nullopt;
  auto toTime = [](const statx_timestamp& stamp) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                         std::chrono::nanoseconds(stamp.tv_nsec)));
  };
  FileTimes times;
  times.isDirectory = S_ISDIR(info.stx_mode);
  times.isSymbolicLink = S_ISLNK(info.stx_mode);
  // stx_mask tells which of the requested fields statx really filled, so a missing time leaves its
  // optional empty instead of holding 1970.
  if (info.stx_mask & STATX_MTIME) times.modified = toTime(info.stx_mtime);
  // A birth time of exactly zero counts as absent even when the mask claims it; latest() then
  // rests on the modification time.
  if ((info.stx_mask & STATX_BTIME) && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0)) {
    times.created = toTime(info.stx_btime);
  }
  return times;
}

}  // namespace dedava
