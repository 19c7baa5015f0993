// The times a file system keeps of one entry, read with statx: last
// modification and birth (creation; absent where the file system keeps
// none), and what kind of entry it is. Symbolic links are not followed
// unless asked, so a sweep that judges entries by their times never judges
// a link's target.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace dedava {

struct FileTimes {
  using Clock = std::chrono::system_clock;

  std::optional<Clock::time_point> modified;
  std::optional<Clock::time_point> created;
  bool isDirectory = false;
  bool isSymbolicLink = false;

  // The later of the two; the distant past when neither is known.
  Clock::time_point latest() const;

  enum class Links { notFollowed, followed };
  // None when the entry's status can't be read.
  static std::optional<FileTimes> read(const std::filesystem::path& entry, Links links = Links::notFollowed);
};

// A seam for sweeps: what the file system says, or injected times in tests
// (Linux can't set a birth time back).
using FileTimesReader = std::function<std::optional<FileTimes>(const std::filesystem::path&)>;

}  // namespace dedava
