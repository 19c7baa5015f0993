/*
 * Checks path standardisation and the creation of folders inside a package against real folders on
 * disk. The fixture puts an empty package one level below a fresh root, so a test can aim at a
 * sibling of the package, and removing the root clears both.
 */
#include "runtime/package_folder.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

class PackageFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::freshTestFolder("zareve-package-folder");
    package_ = root_ / "Talk.dedava";
    fs::create_directories(package_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  fs::path package_;
};

TEST_F(PackageFolderTest, StandardizedPathsDropDotsAndTrailingSeparators) {
  // The "." goes, "c/.." cancels out and the last slash is dropped, which leaves /a/b/d.
  EXPECT_EQ(standardizedPackagePath("/a/b/./c/../d/"), fs::path("/a/b/d"));
  EXPECT_EQ(standardizedPackagePath("/"), fs::path("/"));
  EXPECT_TRUE(standardizedPackagePath("relative/x").is_absolute());
}

TEST_F(PackageFolderTest, CreatesNestedFoldersInsideThePackage) {
  // package_ / "" ends in a separator, so the inside check must accept both spellings of the
  // package.
  createDirectoryInsidePackage(package_ / "sources" / "A" / "B", package_ / "");
  EXPECT_TRUE(fs::is_directory(package_ / "sources" / "A" / "B"));
  createDirectoryInsidePackage(package_ / "sources" / "A" / "B", package_);
  // The package itself counts as inside.
  createDirectoryInsidePackage(package_, package_);
}

TEST_F(PackageFolderTest, RefusesFoldersOutsideThePackage) {
  // The last path has the package's path as a plain text prefix, so the check has to compare whole
  // path components.
  for (const fs::path& outside : {root_ / "elsewhere", package_ / ".." / "escape", root_ / "Talk.dedava2" / "x"}) {
    try {
      createDirectoryInsidePackage(outside, package_);
      ADD_FAILURE() << outside;
    } catch (const PackageFolderError& error) {
      EXPECT_NE(std::string(error.what()).find(" is not inside "), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(standardizedPackagePath(outside)));
  }
}

TEST_F(PackageFolderTest, MissingPackageIsReportedAndNotRecreated) {
  fs::remove_all(package_);
  try {
    createDirectoryInsidePackage(package_ / "processing-timeline", package_);
    ADD_FAILURE();
  } catch (const DedavaPackageMissingError& error) {
    EXPECT_EQ(error.folderURL(), package_);
    EXPECT_EQ(std::string(error.what()),
              "The session folder " + package_.string() + " was moved or deleted, so nothing can be saved into it.");
  }
  // Creating every missing parent would have brought the package back.
  EXPECT_FALSE(fs::exists(package_));
}

TEST_F(PackageFolderTest, FileInTheWayIsAFileError) {
  std::ofstream(package_ / "sources") << "x";
  EXPECT_THROW(createDirectoryInsidePackage(package_ / "sources" / "A", package_), fs::filesystem_error);
}

}  // namespace
}  // namespace dedava
