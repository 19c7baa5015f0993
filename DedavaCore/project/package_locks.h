// The two advisory locks inside a project package folder. Every writer holds
// the write lock for the length of its write (a write reads, changes and
// rewrites the whole project, so two at once lose data); the application's
// document holds the presence lock while the package is open, and a writer
// refuses to start while it is held. Both are exclusive flock locks that never
// wait and are released when their owner is destroyed or the process ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace dedava {

class DedavaPackageWriteLockError : public std::runtime_error {
 public:
  // contended: someone else holds the lock. message: any other refusal or failure.
  enum class Kind { contended, message };

  static DedavaPackageWriteLockError contended(std::string text) { return {Kind::contended, std::move(text)}; }
  static DedavaPackageWriteLockError message(std::string text) { return {Kind::message, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The full user-facing text, in both cases.
  std::string errorDescription() const { return what(); }

 private:
  DedavaPackageWriteLockError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

// An open descriptor holding an exclusive flock; unlocks and closes it when
// destroyed. Move-only.
class HeldPackageLock {
 public:
  HeldPackageLock(HeldPackageLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldPackageLock& operator=(HeldPackageLock&& other) noexcept;
  HeldPackageLock(const HeldPackageLock&) = delete;
  HeldPackageLock& operator=(const HeldPackageLock&) = delete;
  ~HeldPackageLock();

  int fd() const { return fd_; }

 protected:
  explicit HeldPackageLock(int fd) : fd_(fd) {}

 private:
  void release() noexcept;
  int fd_;
};

// Opens (creating it 0644 when missing, never through a symbolic link) and
// locks the file at `path`, exclusively and without waiting. `verb` is
// "acquire" or "probe"; `name` is the lock's display name. Throws
// `contended` when the lock is held through another open file, and a
// `message` error for any other failure. Returns the open, locked descriptor.
int lockExclusively(const std::filesystem::path& path, std::string_view name, std::string_view verb,
                    const DedavaPackageWriteLockError& contended);

class DedavaPackageWriteLock : public HeldPackageLock {
 public:
  static constexpr std::string_view filename = ".dedava-cli-write.lock";
  static constexpr std::string_view contendedText =
      "Another process is already writing to this package. Write commands must run one at a time — never in "
      "parallel — because each reads, mutates, and rewrites the whole project, so concurrent writes lose data. "
      "Wait for the other write to finish, then retry.";
  static constexpr std::string_view openInAppText =
      "This project is open in the app — close it before writing to it. An edit made while the app has it open "
      "would be silently overwritten by the app's next save.";

  // Creates the package folder and any missing parents; succeeds when it
  // exists. Throws std::filesystem::filesystem_error. `acquire` never creates
  // the folder, so a writer making a new package calls this first.
  static void ensurePackageDirectory(const std::filesystem::path& packageURL);

  // How deep the write-open sweep looks: the package, its folders (sources)
  // and theirs (sources/<UUID>).
  static constexpr int abandonedWriteSweepDepth = 2;

  // Takes the write lock, then probes the presence lock and lets it go at
  // once. A held presence lock releases the write lock and refuses the write.
  // Holding the lock, it removes the temporary files that writers killed
  // mid-write left in the package. Throws DedavaPackageWriteLockError.
  static DedavaPackageWriteLock acquire(const std::filesystem::path& packageURL);

 private:
  using HeldPackageLock::HeldPackageLock;
};

// Whether the error is a writer's refusal because the package is open in
// the application (another process holds its presence lock).
bool isOpenInAppRefusal(const DedavaPackageWriteLockError& error);

class DedavaGUIPresenceLock : public HeldPackageLock {
 public:
  static constexpr std::string_view filename = ".dedava-gui-open.lock";

  // Takes the presence lock; the write lock is not looked at.
  // Throws DedavaPackageWriteLockError.
  static DedavaGUIPresenceLock acquire(const std::filesystem::path& packageURL);

  DedavaGUIPresenceLock(DedavaGUIPresenceLock&& other) noexcept;
  DedavaGUIPresenceLock& operator=(DedavaGUIPresenceLock&& other) noexcept;
  ~DedavaGUIPresenceLock();

  // Whether a presence lock of this process holds the package's presence
  // lock file (a link to the package counts as the package).
  static bool isHeldByThisProcess(const std::filesystem::path& packageURL);

 private:
  explicit DedavaGUIPresenceLock(int fd);
  void forget() noexcept;
};

// The write lock as the application's own saves hold it. flock belongs to an
// open file, so a second open in this process would refuse every save: the
// process opens and locks a package's write lock once, every save and the
// session that keeps its package locked while it is open share it, and the
// last holder to go releases it. A DedavaPackageWriteLock taken in this
// process still conflicts with it, as with any other writer.
class SharedPackageWriteLock {
 public:
  // Joins the write lock this process holds on the package, or takes it.
  // Refused with `contended` while another writer holds it, and with the
  // open-in-the-app `message` while another process holds the presence lock
  // (one held by this process is no refusal). Holding the lock, it removes
  // the temporary files of writers that were killed mid-write (those of live
  // processes stay). Throws DedavaPackageWriteLockError.
  static SharedPackageWriteLock join(const std::filesystem::path& packageURL);

  // The write lock of the package in a session folder (the folder there of
  // the package's extension), joined as join() joins it, for a write of the
  // session folder around the package: every write of a session holds its
  // package's lock, so a lock that cannot be taken refuses the write. A lock
  // another process holds is waited for up to aroundContentionWait (another
  // save takes far less). None when the folder holds no package (or cannot
  // be listed: the save then says what became of it). Throws what join()
  // throws.
  static std::optional<SharedPackageWriteLock> joinAround(const std::filesystem::path& containerURL);
  static constexpr std::chrono::seconds aroundContentionWait{5};

  // How many handles of this process share the package's lock (0: not held here).
  static long holdersInThisProcess(const std::filesystem::path& packageURL);

  struct Held;

 private:
  explicit SharedPackageWriteLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

}  // namespace dedava
