/*
 * Checks the version line of the about panel, the search for the licence notices beside the
 * program, and the read-only copy of them made for showing. The copy tests share a fixture that
 * lays out a source folder and a parent for the copy, then inspect contents and permission bits on
 * disk. Because the copied folders refuse changes, both replacing the copy and cleaning up after a
 * test need them made writable first.
 */
#include "shell/dezuza_about_panel.h"

#include "foundation/locations.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 drops the file
// type bits and leaves the permissions, so results compare directly with values such as 0555. If
// lstat fails, the check is recorded and the zeroed `info` gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(DezuzaAboutPanel, VersionDetailShowsStageBuildNumberAndCommit) {
  BuildIdentity stamped;
  stamped.buildNumber = "123";
  stamped.gitCommit = "abcdef0123456789";
  // The commit is cut to its first 12 characters: "abcdef0123456789" becomes "abcdef012345". The
  // dirty mark is added after the cut.
  EXPECT_EQ(DezuzaAboutPanel::versionDetail(stamped), "Beta · 123 · abcdef012345");
  stamped.gitDirty = true;
  EXPECT_EQ(DezuzaAboutPanel::versionDetail(stamped), "Beta · 123 · abcdef012345+dirty");
  EXPECT_EQ(DezuzaAboutPanel::versionDetail(BuildIdentity{}), "Beta · unstamped build");
}

TEST(DezuzaAboutPanel, FindsTheNoticesBesideTheProgramFolder) {
  dedava::testing::ScratchFolder folder("about");
  const fs::path program = folder.path() / "usr" / "bin" / "zareve-veduri";
  // Nothing exists yet, not even the program: the search works from the path alone, going from
  // usr/bin to usr/share. An existing Licenses folder is still not enough below; the notice file
  // itself must be there.
  EXPECT_EQ(DezuzaAboutPanel::noticeURL(program), std::nullopt);
  fs::create_directories(folder.path() / "usr" / "share" / "zareve-veduri" / "Licenses");
  EXPECT_EQ(DezuzaAboutPanel::noticeURL(program), std::nullopt);
  folder.write("usr/share/zareve-veduri/Licenses/NOTICE.txt", "notices");
  EXPECT_EQ(DezuzaAboutPanel::noticeURL(program),
            folder.path() / "usr" / "share" / "zareve-veduri" / "Licenses" / "NOTICE.txt");
}

TEST(DezuzaAboutPanel, TheBuildTreeCarriesTheNotices) {
  const char* licenses = std::getenv("SHELL_LICENSES_BUILD_DIR");
  ASSERT_NE(licenses, nullptr) << "run through ctest, which names the build tree's notices folder";
  // Three steps up from the notices folder give the root that also holds bin:
  // /b/share/zareve-veduri/Licenses leads to /b/bin/zareve-veduri.
  const fs::path program = fs::path(licenses).parent_path().parent_path().parent_path() / "bin" / "zareve-veduri";
  const auto notice = DezuzaAboutPanel::noticeURL(program);
  ASSERT_TRUE(notice);
  EXPECT_NE(dedava::testing::fileContents(*notice).find("Qt 6"), std::string::npos);
}

class ReadOnlyCopy : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so `folder` must stay first and
  // `parent` ahead of `copy`.
  dedava::testing::ScratchFolder folder{"about-copy"};
  fs::path source = folder.path() / "Licenses";
  fs::path parent = folder.path() / "private";
  fs::path copy = parent / "Zareve Veduri Acknowledgments";

  void SetUp() override {
    fs::create_directories(source / "texts");
    fs::create_directories(parent);
    folder.write("Licenses/NOTICE.txt", "first notices");
    folder.write("Licenses/LGPL-3.0.txt", "licence");
    folder.write("Licenses/texts/MIT.txt", "mit");
  }
  void TearDown() override {
    // The copy's folders are read-only; open them so the scratch folder goes.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(parent, ignored)) {
      // Looks at the entry itself, so a link to a folder is not followed and its target keeps its
      // mode.
      if (entry.symlink_status(ignored).type() == fs::file_type::directory) ::chmod(entry.path().c_str(), 0755);
    }
    ::chmod(copy.c_str(), 0755);
  }
};

TEST_F(ReadOnlyCopy, FilesAreReadOnlyInReadOnlyFoldersAndASecondShowingReplacesThem) {
  auto notice = DezuzaAboutPanel::readOnlyLicenseCopy(source, parent);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, copy / "NOTICE.txt");
  EXPECT_EQ(dedava::testing::fileContents(*notice), "first notices");
  // 0555 lets a folder be listed and entered, but no entry can be added, removed or renamed in it
  // by an ordinary user.
  EXPECT_EQ(modeOf(copy), 0555u);
  EXPECT_EQ(modeOf(copy / "texts"), 0555u);
  EXPECT_EQ(modeOf(copy / "NOTICE.txt"), 0444u);
  EXPECT_EQ(modeOf(copy / "LGPL-3.0.txt"), 0444u);
  EXPECT_EQ(modeOf(copy / "texts" / "MIT.txt"), 0444u);

  folder.write("Licenses/NOTICE.txt", "second notices");
  // A licence gone from the source must go from the copy too, so the second showing has to replace
  // the old copy and not merely write over it.
  fs::remove(source / "LGPL-3.0.txt");
  notice = DezuzaAboutPanel::readOnlyLicenseCopy(source, parent);
  ASSERT_TRUE(notice);
  EXPECT_EQ(dedava::testing::fileContents(*notice), "second notices");
  EXPECT_FALSE(fs::exists(copy / "LGPL-3.0.txt"));
  EXPECT_EQ(modeOf(copy), 0555u);
}

TEST_F(ReadOnlyCopy, LinksAreNeitherCopiedNorFollowed) {
  const fs::path outside = folder.write("outside.txt", "someone else's file");
  ::chmod(outside.c_str(), 0600);
  fs::create_symlink(outside, source / "linked.txt");
  // An earlier copy replaced by a link to a folder elsewhere, and one of its
  // files replaced by a link to a file elsewhere.
  fs::create_directories(folder.path() / "elsewhere");
  // Remembered before the call, to show later that preparing the copy did not change permissions
  // through the link.
  const mode_t elsewhereMode = modeOf(folder.path() / "elsewhere");
  fs::create_symlink(folder.path() / "elsewhere", copy);

  ASSERT_TRUE(DezuzaAboutPanel::readOnlyLicenseCopy(source, parent));
  // symlink_status is needed here: fs::exists on the plain path follows links and would report a
  // dangling one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "linked.txt")));
  EXPECT_TRUE(fs::is_directory(folder.path() / "elsewhere"));
  EXPECT_EQ(modeOf(folder.path() / "elsewhere"), elsewhereMode);

  ::chmod(copy.c_str(), 0755);
  // The copy's folder is opened for writing just long enough to plant the link, then closed again
  // so that the next call meets an ordinary read-only copy.
  fs::create_symlink(outside, copy / "planted.txt");
  ::chmod(copy.c_str(), 0555);
  ASSERT_TRUE(DezuzaAboutPanel::readOnlyLicenseCopy(source, parent));
  EXPECT_EQ(dedava::testing::fileContents(outside), "someone else's file");
  // 0600 differs from the modes the copy uses, so a chmod that followed the planted link would
  // show.
  EXPECT_EQ(modeOf(outside), 0600u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "planted.txt")));
}

TEST_F(ReadOnlyCopy, NoNoticeGivesNone) {
  fs::remove(source / "NOTICE.txt");
  // The other licence files are still there, but without NOTICE.txt there is nothing to show. A
  // missing source folder gives the same answer.
  EXPECT_EQ(DezuzaAboutPanel::readOnlyLicenseCopy(source, parent), std::nullopt);
  EXPECT_EQ(DezuzaAboutPanel::readOnlyLicenseCopy(folder.path() / "missing", parent), std::nullopt);
}

TEST_F(ReadOnlyCopy, TheNoticesCopyLivesInThePrivateTemporaryFolder) {
  // Points the temporary folder into the scratch folder, and must come before the calls that look
  // it up.
  dedava::testing::ScopedEnvironmentValue temporary("TMPDIR", parent.string());
  const auto notice = DezuzaAboutPanel::readOnlyNoticeCopy(source / "NOTICE.txt");
  ASSERT_TRUE(notice);
  const fs::path privateFolder = Locations::privateTemporary();
  EXPECT_EQ(*notice, privateFolder / "Zareve Veduri Acknowledgments" / "NOTICE.txt");
  EXPECT_EQ(modeOf(privateFolder), 0700u);
  EXPECT_EQ(modeOf(notice->parent_path()), 0555u);
  EXPECT_EQ(modeOf(*notice), 0444u);
  // No notice found means no copy, so the result of noticeURL can be passed straight on.
  EXPECT_EQ(DezuzaAboutPanel::readOnlyNoticeCopy(std::nullopt), std::nullopt);
  ::chmod(notice->parent_path().c_str(), 0755);
}

}  // namespace
}  // namespace dedava::dezuza
