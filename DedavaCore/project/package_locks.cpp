#include "project/package_locks.h"

#include "foundation/durable_file.h"
#include "foundation/held_folder.h"
#include "project/project_package.h"
#include "runtime/package_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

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

// A lock file this program cannot have made (a link, a FIFO, a device): said
// in words, naming the file, with what to do; nothing was locked.
[[noreturn]] void refuseLockFile(std::string_view name, const fs::path& path, const std::string& reason) {
  throw DedavaPackageWriteLockError::message("The " + std::string(name) + " file " + path.string() + " was not used: " +
                                             reason + ". " + std::string(packageChangedElsewhereAdvice));
}

void unlockAndClose(int fd) noexcept {
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

// A lock file as the file system knows it, whichever path leads to it.
using FileIdentity = std::pair<dev_t, ino_t>;

// The identity of the lock file itself: a link in its place is no lock file.
std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> identityOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

// The package locks this process holds: presence locks by their lock file,
// and the shared write locks with their descriptor and number of holders.
struct ProcessLocks {
  struct SharedWrite {
    int fd = -1;
    long holders = 0;
  };
  std::mutex mutex;
  std::map<FileIdentity, long> presence;
  std::map<FileIdentity, SharedWrite> writes;
};

ProcessLocks& processLocks() {
  static ProcessLocks* locks = new ProcessLocks();  // outlives every lock released at exit
  return *locks;
}

// One holder less; the last one unlocks and closes. Under the registry's mutex.
void dropHolderLocked(ProcessLocks& locks, const FileIdentity& identity) {
  auto found = locks.writes.find(identity);
  if (found == locks.writes.end() || --found->second.holders > 0) return;
  unlockAndClose(found->second.fd);
  locks.writes.erase(found);
}

}  // namespace

struct SharedPackageWriteLock::Held {
  FileIdentity identity;
  bool counted = false;  // set once the holder is counted in the registry
  ~Held() {
    if (!counted) return;
    auto& locks = processLocks();
    std::lock_guard guard(locks.mutex);
    dropHolderLocked(locks, identity);
  }
};

bool isOpenInAppRefusal(const DedavaPackageWriteLockError& error) {
  return error.kind() == DedavaPackageWriteLockError::Kind::message &&
         std::string_view(error.what()) == DedavaPackageWriteLock::openInAppText;
}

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
  // Opened from the package's folder, as the writer opens a lock: never
  // through a link, never waiting on a FIFO, never a terminal.
  std::optional<int> fd;
  try {
    fd = HeldFolder::open(path.has_parent_path() ? path.parent_path() : fs::path("."))
             .lock(path.filename().string(), 0644);
  } catch (const DurableFileError& error) {
    if (error.errorNumber() != 0) {
      throw DedavaPackageWriteLockError::message(
          failureText(error.operation() == "lock" ? verb : (verb == "probe" ? "probe" : "open"), name, path,
                      error.errorNumber()));
    }
    refuseLockFile(name, path,
                   error.reason().starts_with("it is a link")
                       ? "it is a link, and a lock is taken only on a file of the package itself"
                       : error.reason());
  }
  if (!fd) throw contended;
  return *fd;
}

void DedavaPackageWriteLock::ensurePackageDirectory(const fs::path& packageURL) {
  try {
    HeldFolder::reach(packageURL, HeldFolder::Missing::create);
  } catch (const DurableFileError& error) {
    throw fs::filesystem_error(
        "cannot create package folder" + (error.errorNumber() == 0 ? ": " + error.reason() : std::string()),
        error.path(),
        std::error_code(error.errorNumber() == 0 ? ENOTDIR : error.errorNumber(), std::generic_category()));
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

DedavaGUIPresenceLock::DedavaGUIPresenceLock(int fd) : HeldPackageLock(fd) {
  if (auto identity = identityOf(fd)) {
    auto& locks = processLocks();
    std::lock_guard guard(locks.mutex);
    ++locks.presence[*identity];
  }
}

DedavaGUIPresenceLock::DedavaGUIPresenceLock(DedavaGUIPresenceLock&& other) noexcept = default;

DedavaGUIPresenceLock& DedavaGUIPresenceLock::operator=(DedavaGUIPresenceLock&& other) noexcept {
  if (this != &other) {
    forget();
    HeldPackageLock::operator=(std::move(other));
  }
  return *this;
}

DedavaGUIPresenceLock::~DedavaGUIPresenceLock() { forget(); }

void DedavaGUIPresenceLock::forget() noexcept {
  if (fd() < 0) return;
  auto identity = identityOf(fd());
  if (!identity) return;
  auto& locks = processLocks();
  std::lock_guard guard(locks.mutex);
  auto found = locks.presence.find(*identity);
  if (found != locks.presence.end() && --found->second <= 0) locks.presence.erase(found);
}

bool DedavaGUIPresenceLock::isHeldByThisProcess(const fs::path& packageURL) {
  auto identity = identityOf(packageURL / filename);
  if (!identity) return false;
  auto& locks = processLocks();
  std::lock_guard guard(locks.mutex);
  return locks.presence.count(*identity) > 0;
}

SharedPackageWriteLock SharedPackageWriteLock::join(const fs::path& packageURL) {
  auto& locks = processLocks();
  auto held = std::make_shared<Held>();
  {
    std::lock_guard guard(locks.mutex);
    auto identity = identityOf(packageURL / DedavaPackageWriteLock::filename);
    auto found = identity ? locks.writes.find(*identity) : locks.writes.end();
    if (found != locks.writes.end()) {
      ++found->second.holders;
    } else {
      int fd =
          lockExclusively(packageURL / DedavaPackageWriteLock::filename, writeLockName, "acquire",
                          DedavaPackageWriteLockError::contended(std::string(DedavaPackageWriteLock::contendedText)));
      identity = identityOf(fd);
      if (!identity) {
        int errorNumber = errno;
        unlockAndClose(fd);
        throw DedavaPackageWriteLockError::message(
            failureText("acquire", writeLockName, packageURL / DedavaPackageWriteLock::filename, errorNumber));
      }
      locks.writes[*identity] = ProcessLocks::SharedWrite{fd, 1};
    }
    // Counted from here: a refusal below drops the holder again.
    try {
      auto presence = identityOf(packageURL / DedavaGUIPresenceLock::filename);
      if (!presence || locks.presence.count(*presence) == 0) {
        unlockAndClose(
            lockExclusively(packageURL / DedavaGUIPresenceLock::filename, presenceLockName, "probe",
                            DedavaPackageWriteLockError::message(std::string(DedavaPackageWriteLock::openInAppText))));
      }
      held->identity = *identity;
      held->counted = true;
    } catch (...) {
      dropHolderLocked(locks, *identity);
      throw;
    }
  }
  DurableFile::removeAbandonedTemporariesBelow(packageURL, DedavaPackageWriteLock::abandonedWriteSweepDepth);
  return SharedPackageWriteLock(std::move(held));
}

std::optional<SharedPackageWriteLock> SharedPackageWriteLock::joinAround(const fs::path& containerURL) {
  const std::string extension = "." + std::string(DedavaProjectPackage::pathExtension);
  std::vector<std::string> names;
  try {
    names = HeldFolder::open(containerURL).names();
  } catch (const DurableFileError&) {
    return std::nullopt;  // the save that follows says what became of the folder
  }
  for (const std::string& name : names) {
    std::error_code error;
    if (name.size() > extension.size() && name.ends_with(extension) && fs::is_directory(containerURL / name, error)) {
      // Another process's save holds it for as long as one save takes: that
      // is waited for, a while; one that holds it longer (a session open in
      // another copy of the program) refuses this write.
      const auto deadline = std::chrono::steady_clock::now() + aroundContentionWait;
      for (;;) {
        try {
          return join(containerURL / name);
        } catch (const DedavaPackageWriteLockError& refusal) {
          if (refusal.kind() != DedavaPackageWriteLockError::Kind::contended ||
              std::chrono::steady_clock::now() >= deadline) {
            throw;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  return std::nullopt;
}

long SharedPackageWriteLock::holdersInThisProcess(const fs::path& packageURL) {
  auto identity = identityOf(packageURL / DedavaPackageWriteLock::filename);
  if (!identity) return 0;
  auto& locks = processLocks();
  std::lock_guard guard(locks.mutex);
  auto found = locks.writes.find(*identity);
  return found == locks.writes.end() ? 0 : found->second.holders;
}

}  // namespace dedava
