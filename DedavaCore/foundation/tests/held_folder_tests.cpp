// Folders held by their descriptors: what is written below one stays inside
// it whatever is linked in a folder's place, and the walk below one refuses
// what this program does not keep there, within its bounds, at any depth.
#include "foundation/folder_walk.h"
#include "foundation/held_folder.h"

#include "foundation/core_log.h"
#include "testsupport/folder_trees.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using dedava::testing::fileContents;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class HeldFolderTest : public ::testing::Test {
 protected:
  dedava::testing::ScratchFolder scratch{"held-folder"};
  const fs::path inside = scratch.path() / "session";
  const fs::path outside = scratch.path() / "outside";
  void SetUp() override {
    fs::create_directories(inside);
    fs::create_directories(outside);
    scratch.write("outside/kept.json", "kept");
  }
};

TEST_F(HeldFolderTest, FoldersBelowAreMadeAndHeldAndALinkInAFoldersPlaceIsRefused) {
  const HeldFolder session = HeldFolder::open(inside);
  const HeldFolder timeline = session.below("package/processing-timeline", HeldFolder::Missing::create);
  EXPECT_EQ(timeline.path(), inside / "package" / "processing-timeline");
  timeline.write("record.json", "first");
  EXPECT_EQ(fileContents(inside / "package" / "processing-timeline" / "record.json"), "first");
  EXPECT_EQ(namesIn(inside / "package" / "processing-timeline"), std::set<std::string>{"record.json"});

  // The folder replaced by a link to a folder outside: a write through the
  // folder held before lands where that folder went, never outside, and the
  // folder is not reached again through the link.
  fs::rename(inside / "package" / "processing-timeline", scratch.path() / "moved");
  fs::create_directory_symlink(outside, inside / "package" / "processing-timeline");
  timeline.write("record.json", "second");
  EXPECT_EQ(fileContents(scratch.path() / "moved" / "record.json"), "second");
  EXPECT_EQ(namesIn(outside), std::set<std::string>{"kept.json"});
  const std::string linkReason = "it is a link, and only what lies inside " + inside.string() + " is written";
  struct Case {
    fs::path relative;
    HeldFolder::Missing missing;
    fs::path refused;
    int errorNumber;
    std::string reason;
  };
  scratch.write("session/package/file", "x");
  ::mkfifo((inside / "fifo").c_str(), 0600);
  fs::create_symlink("/dev/zero", inside / "zero");
  const Case cases[] = {
      {"package/processing-timeline", HeldFolder::Missing::create, inside / "package" / "processing-timeline", 0,
       linkReason},
      {"package/processing-timeline/deeper", HeldFolder::Missing::create, inside / "package" / "processing-timeline", 0,
       linkReason},
      {"zero", HeldFolder::Missing::create, inside / "zero", 0, linkReason},
      {"package/file", HeldFolder::Missing::create, inside / "package" / "file", ENOTDIR, std::strerror(ENOTDIR)},
      {"fifo", HeldFolder::Missing::create, inside / "fifo", 0, "it is a FIFO, not a folder"},
      {"absent", HeldFolder::Missing::fail, inside / "absent", ENOENT, std::strerror(ENOENT)},
      {"package/../../outside", HeldFolder::Missing::create, inside / "package/../../outside", 0,
       "its name does not lead inside " + inside.string()},
      {outside, HeldFolder::Missing::create, inside / outside, 0, "its name does not lead inside " + inside.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    try {
      session.below(c.relative, c.missing);
      ADD_FAILURE() << "reached";
    } catch (const DurableFileError& error) {
      EXPECT_EQ(error.path(), c.refused);
      EXPECT_EQ(error.errorNumber(), c.errorNumber);
      EXPECT_EQ(error.reason(), c.reason);
    }
  }
  EXPECT_EQ(namesIn(outside), std::set<std::string>{"kept.json"});
  EXPECT_FALSE(fs::exists(inside / "absent"));
}

TEST_F(HeldFolderTest, WritesRenamesAndRemovalsStayInTheFolder) {
  const HeldFolder folder = HeldFolder::open(inside);
  // A link in a file's place is replaced by the file; its target stays.
  fs::create_symlink(outside / "kept.json", inside / "edits.json");
  folder.write("edits.json", "{}");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(inside / "edits.json")));
  EXPECT_EQ(fileContents(inside / "edits.json"), "{}");
  EXPECT_EQ(fileContents(outside / "kept.json"), "kept");
  EXPECT_EQ(fs::status(inside / "edits.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_TRUE(folder.writeNew("journal.json", "one"));
  EXPECT_FALSE(folder.writeNew("journal.json", "two"));
  EXPECT_EQ(fileContents(inside / "journal.json"), "one");

  scratch.write("session/.thumbnail.partial", "jpeg");
  folder.moveInto(".thumbnail.partial", "thumbnail.jpg");
  EXPECT_EQ(fileContents(inside / "thumbnail.jpg"), "jpeg");
  folder.rename("thumbnail.jpg", "poster.jpg");
  EXPECT_EQ(namesIn(inside), (std::set<std::string>{"edits.json", "journal.json", "poster.jpg"}));

  // A folder removed with what is in it; a link inside it goes, what it
  // leads to stays.
  const HeldFolder sources = folder.below("sources/A/B", HeldFolder::Missing::create);
  sources.write("transcript.json", "words");
  fs::create_directory_symlink(outside, inside / "sources" / "A" / "outside");
  fs::create_symlink(outside / "kept.json", inside / "sources" / "A" / "B" / "kept.json");
  EXPECT_TRUE(folder.remove("sources"));
  EXPECT_FALSE(folder.remove("sources"));
  EXPECT_TRUE(folder.remove("poster.jpg"));
  EXPECT_EQ(namesIn(inside), (std::set<std::string>{"edits.json", "journal.json"}));
  EXPECT_EQ(namesIn(outside), std::set<std::string>{"kept.json"});
  EXPECT_EQ(fileContents(outside / "kept.json"), "kept");
}

// A tree nested far deeper than a path may be long is removed holding one
// folder open at a time.
TEST_F(HeldFolderTest, ATreeOfAnyDepthIsRemovedWithAFewDescriptors) {
  ASSERT_TRUE(dedava::testing::makeNestedFolders(inside, "nested-folder", 2000));
  const HeldFolder folder = HeldFolder::open(inside);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit few = saved;
  few.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  bool removed = false;
  std::string failure;
  try {
    removed = folder.remove("nested-folder");
  } catch (const std::exception& error) {
    failure = error.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(removed) << failure;
  EXPECT_TRUE(namesIn(inside).empty());
}

TEST_F(HeldFolderTest, AFolderThatIsNotThereIsNotHeldAndAFailedFlushIsLogged) {
  try {
    HeldFolder::open(inside / "absent");
    ADD_FAILURE() << "opened";
  } catch (const DurableFileError& error) {
    EXPECT_EQ(error.operation(), "open");
    EXPECT_EQ(error.errorNumber(), ENOENT);
  }
  std::vector<std::string> logged;
  CoreLog::setSinkForTesting([&](const std::string& line) { logged.push_back(line); });
  HeldFolder::setFolderSyncForTesting([](int) { return EIO; });
  HeldFolder::open(inside).write("record.json", "x");
  HeldFolder::setFolderSyncForTesting({});
  CoreLog::setSinkForTesting({});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("ERROR: DurableFile: wrote " + (inside / "record.json").string() +
                                    "; its folder was not flushed"))
      << logged[0];
}

// The walk's refusal of what it found, or "walked" when it found nothing to refuse.
std::string walked(const fs::path& folder, FolderWalk::Bounds bounds = {}) {
  try {
    FolderWalk::refuseAllButFilesBelow(folder, bounds);
    return "walked";
  } catch (const DurableFileError& error) {
    return (error.errorNumber() == 0 ? "refused " : "failed ") + error.path().string() + ": " + error.reason();
  }
}

TEST_F(HeldFolderTest, TheWalkRefusesWhatLiesPastItsBounds) {
  const HeldFolder folder = HeldFolder::open(inside);
  const HeldFolder deepest = folder.below("a/b/c", HeldFolder::Missing::create);
  deepest.write("one.json", "1");
  folder.below("a").write("two.json", "2");
  EXPECT_EQ(walked(inside, {3, 100}), "walked");
  EXPECT_EQ(walked(inside, {2, 100}), "refused " + (inside / "a" / "b" / "c").string() +
                                          ": it lies more than 2 folders deep inside " + inside.string());
  EXPECT_EQ(walked(inside, {3, 5}), "walked");
  EXPECT_EQ(walked(inside, {3, 4}), "refused " + inside.string() + ": it holds more than 4 entries");
  EXPECT_EQ(walked(inside / "absent"), "walked");
  EXPECT_EQ(walked(inside / "a" / "two.json"), "walked");
}

}  // namespace
}  // namespace dedava
