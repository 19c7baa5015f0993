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
#include <type_traits>
#include <utility>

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

// `target` (a file or a folder), made by make(partial) unless it is there:
// the first program of a build that asks makes it aside and renames it into
// place, so no program sees a half-made one, and one that finds another
// making it waits for it (MediaFileLock). make may return false when it
// failed; then, as when it throws, nothing is left.
template <typename Make>
std::filesystem::path madeOnce(const std::filesystem::path& target, Make&& make) {
  namespace fs = std::filesystem;
  if (fs::exists(target)) return target;
  MediaFileLock lock(target);
  if (fs::exists(target)) return target;
  const fs::path partial = target.parent_path() / (".partial-" + Uuid::random().text() + "-" + target.filename().string());
  struct RemovedUnlessRenamed {
    fs::path made;
    ~RemovedUnlessRenamed() {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    }
  } cleanup{partial};
  if constexpr (std::is_void_v<std::invoke_result_t<Make, const fs::path&>>) {
    make(partial);
  } else {
    if (!make(partial)) return target;
  }
  fs::rename(partial, target);
  return target;
}

// The file `name` in `folder`, made once as above.
template <typename Make>
std::filesystem::path madeOnce(const std::filesystem::path& folder, const std::string& name, Make&& make) {
  std::filesystem::create_directories(folder);
  return madeOnce(folder / name, std::forward<Make>(make));
}

// The folder, made once as above: make fills the new folder it is given.
template <typename Make>
std::filesystem::path folderMadeOnce(const std::filesystem::path& folder, Make&& make) {
  return madeOnce(folder, [&](const std::filesystem::path& partial) {
    std::filesystem::create_directories(partial);
    make(partial);
  });
}

}  // namespace dedava::testing
