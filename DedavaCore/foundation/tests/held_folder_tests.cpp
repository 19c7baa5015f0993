// Folders held by their descriptors: what is written below one stays inside
// it whatever is linked in a folder's place, and the walk below one refuses
// what this program does not keep there, within its bounds, at any depth.
#include "foundation/folder_walk.h"
#include "foundation/held_folder.h"

#include "foundation/core_log.h"
#include "foundation/locations.h"
#include "testsupport/folder_trees.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// The writer's rule wherever the program writes: the folders of its own
// below a base folder (its data, caches, settings and state) never followed
// through a link, the base folders and a folder a person chose as their
// paths lead, a file opened for writing only when it is a plain file of its
// folder, a lock taken only on one, what a failed write leaves removed only
// when this process made it, and a full disk said with the folder.
class TheWriter : public ::testing::Test {
 protected:
  dedava::testing::ScratchFolder scratch{"the-writer"};
  const fs::path base = scratch.path() / "share";
  const fs::path baseLink = scratch.path() / "share-link";
  const fs::path outside = scratch.path() / "outside";
  // The base folder reached through a link, as a person may keep it.
  dedava::testing::ScopedEnvironmentValue dataHome{"XDG_DATA_HOME", baseLink.string()};
  const fs::path own = baseLink / "zareve-veduri";
  void SetUp() override {
    fs::create_directories(base / "zareve-veduri");
    fs::create_directory_symlink(base, baseLink);
    fs::create_directories(outside);
    scratch.write("outside/kept.json", "kept");
  }
  std::string outsideState() const { return dedava::testing::folderState(outside); }
};

// What a write gave: "wrote", or its error's path, number and reason.
std::string writing(const std::function<void()>& write) {
  try {
    write();
    return "wrote";
  } catch (const DurableFileError& error) {
    return error.path().string() + " (" + std::to_string(error.errorNumber()) + "): " + error.reason();
  }
}

TEST_F(TheWriter, AWriteIntoAFolderOfTheProgramsOwnNeverFollowsALinkInItsPlace) {
  EXPECT_EQ(Locations::applicationData(), own);
  const std::string before = outsideState();
  fs::create_directory_symlink(outside, own / "Models");
  EXPECT_EQ(writing([&] { DurableFile::write("model", own / "Models" / "kept.json"); }),
            (own / "Models").string() + " (0): it is a link, and only what lies inside " + own.string() +
                " is written");
  EXPECT_EQ(writing([&] { DurableFile::write("model", own / "Models" / "new.json"); }),
            (own / "Models").string() + " (0): it is a link, and only what lies inside " + own.string() +
                " is written");
  EXPECT_EQ(outsideState(), before);
  EXPECT_EQ(fileContents(outside / "kept.json"), "kept");
  // Through the base folder's link, and in a folder a person chose behind one, it writes.
  DurableFile::write("settings", own / "settings.json");
  EXPECT_EQ(fileContents(base / "zareve-veduri" / "settings.json"), "settings");
  const fs::path chosen = scratch.path() / "exports";
  fs::create_directory_symlink(outside, chosen);
  DurableFile::write("srt", chosen / "clip.srt");
  EXPECT_EQ(fileContents(outside / "clip.srt"), "srt");
}

TEST_F(TheWriter, AFolderOfTheProgramsOwnIsNeverReachedThroughALinkAndAFolderAPersonChoseIs) {
  const std::string before = outsideState();
  const std::string linkReason = "it is a link, and only what lies inside " + own.string() + " is written";
  // A folder of the program's own replaced by a link to a folder outside.
  fs::create_directory_symlink(outside, own / "Models");
  EXPECT_EQ(writing([&] { HeldFolder::reach(own / "Models" / "deeper", HeldFolder::Missing::create); }),
            (own / "Models").string() + " (0): " + linkReason);
  EXPECT_EQ(writing([&] { HeldFolder::removePath(own / "Models" / "kept.json"); }),
            (own / "Models").string() + " (0): " + linkReason);
  EXPECT_EQ(outsideState(), before);
  EXPECT_EQ(fileContents(outside / "kept.json"), "kept");

  // The program's folder made where it is missing, below the base folder's link.
  fs::remove(own / "Models");
  const HeldFolder made = HeldFolder::reach(own / "Models" / "speech", HeldFolder::Missing::create, 0700);
  EXPECT_EQ(made.path(), own / "Models" / "speech");
  EXPECT_EQ(made.top(), own);
  EXPECT_EQ(fs::status(base / "zareve-veduri" / "Models").permissions() & fs::perms::all, fs::perms::owner_all);
  DurableFile::write("model", own / "Models" / "speech" / "m.json");
  EXPECT_EQ(fileContents(base / "zareve-veduri" / "Models" / "speech" / "m.json"), "model");

  // A folder a person chose is reached as its path leads, a link to it too;
  // what is missing below it is made, but never through a link.
  const fs::path chosen = scratch.path() / "exports";
  fs::create_directory_symlink(outside, chosen);
  DurableFile::write("srt", chosen / "clip.srt");
  EXPECT_EQ(fileContents(outside / "clip.srt"), "srt");
  HeldFolder::reach(chosen / "new" / "deeper", HeldFolder::Missing::create);
  EXPECT_TRUE(fs::is_directory(outside / "new" / "deeper"));
  dedava::testing::makeDanglingLink(scratch.path() / "dangling");
  EXPECT_EQ(writing([&] { HeldFolder::reach(scratch.path() / "dangling" / "deeper", HeldFolder::Missing::create); }),
            (scratch.path() / "dangling").string() + " (0): it is a link, and only what lies inside " +
                scratch.path().string() + " is written");
  EXPECT_FALSE(fs::exists(scratch.path() / "no-such-target"));
}

TEST_F(TheWriter, AFileIsWrittenOnlyWhenItIsAPlainFileOfItsFolderAndNothingWaits) {
  const HeldFolder folder = HeldFolder::reach(own);
  fs::create_symlink(outside / "kept.json", own / "link.log");
  dedava::testing::makeDanglingLink(own / "dangling.log");
  dedava::testing::makeFifoAt(own / "fifo.log");
  dedava::testing::makeCharacterDevice(own / "device.log");
  fs::create_directory(own / "folder.log");
  const std::string linkReason = "it is a link, and only what lies inside " + own.string() + " is written";
  const std::string before = outsideState();
  struct Case {
    std::string name;
    std::string said;
  };
  const Case cases[] = {
      {"link.log", linkReason},
      {"dangling.log", linkReason},
      {"fifo.log", "it is a FIFO, not a file"},
      {"device.log", "it is a character device, not a file"},
      {"folder.log", std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = (own / c.name).string() + " (" + (c.name == "folder.log" ? "21" : "0") + "): " + c.said;
    EXPECT_EQ(writing([&] { ::close(folder.openForAppending(c.name)); }), expected);
    EXPECT_EQ(writing([&] { ::close(folder.openForWriting(c.name, O_WRONLY | O_CREAT | O_TRUNC)); }), expected);
    EXPECT_EQ(writing([&] {
                if (const auto held = folder.lock(c.name)) ::close(*held);
              }),
              expected);
  }
  EXPECT_EQ(outsideState(), before);
  EXPECT_FALSE(fs::exists(own / "no-such-target"));

  // A plain file is appended to, made when absent, and truncated when asked.
  for (const char* line : {"one\n", "two\n"}) {
    const int fd = folder.openForAppending("server.log");
    ASSERT_EQ(DurableFile::writeAll(fd, line), 0);
    ::close(fd);
  }
  EXPECT_EQ(fileContents(own / "server.log"), "one\ntwo\n");
  EXPECT_EQ(fs::status(own / "server.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ::close(folder.openForWriting("server.log", O_WRONLY | O_TRUNC));
  EXPECT_EQ(fileContents(own / "server.log"), "");
}

TEST_F(TheWriter, ALockIsHeldByOneOpenFileAtATime) {
  const HeldFolder folder = HeldFolder::reach(own);
  const auto first = folder.lock("download.lock");
  ASSERT_TRUE(first);
  EXPECT_FALSE(folder.lock("download.lock")) << "the second open file of the same lock file";
  ::close(*first);
  const auto again = folder.lock("download.lock");
  EXPECT_TRUE(again);
  if (again) ::close(*again);
}

TEST_F(TheWriter, ACleanUpRemovesOnlyWhatThisProcessMade) {
  const HeldFolder folder = HeldFolder::reach(own);
  const int fd = folder.openForWriting("part.partial", O_WRONLY | O_CREAT | O_EXCL);
  struct stat made {};
  ASSERT_EQ(::fstat(fd, &made), 0);
  ::close(fd);
  // Someone moved it and put a file of theirs at the name since.
  fs::rename(own / "part.partial", own / "moved.partial");
  scratch.write("share/zareve-veduri/part.partial", "theirs");
  EXPECT_FALSE(folder.removeIfSame("part.partial", made));
  EXPECT_EQ(fileContents(own / "part.partial"), "theirs");
  const auto theirs = folder.status("part.partial");
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(folder.removeIfSame("part.partial", *theirs));
  EXPECT_FALSE(fs::exists(own / "part.partial"));
}

// In a child of its own mount namespace, a 64 KB disk over `folder` while
// `body` runs; what the body returns, or why the disk could not be had.
std::string onAFullDisk(const fs::path& folder, const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string said;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      said = std::string("a 64 KB tmpfs could not be mounted (this needs root, as CI has): ") + std::strerror(errno);
    } else {
      said = body();
    }
    (void)!::write(report[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(got));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

TEST_F(TheWriter, AFullDiskIsSaidWithTheFolderWhoseDiskItIs) {
  const fs::path small = own / "small";
  fs::create_directories(small);
  const std::string said = onAFullDisk(small, [&] {
    try {
      DurableFile::write(std::string(std::size_t{1} << 20, 'x'), small / "record.json");
      return std::string("wrote");
    } catch (const std::exception& error) {
      const bool left = fs::directory_iterator(small) != fs::directory_iterator();
      return std::string(error.what()) + (left ? " [left a file]" : "");
    }
  });
  EXPECT_TRUE(said.starts_with("Could not write " + (small).string() + "/.record.json.pid")) << said;
  EXPECT_TRUE(said.ends_with(": No space left on device (the disk that holds " + small.string() + " is full)")) << said;
}

}  // namespace
}  // namespace dedava
