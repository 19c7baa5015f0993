#include "foundation/held_folder.h"

#include "foundation/core_log.h"
#include "foundation/locations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

namespace {

// The names of `path` past `folder`, when it lies at or below it.
std::optional<fs::path> relativeBelow(const fs::path& path, const fs::path& folder) {
  auto inPath = path.begin();
  for (const fs::path& name : folder) {
    if (inPath == path.end() || *inPath != name) return std::nullopt;
    ++inPath;
  }
  fs::path relative;
  for (; inPath != path.end(); ++inPath) relative /= *inPath;
  return relative;
}

}  // namespace

fs::path HeldFolder::standardized(const fs::path& path) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  fs::path normal = absolute.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

HeldFolder HeldFolder::open(const fs::path& folder, Missing missing, mode_t mode) {
  if (missing == Missing::fail) return open(folder);
  const fs::path wanted = standardized(folder);
  fs::path there = wanted;
  fs::path rest;
  for (;;) {
    const int fd = ::open(there.c_str(), heldFolderFlags);
    if (fd >= 0) {
      HeldFolder held = HeldFolder(fd, there, there).below(rest, Missing::create, mode);
      held.path_ = folder;
      return held;
    }
    if (errno != ENOENT || !there.has_relative_path()) throw DurableFileError(errno, "open", there);
    rest = rest.empty() ? there.filename() : there.filename() / rest;
    there = there.parent_path();
  }
}

std::vector<fs::path> HeldFolder::ownFolders() {
  std::vector<fs::path> folders = {Locations::applicationData(), Locations::applicationCaches(),
                                   Locations::applicationConfig(), Locations::applicationState()};
  for (fs::path& folder : folders) folder = standardized(folder);
  return folders;
}

HeldFolder HeldFolder::reach(const fs::path& folder, Missing missing, mode_t mode) {
  const fs::path wanted = standardized(folder);
  std::optional<fs::path> own;
  std::optional<fs::path> relative;
  for (const fs::path& candidate : ownFolders()) {
    auto below = relativeBelow(wanted, candidate);
    // The innermost one, should one base folder lie inside another.
    if (below && (!own || std::distance(candidate.begin(), candidate.end()) > std::distance(own->begin(), own->end()))) {
      own = candidate;
      relative = std::move(below);
    }
  }
  if (!own) return open(folder, missing, mode);
  HeldFolder top = open(*own, missing, mode);
  top.top_ = *own;
  HeldFolder held = top.below(*relative, missing, mode);
  held.path_ = folder;
  return held;
}

bool HeldFolder::removePath(const fs::path& path) {
  const fs::path name = path.filename();
  if (!isPlainName(name)) throw DurableFileError("remove", path, "its name is no name of a file");
  std::optional<HeldFolder> folder;
  try {
    folder.emplace(reach(path.has_parent_path() ? path.parent_path() : fs::path(".")));
  } catch (const DurableFileError& error) {
    if (error.errorNumber() == ENOENT) return false;
    throw;
  }
  return folder->remove(name.string());
}

bool HeldFolder::removePathQuietly(const fs::path& path) noexcept {
  try {
    return removePath(path);
  } catch (...) {
    return false;
  }
}

HeldFolder HeldFolder::below(const fs::path& relative, Missing missing) const { return below(relative, missing, 0755); }

HeldFolder HeldFolder::below(const fs::path& relative, Missing missing, mode_t mode) const {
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
      if (::mkdirat(current.fd_, name.c_str(), mode) != 0 && errno != EEXIST) {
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
  struct stat made {};
  ::fstat(fd, &made);

  // A failed write removes its temporary file, and only that file.
  auto fail = [&](int error, const char* operation) {
    ::close(fd);
    folder.removeIfSame(temporary, made);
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
    folder.removeIfSame(temporary, made);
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

bool HeldFolder::removeFile(std::string_view name) const noexcept {
  const std::string entry(name);
  struct stat found {};
  if (::fstatat(fd_, entry.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(found.st_mode)) return false;
  return ::unlinkat(fd_, entry.c_str(), 0) == 0;
}

bool HeldFolder::removeFilePath(const fs::path& path) noexcept {
  try {
    const fs::path name = path.filename();
    if (!isPlainName(name)) return false;
    return reach(path.has_parent_path() ? path.parent_path() : fs::path(".")).removeFile(name.string());
  } catch (...) {
    return false;
  }
}

bool HeldFolder::removeIfSame(std::string_view name, const struct stat& made) const noexcept {
  const std::string entry(name);
  struct stat found {};
  if (::fstatat(fd_, entry.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (found.st_dev != made.st_dev || found.st_ino != made.st_ino) return false;
  if (S_ISDIR(found.st_mode)) return removeTree(fd_, entry) == 0;
  return ::unlinkat(fd_, entry.c_str(), 0) == 0;
}

namespace {

// Why what has that status is not written as a file of the folder; none for
// a plain file.
std::optional<DurableFileError> refusalToWrite(const struct stat& found, const fs::path& path, const fs::path& top,
                                               std::string_view done = "written") {
  if (S_ISREG(found.st_mode)) return std::nullopt;
  if (S_ISLNK(found.st_mode)) {
    return DurableFileError("open", path,
                            "it is a link, and only what lies inside " + top.string() + " is " + std::string(done));
  }
  if (S_ISDIR(found.st_mode)) return DurableFileError(EISDIR, "open", path);
  return DurableFileError("open", path, DurableFile::notAFileReason(found.st_mode));
}

}  // namespace

int HeldFolder::openForWriting(std::string_view name, int flags, mode_t mode) const {
  const std::string entry(name);
  if (const auto found = status(entry)) {
    if (auto refusal = refusalToWrite(*found, pathOf(entry), top_)) throw *refusal;
  }
  int fd = -1;
  do {
    fd = ::openat(fd_, entry.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // Put in its place since it was looked at: a link (ELOOP), a FIFO with
    // no reader (ENXIO).
    if (const auto found = status(entry)) {
      if (auto refusal = refusalToWrite(*found, pathOf(entry), top_)) throw *refusal;
    }
    throw DurableFileError(error, "open", pathOf(entry));
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int error = errno;
    ::close(fd);
    throw DurableFileError(error, "open", pathOf(entry));
  }
  if (auto refusal = refusalToWrite(opened, pathOf(entry), top_)) {
    ::close(fd);
    throw *refusal;
  }
  if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    throw DurableFileError(error, "write", pathOf(entry));
  }
  // Waiting was only kept from the open; a plain file's writes wait as they do.
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

std::string HeldFolder::readFile(std::string_view name, std::size_t limit) const {
  const std::string entry(name);
  if (const auto found = status(entry)) {
    if (auto refusal = refusalToWrite(*found, pathOf(entry), top_, "read")) throw *refusal;
  }
  const int fd = openFile(entry, O_RDONLY);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int error = errno;
    ::close(fd);
    throw DurableFileError(error, "read", pathOf(entry));
  }
  if (auto refusal = refusalToWrite(opened, pathOf(entry), top_, "read")) {
    ::close(fd);
    throw *refusal;
  }
  std::string contents;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw DurableFileError(error, "read", pathOf(entry));
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
    if (contents.size() > limit) {
      ::close(fd);
      throw DurableFileError("read", pathOf(entry), "it holds more than " + std::to_string(limit) + " bytes");
    }
  }
  ::close(fd);
  return contents;
}

int HeldFolder::openForAppending(std::string_view name, mode_t mode) const {
  return openForWriting(name, O_WRONLY | O_APPEND | O_CREAT, mode);
}

std::optional<int> HeldFolder::lock(std::string_view name, mode_t mode) const {
  const std::string entry(name);
  constexpr int tries = 8;
  for (int attempt = 0; attempt < tries; ++attempt) {
    const int fd = openForWriting(entry, O_RDWR | O_CREAT, mode);
    int result = 0;
    do {
      result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return std::nullopt;
      throw DurableFileError(error, "lock", pathOf(entry));
    }
    // The holder before may have removed or replaced the file between the
    // open and the lock: then the lock holds nothing anyone else looks at.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::fstatat(fd_, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return fd;
    }
    ::close(fd);
  }
  return std::nullopt;
}

void HeldFolder::renameInto(std::string_view from, const HeldFolder& into, std::string_view to) const {
  const std::string source(from);
  const std::string target(to);
  if (::renameat(fd_, source.c_str(), into.fd_, target.c_str()) != 0) {
    throw DurableFileError(errno, "rename", into.pathOf(target));
  }
}

int HeldFolder::renameIntoWithoutReplacing(std::string_view from, const HeldFolder& into,
                                           std::string_view to) const noexcept {
  return renameAtWithoutReplacing(fd_, std::string(from).c_str(), into.fd_, std::string(to).c_str());
}

std::optional<struct stat> HeldFolder::status(std::string_view name) const {
  struct stat found {};
  if (::fstatat(fd_, std::string(name).c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return found;
}

std::optional<HeldFolder::Listing> HeldFolder::listed(const fs::path& folder) {
  try {
    HeldFolder reached = reach(folder);
    std::vector<std::string> names = reached.names();
    return Listing{std::move(reached), std::move(names)};
  } catch (const DurableFileError&) {
    return std::nullopt;
  }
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
