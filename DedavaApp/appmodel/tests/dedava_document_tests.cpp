// The open-project document and the package's GUI presence lock.
#include "appmodel/dedava_document.h"
#include "foundation/core_log.h"
#include "testsupport/presence_lock_holder.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

namespace dedava {
namespace {

using Lock = DedavaDocument::PresenceLock;

// Fixture with two package folders on disk and every log line kept in lines, so a test can tell a
// silent success from one logged failure.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    first = root / "S.dedavaproj";
    second = root / "T.dedavaproj";
    // The lock file lies inside the package folder, so both folders must exist before a document
    // is pointed at them.
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    CoreLog::setSinkForTesting([this](const std::string& line) { lines.push_back(line); });
  }
  // The sink captures this fixture, so it is taken out before lines is destroyed; a later log line
  // would otherwise write into a dead vector.
  void TearDown() override {
    CoreLog::setSinkForTesting({});
  }

  // Whether anyone else could take the package's presence lock right now
  // (flock locks of two open files conflict within one process too).
  static bool isFree(const std::filesystem::path& package) {
    try {
      // The result is dropped at the end of the statement, so a successful probe does not keep the
      // package locked for the steps that follow. Any other kind of exception escapes and fails
      // the test.
      DedavaGUIPresenceLock::acquire(package);
      return true;
    } catch (const DedavaPackageWriteLockError&) {
      return false;
    }
  }

  static Project project() {
    Project value;
    value.id = Uuid::random();
    value.name = "Talk";
    return value;
  }

  // Declared before root, which is initialised from its path.
  testing::ScratchFolder scratch{"documents"};
  std::filesystem::path root = scratch.path();
  std::filesystem::path first, second;
  std::vector<std::string> lines;
};

TEST_F(Documents, SettingTheSameLocationTwiceLocksOnceAndANewOneMovesTheLock) {
  DedavaDocument document(project());
  EXPECT_EQ(document.presenceLock(), Lock::none);
  document.setCurrentFileURL(first);
  EXPECT_EQ(document.presenceLock(), Lock::held);
  const auto descriptor = document.presenceLockDescriptor();
  EXPECT_FALSE(isFree(first));
  document.setCurrentFileURL(first);
  EXPECT_EQ(document.presenceLockDescriptor(), descriptor) << "the same lock file stays open";
  EXPECT_FALSE(isFree(first));

  document.setCurrentFileURL(second);
  EXPECT_TRUE(isFree(first)) << "the old lock is given up";
  EXPECT_FALSE(isFree(second));
  // Going back only ends in a held lock if the move to second really gave up first.
  document.setCurrentFileURL(first);
  EXPECT_TRUE(isFree(second)) << "moved back and forth, it never holds two locks";
  EXPECT_FALSE(isFree(first));

  document.setCurrentFileURL(std::nullopt);
  EXPECT_EQ(document.currentFileURL(), std::nullopt);
  EXPECT_EQ(document.presenceLock(), Lock::none);
  EXPECT_TRUE(isFree(first));
  // Taking, moving and clearing the lock log nothing; only a failure to take it does.
  EXPECT_TRUE(lines.empty());
}

TEST_F(Documents, APackageLockedByAnotherProcessIsLoggedAndTheDocumentKeepsItsLocation) {
  testing::PresenceLockHolder otherProcess(first);
  ASSERT_TRUE(otherProcess.holds());

  DedavaDocument document(project());
  document.setCurrentFileURL(first);
  EXPECT_EQ(document.currentFileURL(), first);
  EXPECT_EQ(document.presenceLock(), Lock::heldElsewhere);
  const std::string lockFile = (first / ".dedava-gui-open.lock").string();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Could not take the GUI presence lock for S.dedavaproj; continuing without it: "
                      "Another document already holds the GUI presence lock at " + lockFile + ".\n");
  EXPECT_EQ(document.presenceLockFailure(),
            "Another document already holds the GUI presence lock at " + lockFile + ".");

  // Not tried again for the same location.
  document.setCurrentFileURL(first);
  // A second attempt would have failed again and added a second line.
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(Documents, ASecondDocumentForTheSamePackageWorksWithoutTheLock) {
  // Held by pointer so that it can be destroyed while two is still alive. The package is free
  // afterwards, which also shows that two neither held the lock nor picked it up when one let go.
  auto one = std::make_unique<DedavaDocument>(project());
  DedavaDocument two(project());
  one->setCurrentFileURL(first);
  two.setCurrentFileURL(first);
  EXPECT_EQ(two.currentFileURL(), first);
  EXPECT_EQ(two.presenceLock(), Lock::heldElsewhere);
  EXPECT_EQ(lines.size(), 1u);
  one.reset();
  EXPECT_TRUE(isFree(first)) << "the last reference to a document releases its lock";
}

TEST_F(Documents, ApplyReplacesTheProject) {
  DedavaDocument document(project());
  // Starts from the document's own copy, because each call of project() makes a new random id.
  Project changed = document.project();
  changed.name = "Keynote";
  document.apply(changed);
  EXPECT_EQ(document.project(), changed);
}

}  // namespace
}  // namespace dedava
