// Folder trees for the tests of what walks or writes below a folder: a chain
// of folders nested far deeper than a path may be long, made and removed one
// descriptor at a time, and a child process that reads folders as the
// permissions say, as an ordinary user does, even when the tests run as root.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace dedava::testing {

// Folders named `name` nested `depth` deep inside `folder` (`folder/name/name/...`),
// made from each one's descriptor, so that no path longer than one name is
// ever given to the system. Returns whether all were made.
inline bool makeNestedFolders(const std::filesystem::path& folder, const std::string& name, std::size_t depth) {
  int current = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return false;
  for (std::size_t level = 0; level < depth; ++level) {
    if (::mkdirat(current, name.c_str(), 0755) != 0 && errno != EEXIST) break;
    const int below = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    current = below;
    if (current < 0) return false;
    if (level + 1 == depth) {
      ::close(current);
      return true;
    }
  }
  ::close(current);
  return depth == 0;
}

// Drops the capabilities that let root read and enter any folder, so that
// this process meets the permissions as their owner does. Called in a child
// process of the test; without them already, it changes nothing.
inline bool meetPermissionsAsTheirOwner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace dedava::testing
