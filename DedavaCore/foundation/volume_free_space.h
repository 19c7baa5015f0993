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
};

}  // namespace dedava
