#include "foundation/durable_file.h"

#include "foundation/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dedava {

namespace fs = std::filesystem;

DurableFileError::DurableFileError(int errorNumber, std::string operation, fs::path path)
    : std::runtime_error("Could not " + operation + " " + path.string() + ": " + std::strerror(errorNumber)),
      errorNumber_(errorNumber),
      operation_(std::move(operation)),
      path_(std::move(path)) {}

namespace {

bool isUnsupportedFlush(int error) { return error == EINVAL || error == ENOTSUP || error == ENOTTY; }

void closeKeepingErrno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

void DurableFile::write(std::string_view bytes, const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  fs::path temporary = folder / ("." + target.filename().string() + "." + Uuid::random().text() + ".tmp");

  mode_t mode = 0600;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;

  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw DurableFileError(errno, "create", temporary);

  auto fail = [&](int error, const char* operation) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw DurableFileError(error, operation, temporary);
  };
  // The umask must not narrow a kept mode, nor widen a new one.
  if (::fchmod(fd, mode) != 0) fail(errno, "create");

  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write");
    }
    written += static_cast<std::size_t>(got);
  }
  if (::fdatasync(fd) != 0) {
    int error = errno;
    if (!isUnsupportedFlush(error) || ::fsync(fd) != 0) fail(isUnsupportedFlush(error) ? errno : error, "sync");
  }
  if (::close(fd) != 0 && errno != EINTR) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw DurableFileError(error, "write", temporary);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw DurableFileError(error, "rename", target);
  }

  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) throw DurableFileError(errno, "open", folder);
  if (::fsync(folderFd) != 0 && !isUnsupportedFlush(errno)) {
    int error = errno;
    closeKeepingErrno(folderFd);
    throw DurableFileError(error, "sync", folder);
  }
  ::close(folderFd);
}

std::string DurableFile::read(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw DurableFileError(errno, "open", file);
  std::string contents;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      throw DurableFileError(error, "read", file);
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return contents;
}

std::optional<std::string> DurableFile::readIfReadable(const fs::path& file) noexcept {
  try {
    return read(file);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace dedava
