// An exclusive lock on "<file>.lock" beside a generated media file, held while
// the file is made. Test programs run in parallel and share the media folder:
// a second program that asks for the same file waits for the first to finish
// it and then uses it, instead of making it again. The lock is advisory
// (flock), waits, and ends with its owner or the owner's process.
#pragma once

#include "foundation/uuid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace dedava::testing {

class MediaFileLock {
 public:
  explicit MediaFileLock(const std::filesystem::path& file) {
    const std::filesystem::path path = file.string() + ".lock";
    do {
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw std::runtime_error("Could not open the media lock " + path.string() + ": " + failure());
    int result = 0;
    do {
      result = ::flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const std::string reason = failure();
      ::close(fd_);
      throw std::runtime_error("Could not lock the media lock " + path.string() + ": " + reason);
    }
  }
  MediaFileLock(const MediaFileLock&) = delete;
  MediaFileLock& operator=(const MediaFileLock&) = delete;
  ~MediaFileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  static std::string failure() { return std::generic_category().message(errno); }
  int fd_ = -1;
};

// The folder, made by make(partial) in a new folder beside it that is renamed
// into place once make returns, unless it exists. Programs that ask for it
// at once wait for the first (MediaFileLock); a make that throws leaves
// nothing.
template <typename Make>
std::filesystem::path folderMadeOnce(const std::filesystem::path& folder, Make&& make) {
  namespace fs = std::filesystem;
  if (fs::exists(folder)) return folder;
  MediaFileLock lock(folder);
  if (fs::exists(folder)) return folder;
  const fs::path partial = folder.parent_path() / (".partial-" + Uuid::random().text());
  struct RemovedUnlessRenamed {
    fs::path folder;
    ~RemovedUnlessRenamed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{partial};
  fs::create_directories(partial);
  make(partial);
  fs::rename(partial, folder);
  return folder;
}

}  // namespace dedava::testing
