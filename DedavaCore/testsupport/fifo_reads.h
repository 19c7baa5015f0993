// Reads that must not wait on a FIFO put where a file belongs: the read runs
// on a thread of its own under a watchdog, so one that waits fails its test
// instead of hanging the suite.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

namespace dedava::testing {

// A FIFO at the path, with no writer; fails the test when it cannot be made.
inline std::filesystem::path makeFifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
  return path;
}

// A file of `bytes` bytes that starts with `start`, padded with `fill`.
inline std::filesystem::path writeOversized(const std::filesystem::path& path, std::size_t bytes,
                                            const std::string& start = {}, char fill = ' ') {
  std::string content = start;
  if (content.size() < bytes) content.append(bytes - content.size(), fill);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ADD_FAILURE() << "write " << path << ": " << std::strerror(errno);
  }
  if (fd >= 0) ::close(fd);
  return path;
}

// Runs the read of `file` on a thread of its own and returns what it returns
// (or throws what it throws). A read still under way after `patience` waits
// on a FIFO: the test fails, and the FIFO's write side is then opened and
// closed until the read returns, so each open or read that waits sees the
// end of the file and the test goes on.
template <typename Read>
auto readsWithoutWaiting(const std::filesystem::path& file, Read&& read,
                         std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  auto result = std::async(std::launch::async, std::forward<Read>(read));
  if (result.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << file << " waited for more than " << patience.count() << " ms";
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  return result.get();
}

}  // namespace dedava::testing
