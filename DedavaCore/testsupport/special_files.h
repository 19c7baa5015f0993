// What tests put where a program's output goes, to see that it is never
// replaced: a character device made in the test's own folder (never the
// machine's /dev/null), a FIFO and a link to nothing; and the state of a
// folder, to see that a run left everything in it as it was.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace dedava::testing {

// A character device node with the numbers of /dev/null at the path. mknod
// needs root (CAP_MKNOD), as the tests have in CI; without it the test fails
// and says so.
inline std::filesystem::path makeCharacterDevice(const std::filesystem::path& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    ADD_FAILURE() << "mknod " << path << ": " << std::strerror(errno)
                  << (::geteuid() != 0 ? " (a device node needs root: run the tests as root, as CI does)" : "");
  }
  return path;
}

inline std::filesystem::path makeFifoAt(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
  return path;
}

inline std::filesystem::path makeDanglingLink(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_symlink("no-such-target", path, error);
  if (error) ADD_FAILURE() << "symlink " << path << ": " << error.message();
  return path;
}

// One line per entry at any depth below the folder, links not followed, in
// name order: its path, type, mode, size, device numbers and a link's target.
inline std::string folderState(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    std::string line = it->path().lexically_relative(folder).string() + " mode=" + std::to_string(status.st_mode) +
                       " rdev=" + std::to_string(status.st_rdev);
    if (S_ISREG(status.st_mode)) line += " size=" + std::to_string(status.st_size);
    if (S_ISLNK(status.st_mode)) line += " -> " + std::filesystem::read_symlink(it->path(), error).string();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string state;
  for (const auto& line : lines) state += line + "\n";
  return state;
}

}  // namespace dedava::testing
