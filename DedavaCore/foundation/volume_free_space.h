// Free bytes on the volume that holds a path, for the scratch-space checks
// before large writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace dedava {

struct VolumeFreeSpace {
  // The bytes this user may still write on the volume of the first existing
  // folder on the way up from the path. None when the walk reaches "/" or a
  // mount root of removable media ("/Volumes", "/mnt", "/media", "/media/USER",
  // "/run/media/USER"): a drive that is not mounted must not be reported with
  // the space of the volume beneath it. None also when the query fails.
  static std::optional<std::int64_t> bytes(const std::filesystem::path& path);

  // The room a large write leaves free beyond its own size: standardBytes, or
  // less where the launch setting DEDAVA_WORKING_MARGIN_BYTES names a smaller
  // whole number of bytes (anything else in it is ignored). The test suite
  // sets it, so that its small writes do not hinge on how full the disk of the
  // machine running it happens to be.
  static std::int64_t workingMargin(std::int64_t standardBytes);
};

}  // namespace dedava
