/*
 * Checks where logs, caches, the videos folder and private temporary files are placed, and with
 * which permissions. The locations follow environment variables, so the tests point those at a
 * scratch folder owned by the fixture and ask again after each change. Variables are shared by the
 * whole process, which is why the fixture clears or restores them after each test. The folder
 * tests use real files, links and a FIFO, since the rules concern what is found on disk.
 */
#include "foundation/locations.h"
#include "foundation/user_folders.h"
#include "foundation/service_log_location.h"
#include "testsupport/fifo_reads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty scratch folder and undoes its changes to the environment. `TearDown`
// also runs after a fatal assertion, so a failed test does not pass its variables on to the next.
class LocationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart; the removal below clears
    // what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() / ("zareve-locations-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    unsetenv("XDG_CACHE_HOME");
    unsetenv("ZAREVE_CACHE_DIR");
    unsetenv("TMPDIR");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    // HOME is put back to its earlier value, or removed if there was none; the variables above are
    // simply unset.
    if (home_) {
      setenv("HOME", home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    fs::remove_all(root_);
  }
  fs::path root_;
  // Read while the fixture is constructed, before a test body can change HOME, and copied, because
  // the pointer from `getenv` may not survive a later `setenv`.
  std::optional<std::string> home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
};

TEST_F(LocationsTest, ServiceLogFolderIsTheLogsFolderAndItsNewFoldersArePrivate) {
  setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  EXPECT_EQ(ServiceLogLocation::directory(), Locations::logs());
  EXPECT_EQ(ServiceLogLocation::url("helper.log"), Locations::logs() / "helper.log");
  // With no files to prepare for, not even the state folder is made.
  ServiceLogLocation::prepareDirectories({});
  EXPECT_FALSE(fs::exists(root_ / "state"));

  fs::create_directories(root_ / "shared");
  // Set explicitly, so that the umask of the test run does not decide the mode compared below.
  fs::permissions(root_ / "shared", fs::perms(0755), fs::perm_options::replace);
  // Takes paths of files and makes their parent folders. Folders it creates on the way are open to
  // the owner alone, while `shared`, which was there before, has to keep its 0755.
  ServiceLogLocation::prepareDirectories({ServiceLogLocation::url("a.log"), ServiceLogLocation::url("a.pid"),
                                          root_ / "shared" / "b.log"});
  for (const auto& made : {root_ / "state", Locations::logs().parent_path(), Locations::logs()}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
  EXPECT_EQ(fs::status(root_ / "shared").permissions() & fs::perms::all, fs::perms(0755));

  // A plain file stands where a folder is needed, so the failure has to reach the caller as an
  // exception.
  std::ofstream(root_ / "file") << "x";
  EXPECT_THROW(ServiceLogLocation::prepareDirectories({root_ / "file" / "c.log"}), fs::filesystem_error);
}

TEST_F(LocationsTest, XdgVariablesWinWhenAbsolute) {
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  EXPECT_EQ(Locations::caches(), root_ / "cache");
  // A relative value is ignored, not resolved against the working directory, and the default under
  // the home folder applies.
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(Locations::caches(), Locations::home() / ".cache");
}

TEST_F(LocationsTest, SetUpsCacheIsAnAbsoluteZareveCacheDirElseTheApplicationsCaches) {
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  EXPECT_EQ(Locations::setUpCache(), root_ / "cache" / "zareve-veduri");
  setenv("ZAREVE_CACHE_DIR", (root_ / "set-up").c_str(), 1);
  EXPECT_EQ(Locations::setUpCache(), root_ / "set-up");
  EXPECT_EQ(Locations::applicationCaches(), root_ / "cache" / "zareve-veduri") << "only set-up's cache moves";
  // Relative and empty values both count as not set. XDG_CACHE_HOME is still in force, so the
  // result is the application's cache folder again.
  for (const char* ignored : {"relative/set-up", ""}) {
    setenv("ZAREVE_CACHE_DIR", ignored, 1);
    EXPECT_EQ(Locations::setUpCache(), root_ / "cache" / "zareve-veduri") << ignored;
  }
}

// Panels open in the videos folder that the user's folder settings name,
// else ~/Videos, and in the home folder when that is not a folder.
TEST_F(LocationsTest, PanelsStartInTheVideosFolderElseHome) {
  const fs::path home = root_ / "home";
  fs::create_directories(home / ".config");
  // Both variables are redirected, so neither the real home folder nor its settings can influence
  // a row.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  struct Row {
    const char* name;
    std::optional<std::string> settings;  // user-dirs.dirs, none: no file
    fs::path made;                        // the folder that exists, empty: none
    fs::path videos;
    fs::path start;
  };
  // `videos` is the folder named, whether or not it exists; `start` is a folder that can be
  // opened. In "named but missing" ~/Videos exists, yet the start is the home folder: a missing
  // named folder does not lead back to ~/Videos. The last row shows that neither a relative value
  // nor `$HOME` without a slash after it counts as a setting.
  const Row rows[] = {
      {"no settings, no Videos", std::nullopt, {}, home / "Videos", home},
      {"no settings, ~/Videos", std::nullopt, home / "Videos", home / "Videos", home / "Videos"},
      {"named under home", "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", home / "Filme",
       home / "Filme", home / "Filme"},
      {"absolute", "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"" + (root_ / "clips").string() + "\"\n",
       root_ / "clips", root_ / "clips", root_ / "clips"},
      {"named but missing", "XDG_VIDEOS_DIR=\"$HOME/Gone\"\n", home / "Videos", home / "Gone", home},
      {"the home folder itself", "XDG_VIDEOS_DIR=\"$HOME/\"\n", {}, home, home},
      {"not of the form", "XDG_VIDEOS_DIR=\"Videos\"\nXDG_VIDEOS_DIR=\"$HOMEVideos\"\n", {}, home / "Videos",
       home},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share one home folder, so what an earlier row wrote or made is removed first; otherwise
    // a leftover `Videos` would change the start of a later row.
    fs::remove(home / ".config" / "user-dirs.dirs");
    for (const char* folder : {"Videos", "Filme", "Gone"}) fs::remove_all(home / folder);
    fs::remove_all(root_ / "clips");
    if (row.settings) std::ofstream(home / ".config" / "user-dirs.dirs") << *row.settings;
    if (!row.made.empty()) fs::create_directories(row.made);
    EXPECT_EQ(UserFolders::videos(), row.videos);
    EXPECT_EQ(UserFolders::browsingStart(), row.start);
  }
}

// The person's list of folders is theirs, and may be a link; a FIFO in its
// place names no folder and is not waited on, and the usual folders are used.
TEST_F(LocationsTest, AListOfFoldersThatIsAFifoIsNotWaitedOn) {
  const fs::path home = root_ / "home";
  fs::create_directories(home / ".config");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  const fs::path list = home / ".config" / "user-dirs.dirs";
  std::ofstream(root_ / "dotfiles-user-dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
  fs::create_symlink(root_ / "dotfiles-user-dirs", list);
  EXPECT_EQ(UserFolders::videos(), home / "Filme");
  // Removes the link and not its target, which frees the name for the FIFO.
  fs::remove(list);
  testing::makeFifo(list);
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does here. The fallback is named even though ~/Videos was not created.
  EXPECT_EQ(testing::readsWithoutWaiting(list, [] { return UserFolders::videos(); }), home / "Videos");
}

TEST_F(LocationsTest, PrivateTemporaryFolderAndFiles) {
  setenv("TMPDIR", root_.c_str(), 1);
  auto folder = Locations::privateTemporary();
  struct stat info {};
  // `lstat` looks at the entry itself, so a link to a folder with the right mode would not pass
  // for the folder.
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto file = createPrivateFile(folder, "dedava-test-", ".wav");
  ASSERT_EQ(lstat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(file.extension(), ".wav");
}

TEST_F(LocationsTest, RefusesASymbolicLinkInPlaceOfThePrivateFolder) {
  // The target is an ordinary folder, so the link itself is the reason for the refusal.
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "private");
  EXPECT_THROW(makePrivateDirectory(root_ / "private"), fs::filesystem_error);
}

TEST_F(LocationsTest, TightensALooseFolder) {
  fs::create_directories(root_ / "loose");
  // `chmod` is not subject to the umask, so the folder really starts at 0777. Unlike
  // `prepareDirectories`, `makePrivateDirectory` changes a folder that already exists.
  chmod((root_ / "loose").c_str(), 0777);
  makePrivateDirectory(root_ / "loose");
  struct stat info {};
  ASSERT_EQ(lstat((root_ / "loose").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace dedava
