#include "project/package_locks.h"

#include "foundation/durable_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view writeLockName = "dedava-cli write lock";
constexpr std::string_view presenceLockName = "GUI presence lock";

std::string systemText(int errorNumber) { return std::generic_category().message(errorNumber); }

std::string failureText(std::string_view word, std::string_view name, const fs::path& path, int errorNumber) {
  return "Could not " + std::string(word) + " the " + std::string(name) + " at " + path.string() + ": " +
         systemText(errorNumber);
}

void unlockAndClose(int fd) noexcept {
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace

HeldPackageLock& HeldPackageLock::operator=(HeldPackageLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldPackageLock::~HeldPackageLock() { release(); }

void HeldPackageLock::release() noexcept {
  if (fd_ >= 0) unlockAndClose(fd_);
  fd_ = -1;
}

int lockExclusively(const fs::path& path, std::string_view name, std::string_view verb,
                    const DedavaPackageWriteLockError& contended) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throw DedavaPackageWriteLockError::message(failureText(verb == "probe" ? "probe" : "open", name, path, errno));
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return fd;
  int errorNumber = errno;
  ::close(fd);
  if (errorNumber == EWOULDBLOCK) throw contended;
  throw DedavaPackageWriteLockError::message(failureText(verb, name, path, errorNumber));
}

void DedavaPackageWriteLock::ensurePackageDirectory(const fs::path& packageURL) {
  fs::create_directories(packageURL);
  if (!fs::is_directory(packageURL)) {
    throw fs::filesystem_error("cannot create package folder", packageURL,
                               std::make_error_code(std::errc::not_a_directory));
  }
}

DedavaPackageWriteLock DedavaPackageWriteLock::acquire(const fs::path& packageURL) {
  DedavaPackageWriteLock lock(lockExclusively(packageURL / filename, writeLockName, "acquire",
                                              DedavaPackageWriteLockError::contended(std::string(contendedText))));
  // The probe fails with the write lock still in `lock`, whose destruction
  // releases it before the error reaches the caller.
  int probe = lockExclusively(packageURL / DedavaGUIPresenceLock::filename, presenceLockName, "probe",
                              DedavaPackageWriteLockError::message(std::string(openInAppText)));
  unlockAndClose(probe);
  // Every writer holds this lock, so the temporary files of writes that
  // ended without their rename (the writer was killed) can go now: those of
  // live writers are kept by the sweep itself.
  DurableFile::removeAbandonedTemporariesBelow(packageURL, abandonedWriteSweepDepth);
  return lock;
}

DedavaGUIPresenceLock DedavaGUIPresenceLock::acquire(const fs::path& packageURL) {
  fs::path path = packageURL / filename;
  return DedavaGUIPresenceLock(lockExclusively(
      path, presenceLockName, "acquire",
      DedavaPackageWriteLockError::contended("Another document already holds the GUI presence lock at " +
                                             path.string() + ".")));
}

}  // namespace dedava
