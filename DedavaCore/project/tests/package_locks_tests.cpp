/*
 * Checks the write lock and the presence lock of a package, within one process and against a
 * second one. A forked child supplies the second process: it takes one lock, reports through a
 * pipe and keeps the lock until the parent closes another pipe. isHeld looks at a lock file from
 * outside through flock, and errorOf turns an expected refusal into a value whose kind and text
 * can be compared. Taking the write lock also probes the presence lock, while taking the presence
 * lock pays no heed to a held write lock.
 */
#include "project/package_locks.h"
#include "foundation/durable_file.h"
#include "runtime/package_folder.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

class PackageLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::freshTestFolder("zareve-locks");
    package_ = root_ / "Session.dedava";
    fs::create_directories(package_);
  }
  void TearDown() override {
    // A failed assertion can end a test while the child still waits on its pipe, so it is stopped
    // and reaped here before the folder goes.
    if (child_ > 0) stopChild();
    fs::remove_all(root_);
  }

  enum class Holder { writeLock, presenceLock };

  // Starts a second process that takes one lock of the package and keeps it
  // until told to stop. Returns once the lock is held.
  void holdInChild(Holder holder) {
    // One byte through ready tells the parent that the lock is held. Nothing is ever written to
    // release; closing its write end is the signal to stop.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(ready[0]);
      // The child has to drop its own copy of this write end. Otherwise its read below would never
      // see end of file, even after the parent has closed its copy.
      close(release[1]);
      int status = 0;
      try {
        if (holder == Holder::writeLock) {
          // The lock is local to this block, so it stays held across the blocking read and is
          // released when the block ends.
          auto lock = DedavaPackageWriteLock::acquire(package_);
          char byte = 'y';
          if (write(ready[1], &byte, 1) != 1) status = 2;
          // Waits until the parent closes its end. The read then returns 0, which is not an error
          // and leaves the status at 0.
          if (read(release[0], &byte, 1) < 0) status = 3;
        } else {
          auto lock = DedavaGUIPresenceLock::acquire(package_);
          char byte = 'y';
          if (write(ready[1], &byte, 1) != 1) status = 2;
          if (read(release[0], &byte, 1) < 0) status = 3;
        }
      } catch (...) {
        status = 1;
      }
      // _exit skips the exit handlers and the flushing of output buffers that the child inherited
      // from the test program. The status carries the failed step to stopChild.
      _exit(status);
    }
    // With the parent's copy closed, a child that ends without writing its byte makes the read
    // below return 0, so the assertion fails where it would otherwise hang.
    close(ready[1]);
    close(release[0]);
    releaseFd_ = release[1];
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the second process could not take its lock";
    close(ready[0]);
  }

  // Closing the pipe ends the child's read, and waitpid then makes sure that the child and its
  // lock are gone before the caller goes on. Resetting child_ keeps TearDown from waiting for the
  // same process again.
  void stopChild() {
    close(releaseFd_);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Whether someone holds the lock file, tested through a fresh open.
  static bool isHeld(const fs::path& path) {
    // An flock belongs to the open file description, so this fresh open conflicts even with a lock
    // held by the same process. If the probe does get the lock, close gives it back. A file that
    // cannot be opened counts as not held.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  }

  // When the action throws nothing, the test is marked as failed and an error with an empty
  // message is returned, so the caller's comparisons can still run. Exceptions of other types pass
  // through to the test.
  template <typename Action>
  static DedavaPackageWriteLockError errorOf(Action&& action) {
    try {
      action();
    } catch (const DedavaPackageWriteLockError& error) {
      return error;
    }
    ADD_FAILURE() << "no error thrown";
    return DedavaPackageWriteLockError::message("");
  }

  fs::path root_;
  fs::path package_;
  pid_t child_ = -1;
  int releaseFd_ = -1;
};

TEST_F(PackageLocksTest, SecondWriterInTheSameProcessIsContendedUntilTheFirstIsDropped) {
  // Held in an optional so that reset can drop the lock in the middle of the test. The locks
  // acquired without a name are temporaries and would be released at the end of their statement.
  std::optional<DedavaPackageWriteLock> first = DedavaPackageWriteLock::acquire(package_);
  auto error = errorOf([&] { DedavaPackageWriteLock::acquire(package_); });
  EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::contended);
  EXPECT_EQ(error.errorDescription(), DedavaPackageWriteLock::contendedText);
  first.reset();
  EXPECT_NO_THROW(DedavaPackageWriteLock::acquire(package_));
}

TEST_F(PackageLocksTest, WriterInAnotherProcessMakesTheWriteContended) {
  holdInChild(Holder::writeLock);
  auto error = errorOf([&] { DedavaPackageWriteLock::acquire(package_); });
  EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::contended);
  // Spelled out in full, whereas the test above compares with the constant, so a change to the
  // constant's wording shows up here.
  EXPECT_EQ(error.errorDescription(),
            "Another process is already writing to this package. Write commands must run one at a time — never in "
            "parallel — because each reads, mutates, and rewrites the whole project, so concurrent writes lose "
            "data. Wait for the other write to finish, then retry.");
  stopChild();
  EXPECT_NO_THROW(DedavaPackageWriteLock::acquire(package_));
}

TEST_F(PackageLocksTest, PackageOpenInTheAppRefusesWritersAndLeavesTheWriteLockFree) {
  holdInChild(Holder::presenceLock);
  // The second attempt shows that the first refusal left nothing behind: a write lock still held
  // would turn its answer from message into contended.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto error = errorOf([&] { DedavaPackageWriteLock::acquire(package_); });
    EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::message);
    EXPECT_EQ(error.errorDescription(),
              "This project is open in the app — close it before writing to it. An edit made while the app has "
              "it open would be silently overwritten by the app's next save.");
    EXPECT_FALSE(isHeld(package_ / DedavaPackageWriteLock::filename));
  }
  stopChild();
  EXPECT_NO_THROW(DedavaPackageWriteLock::acquire(package_));
}

TEST_F(PackageLocksTest, WriteOpenRemovesWhatKilledWritersLeftAndKeepsWhatLiveOnesMayRename) {
  // A process id that has just ended.
  pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  // An ended child keeps its process id as a zombie until it is waited for. After this call the id
  // no longer stands for that child, which is what makes files named after it abandoned.
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  // For example, project.json and writer 123 give a name that starts with .project.json.pid123.
  // and goes on with the uuid and .tmp. The process id in the name is what sets abandoned files
  // apart from live ones.
  auto temporary = [&](const std::string& name, pid_t writer) {
    return "." + name + ".pid" + std::to_string(writer) + "." + uuid + ".tmp";
  };
  const fs::path recordingFolder = package_ / "sources" / uuid;
  const fs::path deeper = recordingFolder / "journal";
  fs::create_directories(deeper);
  const std::vector<fs::path> abandoned{package_ / temporary("project.json", ended),
                                        recordingFolder / temporary("transcript.json", ended)};
  // The first two belong to this running process, which could still rename them into place. The
  // third has an ended writer, so nothing but its place one folder further down keeps it.
  const std::vector<fs::path> kept{package_ / temporary("project.json", getpid()),
                                   recordingFolder / temporary("transcript.json", getpid()),
                                   deeper / temporary("attempt.json", ended)};  // below the sweep's depth
  for (const auto& file : abandoned) std::ofstream(file) << "partial";
  for (const auto& file : kept) std::ofstream(file) << "partial";

  // Refused by the app's presence: nothing is touched.
  holdInChild(Holder::presenceLock);
  // The returned error is not looked at; errorOf is used because it fails the test if the acquire
  // is not refused.
  errorOf([&] { DedavaPackageWriteLock::acquire(package_); });
  stopChild();
  for (const auto& file : abandoned) EXPECT_TRUE(fs::exists(file)) << file;

  // The sweep has to be finished when acquire returns, since the files are checked right after it.
  auto writer = DedavaPackageWriteLock::acquire(package_);
  for (const auto& file : abandoned) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(PackageLocksTest, SecondPresenceLockIsContendedWithItsPath) {
  // Both locks report through the same error class. The contended text of this one carries the
  // path of the lock file, which the write lock's contended text does not.
  auto first = DedavaGUIPresenceLock::acquire(package_);
  auto error = errorOf([&] { DedavaGUIPresenceLock::acquire(package_); });
  EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::contended);
  EXPECT_EQ(error.errorDescription(), "Another document already holds the GUI presence lock at " +
                                          (package_ / ".dedava-gui-open.lock").string() + ".");
}

TEST_F(PackageLocksTest, PresenceLockIgnoresAHeldWriteLock) {
  // The rule runs one way: a held presence lock refuses a writer, but a held write lock does not
  // refuse the presence lock.
  auto writer = DedavaPackageWriteLock::acquire(package_);
  EXPECT_NO_THROW(DedavaGUIPresenceLock::acquire(package_));
}

TEST_F(PackageLocksTest, WriterCreatesMissingLockFilesAndBothStayEmptyAfterRelease) {
  ASSERT_FALSE(fs::exists(package_ / ".dedava-gui-open.lock"));
  {
    // Acquiring leaves both files behind, its own and the one it probes. The probe must not keep
    // the presence lock, or the app could not take it while a writer is at work.
    auto writer = DedavaPackageWriteLock::acquire(package_);
    EXPECT_GE(writer.fd(), 0);
    EXPECT_FALSE(isHeld(package_ / ".dedava-gui-open.lock"));
    EXPECT_TRUE(isHeld(package_ / ".dedava-cli-write.lock"));
  }
  // Release gives up the locks but leaves the files in place, with nothing written into them.
  for (const char* name : {".dedava-cli-write.lock", ".dedava-gui-open.lock"}) {
    ASSERT_TRUE(fs::is_regular_file(package_ / name)) << name;
    EXPECT_EQ(fs::file_size(package_ / name), 0u) << name;
    EXPECT_FALSE(isHeld(package_ / name)) << name;
  }
  // The mask picks out the write bit for others, so the test says nothing about the remaining
  // permission bits.
  auto permissions = fs::status(package_ / ".dedava-cli-write.lock").permissions();
  EXPECT_EQ(permissions & fs::perms::others_write, fs::perms::none);
}

TEST_F(PackageLocksTest, MissingPackageFolderFailsToOpenUntilTheFolderIsMade) {
  // Acquiring does not make the package folder. Opening a lock file in a missing folder fails, and
  // the system's error text ends the message.
  fs::path missing = root_ / "New.dedava";
  auto error = errorOf([&] { DedavaPackageWriteLock::acquire(missing); });
  EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::message);
  EXPECT_EQ(error.errorDescription(), "Could not open the dedava-cli write lock at " +
                                          (missing / ".dedava-cli-write.lock").string() +
                                          ": No such file or directory");
  auto presence = errorOf([&] { DedavaGUIPresenceLock::acquire(missing); });
  EXPECT_EQ(presence.errorDescription(), "Could not open the GUI presence lock at " +
                                             (missing / ".dedava-gui-open.lock").string() +
                                             ": No such file or directory");
  // The second call meets the folder made by the first and must accept it.
  DedavaPackageWriteLock::ensurePackageDirectory(missing);
  DedavaPackageWriteLock::ensurePackageDirectory(missing);
  EXPECT_NO_THROW(DedavaPackageWriteLock::acquire(missing));
}

TEST_F(PackageLocksTest, UnopenablePresenceLockFailsTheProbeAndReleasesTheWriteLock) {
  // A folder in the place of the lock file cannot be opened for writing. That stops the write
  // acquire at its probe, and the write lock must not stay held after the failure.
  fs::create_directory(package_ / ".dedava-gui-open.lock");
  auto error = errorOf([&] { DedavaPackageWriteLock::acquire(package_); });
  EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::message);
  EXPECT_EQ(error.errorDescription(), "Could not probe the GUI presence lock at " +
                                          (package_ / ".dedava-gui-open.lock").string() + ": Is a directory");
  EXPECT_FALSE(isHeld(package_ / ".dedava-cli-write.lock"));
}

TEST_F(PackageLocksTest, LockFileThatIsASymbolicLinkIsRefused) {
  // The target is a plain file that could be opened, so the refusal has to come from the link
  // itself and not from a failed open.
  fs::path elsewhere = root_ / "elsewhere";
  {
    std::FILE* file = std::fopen(elsewhere.c_str(), "w");
    std::fclose(file);
  }
  fs::create_symlink(elsewhere, package_ / ".dedava-cli-write.lock");
  auto error = errorOf([&] { DedavaPackageWriteLock::acquire(package_); });
  EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::message);
  EXPECT_EQ(error.errorDescription(),
            "The dedava-cli write lock file " + (package_ / ".dedava-cli-write.lock").string() +
                " was not used: it is a link, and a lock is taken only on a file of the package itself. This "
                "program keeps only its own plain files in a session, so the session was changed elsewhere; put "
                "back an unchanged copy of it, or move it out of the library.");
}

// What no lock of the program is, in either lock's place: refused in words,
// naming the file, and the write lock is not left held.
TEST_F(PackageLocksTest, LockFileThatIsNoPlainFileIsRefusedInWords) {
  // make puts the wrong kind of object at the lock's path, and reason is the part of the message
  // that depends on it. The loop puts the rest of the text together.
  struct Row {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  // Opening a FIFO in one direction can wait for a process at the other end, so these rows also
  // need acquire to come back at all.
  const std::vector<Row> rows = {
      {"write lock, a FIFO", ".dedava-cli-write.lock",
       [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, "it is a FIFO, not a file"},
      {"presence lock, a FIFO", ".dedava-gui-open.lock",
       [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, "it is a FIFO, not a file"},
      {"presence lock, a link to a device", ".dedava-gui-open.lock",
       [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "it is a link, and a lock is taken only on a file of the package itself"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path lock = package_ / row.file;
    // Clears whatever an earlier row may have left at this path and does nothing if the path is
    // empty. On a link, remove takes away the link and not the device behind it.
    fs::remove(lock);
    row.make(lock);
    const auto error = errorOf([&] { DedavaPackageWriteLock::acquire(package_); });
    EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::message);
    const std::string name =
        std::string(row.file) == ".dedava-cli-write.lock" ? "dedava-cli write lock" : "GUI presence lock";
    EXPECT_EQ(error.errorDescription(), "The " + name + " file " + lock.string() + " was not used: " + row.reason +
                                            ". " + std::string(packageChangedElsewhereAdvice));
    EXPECT_FALSE(isHeld(package_ / ".dedava-cli-write.lock"));
    fs::remove(lock);
  }
}

TEST_F(PackageLocksTest, MovedLockKeepsHoldingAndReleasesOnce) {
  auto first = DedavaPackageWriteLock::acquire(package_);
  // Moving hands over the descriptor and leaves -1 in the source, so the later end of first has
  // nothing to release. In the block below, gone takes the lock over and frees it at the closing
  // brace, while first and moved are still in scope.
  DedavaPackageWriteLock moved = std::move(first);
  EXPECT_EQ(first.fd(), -1);
  EXPECT_TRUE(isHeld(package_ / ".dedava-cli-write.lock"));
  { DedavaPackageWriteLock gone = std::move(moved); }
  EXPECT_FALSE(isHeld(package_ / ".dedava-cli-write.lock"));
}

}  // namespace
}  // namespace dedava
