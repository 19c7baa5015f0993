#include "foundation/locations.h"
#include "foundation/service_log_location.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

class LocationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zareve-locations-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    unsetenv("XDG_CACHE_HOME");
    unsetenv("TMPDIR");
    unsetenv("XDG_STATE_HOME");
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(LocationsTest, ServiceLogFolderIsTheLogsFolderAndItsNewFoldersArePrivate) {
  setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  EXPECT_EQ(ServiceLogLocation::directory(), Locations::logs());
  EXPECT_EQ(ServiceLogLocation::url("helper.log"), Locations::logs() / "helper.log");
  ServiceLogLocation::prepareDirectories({});
  EXPECT_FALSE(fs::exists(root_ / "state"));

  fs::create_directories(root_ / "shared");
  fs::permissions(root_ / "shared", fs::perms(0755), fs::perm_options::replace);
  ServiceLogLocation::prepareDirectories({ServiceLogLocation::url("a.log"), ServiceLogLocation::url("a.pid"),
                                          root_ / "shared" / "b.log"});
  for (const auto& made : {root_ / "state", Locations::logs().parent_path(), Locations::logs()}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
  EXPECT_EQ(fs::status(root_ / "shared").permissions() & fs::perms::all, fs::perms(0755));

  std::ofstream(root_ / "file") << "x";
  EXPECT_THROW(ServiceLogLocation::prepareDirectories({root_ / "file" / "c.log"}), fs::filesystem_error);
}

TEST_F(LocationsTest, XdgVariablesWinWhenAbsolute) {
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  EXPECT_EQ(Locations::caches(), root_ / "cache");
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(Locations::caches(), Locations::home() / ".cache");
}

TEST_F(LocationsTest, PrivateTemporaryFolderAndFiles) {
  setenv("TMPDIR", root_.c_str(), 1);
  auto folder = Locations::privateTemporary();
  struct stat info {};
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto file = createPrivateFile(folder, "dedava-test-", ".wav");
  ASSERT_EQ(lstat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(file.extension(), ".wav");
}

TEST_F(LocationsTest, RefusesASymbolicLinkInPlaceOfThePrivateFolder) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "private");
  EXPECT_THROW(makePrivateDirectory(root_ / "private"), fs::filesystem_error);
}

TEST_F(LocationsTest, TightensALooseFolder) {
  fs::create_directories(root_ / "loose");
  chmod((root_ / "loose").c_str(), 0777);
  makePrivateDirectory(root_ / "loose");
  struct stat info {};
  ASSERT_EQ(lstat((root_ / "loose").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace dedava
