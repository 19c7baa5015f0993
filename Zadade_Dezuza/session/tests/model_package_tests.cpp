// A new session's folder and package on a real projects root: the empty
// project written under the package's write lock and attached, and every way
// the creation fails leaving nothing behind.
#include "model_test_support.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <csignal>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::SessionFixture;

// A process that holds the exclusive lock on `file` until it is killed.
class LockHoldingProcess {
 public:
  // Forks a child that takes the lock and reports 'y' or 'n' through the pipe. The parent's read
  // blocks until that byte arrives, so once the constructor returns the lock is known to be held.
  explicit LockHoldingProcess(const fs::path& file) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    // Built before fork(), because making a string may allocate and the child must not do that.
    const std::string path = file.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls after fork().
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      // LOCK_NB turns a lock that is already taken into the answer 'n'. Without it the child would
      // block and the parent would wait for the byte.
      const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &held, 1);
      // The child must never return into the test program. The loop is needed because pause()
      // returns after a handled signal.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // Starts as 'n' so that a read that delivers nothing also fails the check below.
    char held = 'n';
    EXPECT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y');
  }
  // Waiting after the kill reaps the child and makes sure that it has ended, and its lock with it,
  // before the test goes on.
  ~LockHoldingProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A package writer that waits until the test lets it go on.
struct HeldWriter {
  // Announces the arrival and blocks until release(). The wait tests the flag, so a release that
  // came first is not lost. It must run on another thread than the one that calls release().
  void enter() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Polled by the test's thread while the writer is blocked. That is possible because waiting on
  // the condition gives up the mutex.
  bool hasEntered() {
    std::lock_guard lock(mutex);
    return entered;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

TEST(SessionPackage, TheEmptyProjectIsWrittenLockedAndAttached) {
  SessionFixture s;
  const auto flow = s.model->makeFlow({"/recordings/my_talk.mov"});
  s.model->flow.set(flow);
  s.run(s.model->createProjectAndAttach(flow, "My Talk"));

  const auto folders = testing::sessionFolders(s.projectsRoot());
  ASSERT_EQ(folders.size(), 1u);
  const auto folderID = Uuid::parse(folders[0].filename().string());
  ASSERT_TRUE(folderID);
  // Parsing the name and writing it out again must give the same text, which pins the spelling of
  // the folder name as well as its validity.
  EXPECT_EQ(folderID->text(), folders[0].filename().string()) << "upper-case 8-4-4-4-12";
  const fs::path package = folders[0] / "My Talk.dedavaproj";
  const Project stored = DedavaProjectPackage::readMetadataOnly(package);
  EXPECT_EQ(stored.name, "My Talk");
  EXPECT_TRUE(stored.sourceAssets.empty());
  EXPECT_EQ(flow->projectID.get(), stored.id);
  EXPECT_EQ(flow->packageURL.get(), package);
  EXPECT_TRUE(s.model->writeLock);
  // The lock outlives the creation: the model still holds it, and a second process is refused.
  EXPECT_FALSE(testing::anotherProcessCanLock(package));
  EXPECT_EQ(s.model->currentProject()->id, stored.id) << "the application model serves the project";
  EXPECT_EQ(s.appModel->packageURL(stored.id), package);
  EXPECT_TRUE(s.model->document);
}

TEST(SessionPackage, AFailedOrCancelledCreationLeavesNothing) {
  enum class Way { lockHeldElsewhere, rootIsAFile, cancelledDuringTheWrite };
  for (const Way way : {Way::lockHeldElsewhere, Way::rootIsAFile, Way::cancelledDuringTheWrite}) {
    SCOPED_TRACE(static_cast<int>(way));
    SessionFixture s;
    std::optional<LockHoldingProcess> holder;
    auto writer = std::make_shared<HeldWriter>();
    fs::path root = s.projectsRoot();
    if (way == Way::lockHeldElsewhere) {
      // A fixed folder ID lets the test know the package path, and lock it, before the model gets
      // there.
      const Uuid id = Uuid::random();
      s.model->makeSessionFolderID = [id] { return id; };
      const fs::path package = root / id.text() / "Talk.dedavaproj";
      fs::create_directories(package);
      // The child can create the lock file but not its folders, so the package folder has to exist
      // first.
      holder.emplace(package / DedavaPackageWriteLock::filename);
    } else if (way == Way::rootIsAFile) {
      // A plain file where the projects root should be makes it impossible to create any folder
      // below it.
      root = s.folder.write("Projects", "not a folder");
      s.remakeModel(
          [&](DezuzaConfiguration& configuration, DezuzaModel::Neighbours&) { configuration.projectsRoot = root; });
    } else {
      // Wraps the real writer, so once released it still writes the package. The cancelled
      // creation then has actual files to remove.
      s.appModel->packageWriter = [writer](const Project& project, const fs::path& package, bool transcripts,
                                           bool prune) {
        writer->enter();
        AppModel::writePackage(project, package, transcripts, prune);
      };
    }
    const auto flow = s.model->makeFlow({"/recordings/talk.mov"});
    s.model->flow.set(flow);
    const Job<void> job = spawn(s.main, s.model->createProjectAndAttach(flow, "Talk"));
    if (way == Way::cancelledDuringTheWrite) {
      // Cancelling has to come after the writer has entered and before it is released, or the
      // creation might end before the cancellation reaches it.
      ASSERT_TRUE(s.main.pumpUntil([&] { return writer->hasEntered(); }, std::chrono::minutes(1)));
      job.cancel();
      writer->release();
    }
    s.finish(job);
    if (way == Way::cancelledDuringTheWrite) {
      // Cancellation must arrive as CancelledError and not as an ordinary failure. The other two
      // ways may throw anything.
      EXPECT_THROW(job.result(), CancelledError);
    } else {
      EXPECT_ANY_THROW(job.result());
    }
    if (way == Way::rootIsAFile) {
      EXPECT_TRUE(fs::is_regular_file(root));
    } else {
      // This covers the locked case too, where the test itself made the session folder beforehand.
      EXPECT_TRUE(testing::sessionFolders(root).empty());
    }
    // The run and both models are as before the attempt: no project ID, package, served project,
    // document or lock stays behind.
    EXPECT_FALSE(flow->projectID.get());
    EXPECT_FALSE(flow->packageURL.get());
    EXPECT_TRUE(s.appModel->projects.get().empty());
    EXPECT_FALSE(s.model->document);
    EXPECT_FALSE(s.model->writeLock);
  }
}

}  // namespace
}  // namespace dedava::dezuza
