// Another copy of the application in the tests: a forked child that holds a
// package's GUI presence lock (or another of its lock files, such as the
// write lock of a writer at work) until the holder is destroyed.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace dedava::testing {

class PresenceLockHolder {
 public:
  explicit PresenceLockHolder(const std::filesystem::path& package,
                              const std::string& lockFile = ".dedava-gui-open.lock") {
    const std::string lockPath = (package / lockFile).string();
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      // Only async-signal-safe calls after fork().
      int status = 1;
      const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      char signal = 'r';
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::write(ready[1], &signal, 1) == 1 &&
          ::read(release[0], &signal, 1) == 1) {
        status = 0;
      }
      _exit(status);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char signal = 0;
    holds_ = child_ > 0 && ::read(ready[0], &signal, 1) == 1;
    ::close(ready[0]);
    EXPECT_TRUE(holds_) << "the other process could not take the lock";
  }
  ~PresenceLockHolder() {
    if (release_ >= 0) {
      if (::write(release_, "x", 1) != 1) ADD_FAILURE() << "could not release the other process";
      ::close(release_);
    }
    int status = 0;
    if (child_ > 0) {
      EXPECT_EQ(::waitpid(child_, &status, 0), child_);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  PresenceLockHolder(const PresenceLockHolder&) = delete;
  PresenceLockHolder& operator=(const PresenceLockHolder&) = delete;

  bool holds() const { return holds_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool holds_ = false;
};

}  // namespace dedava::testing
