/*
 * Measures the free space a path would have, even before the path exists, by asking the file
 * system of its nearest existing ancestor. The climb gives up at mount folders, so an absent drive
 * yields no figure instead of the root volume's.
 */
#include "foundation/volume_free_space.h"

#include "foundation/format.h"

#include <cstdlib>

#include <limits>
#include <system_error>

#include <sys/statvfs.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Folders under which drives are mounted: a missing path below them stands for
// a drive that is not there, not for a folder on the root volume.
bool isMountRoot(const fs::path& folder) {
  const fs::path generic = folder.lexically_normal();
  if (generic == "/" || generic == "/Volumes" || generic == "/mnt" || generic == "/media" || generic == "/run/media") {
    return true;
  }
  const fs::path parent = generic.parent_path();
  // Covers per-user mount folders: for a missing "/media/ana/Disk" the parent "/media/ana" counts
  // as a mount root.
  return parent == "/media" || parent == "/run/media";
}

}  // namespace

std::optional<std::int64_t> VolumeFreeSpace::bytes(const fs::path& path) {
  std::error_code error;
  fs::path current = fs::absolute(path, error).lexically_normal();
  if (error || current.empty()) return std::nullopt;
  // A trailing slash leaves an empty file name; dropping it turns "/a/b/" into "/a/b".
  if (current.has_filename() == false && current != current.root_path()) current = current.parent_path();
  while (!fs::exists(current, error)) {
    const fs::path parent = current.parent_path();
    if (parent == current || isMountRoot(parent)) return std::nullopt;
    current = parent;
  }
  struct statvfs status {};
  if (::statvfs(current.c_str(), &status) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize, with f_bsize as the fallback when that is zero.
  const unsigned long long blockSize = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  const unsigned long long blocks = status.f_bavail;
  constexpr auto largest = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  // Dividing first detects a product past the int64_t range before it can overflow, and caps it.
  if (blockSize != 0 && blocks > largest / blockSize) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * blockSize);
}

std::int64_t VolumeFreeSpace::workingMargin(std::int64_t standardBytes) {
  const char* setting = std::getenv("DEDAVA_WORKING_MARGIN_BYTES");
  if (setting == nullptr) return standardBytes;
  const std::optional<std::int64_t> bytes = parseInteger(setting);
  // The setting can only lower the margin; negative, unparsable or larger values leave the
  // standard one.
  return bytes && *bytes >= 0 && *bytes < standardBytes ? *bytes : standardBytes;
}

}  // namespace dedava
