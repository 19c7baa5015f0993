#include "foundation/held_folder.h"

#include "foundation/core_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr int heldFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

bool isUnsupportedFlush(int error) { return error == EINVAL || error == ENOTSUP || error == ENOTTY; }

std::mutex folderSyncMutex;
std::function<int(int)> folderSyncOverride;

// 0, or the errno of a failed flush. A folder that cannot be flushed on its
// file system counts as flushed.
int syncFolder(int folderFd) {
  {
    std::lock_guard lock(folderSyncMutex);
    if (folderSyncOverride) return folderSyncOverride(folderFd);
  }
  if (::fsync(folderFd) == 0 || isUnsupportedFlush(errno)) return 0;
  return errno;
}

// The mode of a new file of that access: none leaves it to the umask.
std::optional<mode_t> newFileMode(DurableFile::Access access) {
  if (access == DurableFile::Access::published) return std::nullopt;
  return 0600;
}

bool isPlainName(const fs::path& name) {
  return !name.empty() && name != "." && name != ".." && !name.has_root_path() &&
         name.string().find('/') == std::string::npos;
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// A folder entered while a tree is removed: its name in the folder above and
// its identity, which the way back up through ".." must meet again.
struct EnteredFolder {
  std::string name;
  dev_t device;
  ino_t inode;
};

// Opens the folder `name` of the folder at `parentFd` without following a
// link and records it; -1 with errno on failure.
int enter(int parentFd, const std::string& name, std::vector<EnteredFolder>& entered) {
  struct stat status {};
  const int fd = ::openat(parentFd, name.c_str(), heldFolderFlags | O_NOFOLLOW);
  if (fd >= 0 && ::fstat(fd, &status) == 0) {
    entered.push_back({name, status.st_dev, status.st_ino});
    return fd;
  }
  const int error = errno;
  closeQuietly(fd);
  errno = error;
  return -1;
}

// Removes the plain entries of the folder at `fd`, up to its first folder,
// whose name it returns (none once the folder holds nothing but what could
// not be told); 0 or the errno of the step that failed in `error`.
std::optional<std::string> removeFilesUpToAFolder(int fd, int& error) {
  error = 0;
  const int listing = ::openat(fd, ".", heldFolderFlags);
  DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
  if (stream == nullptr) {
    error = errno;
    closeQuietly(listing);
    return std::nullopt;
  }
  std::optional<std::string> folder;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char kind = entry->d_type;
    struct stat status {};
    if (kind == DT_UNKNOWN && ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      kind = static_cast<unsigned char>(IFTODT(status.st_mode));
    }
    if (kind == DT_DIR) {
      folder.emplace(name);
      break;
    }
    if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
      error = errno;
      break;
    }
  }
  ::closedir(stream);
  return error == 0 ? folder : std::nullopt;
}

// Removes the folder `name` of the folder at `topFd` with everything in it,
// never following a link, holding one folder open at a time whatever the
// depth: the way back up goes through "..", checked to be the folder that
// was entered. 0 or the errno of the step that failed.
int removeTree(int topFd, const std::string& name) {
  std::vector<EnteredFolder> entered;
  int current = enter(topFd, name, entered);
  if (current < 0) return errno;
  for (;;) {
    int error = 0;
    if (const auto folder = removeFilesUpToAFolder(current, error)) {
      const int below = enter(current, *folder, entered);
      if (below < 0) {
        error = errno;
        ::close(current);
        return error;
      }
      ::close(current);
      current = below;
      continue;
    }
    if (error != 0) {
      ::close(current);
      return error;
    }
    const EnteredFolder emptied = entered.back();
    entered.pop_back();
    if (entered.empty()) {
      ::close(current);
      return ::unlinkat(topFd, emptied.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
    }
    const int above = ::openat(current, "..", heldFolderFlags);
    ::close(current);
    struct stat status {};
    if (above < 0 || ::fstat(above, &status) != 0) {
      error = errno;
      closeQuietly(above);
      return error;
    }
    if (status.st_dev != entered.back().device || status.st_ino != entered.back().inode) {
      ::close(above);
      return EXDEV;  // moved while it was emptied: what lies above now is not ours to touch
    }
    if (::unlinkat(above, emptied.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      error = errno;
      ::close(above);
      return error;
    }
    current = above;
  }
}

}  // namespace

HeldFolder::HeldFolder(int fd, fs::path path, fs::path top) : fd_(fd), path_(std::move(path)), top_(std::move(top)) {}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), top_(std::move(other.top_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    closeQuietly(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    top_ = std::move(other.top_);
  }
  return *this;
}

HeldFolder::~HeldFolder() { closeQuietly(fd_); }

HeldFolder HeldFolder::open(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), heldFolderFlags);
  if (fd < 0) throw DurableFileError(errno, "open", folder);
  return HeldFolder(fd, folder, folder);
}

HeldFolder HeldFolder::below(const fs::path& relative, Missing missing) const {
  std::vector<fs::path> names(relative.begin(), relative.end());
  if (!names.empty() && names.back().empty()) names.pop_back();  // a trailing separator
  if (!relative.is_relative() || !std::all_of(names.begin(), names.end(), isPlainName)) {
    throw DurableFileError("open", path_ / relative, "its name does not lead inside " + path_.string());
  }
  HeldFolder current(::dup(fd_), path_, top_);
  if (current.fd_ < 0) throw DurableFileError(errno, "open", path_);
  for (const fs::path& name : names) {
    const fs::path reached = current.path_ / name;
    int fd = ::openat(current.fd_, name.c_str(), heldFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && missing == Missing::create) {
      if (::mkdirat(current.fd_, name.c_str(), 0755) != 0 && errno != EEXIST) {
        throw DurableFileError(errno, "create", reached);
      }
      fd = ::openat(current.fd_, name.c_str(), heldFolderFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
      const int error = errno;
      const auto found = current.status(name.string());
      if (found && S_ISLNK(found->st_mode)) {
        throw DurableFileError("open", reached,
                               "it is a link, and only what lies inside " + top_.string() + " is written");
      }
      // A FIFO, a device or a socket is refused as what no write makes; a
      // file in the way fails as the system says.
      if (found && !S_ISREG(found->st_mode) && !S_ISDIR(found->st_mode)) {
        std::string reason = DurableFile::notAFileReason(found->st_mode);
        reason.replace(reason.rfind("a file"), std::string_view("a file").size(), "a folder");
        throw DurableFileError("open", reached, reason);
      }
      throw DurableFileError(error == ELOOP ? ENOTDIR : error, "open", reached);
    }
    current = HeldFolder(fd, reached, top_);
  }
  return current;
}

void HeldFolder::setFolderSyncForTesting(std::function<int(int)> folderSync) {
  std::lock_guard lock(folderSyncMutex);
  folderSyncOverride = std::move(folderSync);
}

void HeldFolder::flushAfterRename(std::string_view written) const {
  // After the rename the new content is in place: a folder that cannot be
  // flushed only means a power loss now may bring back the old version.
  if (const int error = syncFolder(fd_); error != 0) {
    CoreLog::error("DurableFile: wrote " + CoreLog::escaped(pathOf(written).string()) +
                   "; its folder was not flushed, so a power loss now may bring back the previous version: " +
                   CoreLog::escaped(DurableFileError(error, "sync", path_).what()));
  }
}

namespace {

// The bytes in a new, flushed temporary file in the folder, with the mode:
// exactly `mode` when given, else what the umask leaves of 0666. Returns
// its name.
std::string writtenTemporary(const HeldFolder& folder, std::string_view bytes, std::string_view target,
                             std::optional<mode_t> mode) {
  const std::string temporary = DurableFile::temporaryName(target);
  const int fd = ::openat(folder.descriptor(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          mode ? 0600 : 0666);
  if (fd < 0) throw DurableFileError(errno, "create", folder.pathOf(temporary));

  auto fail = [&](int error, const char* operation) {
    ::close(fd);
    ::unlinkat(folder.descriptor(), temporary.c_str(), 0);
    throw DurableFileError(error, operation, folder.pathOf(temporary));
  };
  // The umask must not narrow a kept mode, nor widen a private one.
  if (mode && ::fchmod(fd, *mode) != 0) fail(errno, "create");

  if (const int error = DurableFile::writeAll(fd, bytes)) fail(error, "write");
  if (::fdatasync(fd) != 0) {
    const int error = errno;
    if (!isUnsupportedFlush(error) || ::fsync(fd) != 0) fail(isUnsupportedFlush(error) ? errno : error, "sync");
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    ::unlinkat(folder.descriptor(), temporary.c_str(), 0);
    throw DurableFileError(error, "write", folder.pathOf(temporary));
  }
  return temporary;
}

// Renames without replacing (an exclusive rename, or on file systems without
// one a hard link and removal of the old name); 0, EEXIST or the errno.
int renameAtWithoutReplacing(int fromFd, const char* from, int toFd, const char* to) {
  if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(fromFd, from, toFd, to, 0) != 0) return errno;
  ::unlinkat(fromFd, from, 0);
  return 0;
}

}  // namespace

void HeldFolder::write(std::string_view name, std::string_view bytes, DurableFile::Access access) const {
  const std::string target(name);
  std::optional<mode_t> mode = newFileMode(access);
  if (const auto existing = status(target); existing && S_ISREG(existing->st_mode)) mode = existing->st_mode & 07777;
  const std::string temporary = writtenTemporary(*this, bytes, target, mode);
  if (::renameat(fd_, temporary.c_str(), fd_, target.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(fd_, temporary.c_str(), 0);
    throw DurableFileError(error, "rename", pathOf(target));
  }
  flushAfterRename(target);
}

bool HeldFolder::writeNew(std::string_view name, std::string_view bytes, DurableFile::Access access) const {
  const std::string target(name);
  const std::string temporary = writtenTemporary(*this, bytes, target, newFileMode(access));
  const int error = renameAtWithoutReplacing(fd_, temporary.c_str(), fd_, target.c_str());
  if (error != 0) ::unlinkat(fd_, temporary.c_str(), 0);
  if (error == EEXIST) return false;
  if (error != 0) throw DurableFileError(error, "rename", pathOf(target));
  flushAfterRename(target);
  return true;
}

void HeldFolder::moveInto(const fs::path& finished, std::string_view name) const {
  // An absolute path is opened and renamed as it leads; a name, in this folder.
  const fs::path named = finished.is_absolute() ? finished : path_ / finished;
  const std::string target(name);
  const int fd = ::openat(fd_, finished.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw DurableFileError(errno, "open", named);
  if (::fsync(fd) != 0 && !isUnsupportedFlush(errno)) {
    const int error = errno;
    ::close(fd);
    throw DurableFileError(error, "sync", named);
  }
  ::close(fd);
  if (::renameat(fd_, finished.c_str(), fd_, target.c_str()) != 0) {
    throw DurableFileError(errno, "rename", pathOf(target));
  }
  flushAfterRename(target);
}

void HeldFolder::rename(const fs::path& from, std::string_view to) const {
  const std::string target(to);
  if (::renameat(fd_, from.c_str(), fd_, target.c_str()) != 0) throw DurableFileError(errno, "rename", pathOf(target));
}

bool HeldFolder::remove(std::string_view name) const {
  const std::string entry(name);
  struct stat found {};
  if (::fstatat(fd_, entry.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw DurableFileError(errno, "remove", pathOf(entry));
  }
  const int error = S_ISDIR(found.st_mode)                   ? removeTree(fd_, entry)
                    : ::unlinkat(fd_, entry.c_str(), 0) == 0 ? 0
                                                             : errno;
  if (error == ENOENT) return false;
  if (error != 0) throw DurableFileError(error, "remove", pathOf(entry));
  return true;
}

int HeldFolder::openFile(std::string_view name, int flags, mode_t mode) const {
  const std::string entry(name);
  int fd = -1;
  do {
    fd = ::openat(fd_, entry.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw DurableFileError(errno, "open", pathOf(entry));
  // Waiting was only kept from the open; what the caller does with the file may wait.
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

std::optional<struct stat> HeldFolder::status(std::string_view name) const {
  struct stat found {};
  if (::fstatat(fd_, std::string(name).c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return found;
}

std::vector<std::string> HeldFolder::names() const {
  const int fd = ::openat(fd_, ".", heldFolderFlags);
  if (fd < 0) throw DurableFileError(errno, "read", path_);
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    throw DurableFileError(error, "read", path_);
  }
  std::vector<std::string> found;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") found.emplace_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) throw DurableFileError(error, "read", path_);
  return found;
}

}  // namespace dedava
