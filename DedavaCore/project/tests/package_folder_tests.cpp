/*
 * Checks how folders are made inside a session package and how saves behave when that package is
 * missing or goes away. SetUp gives each test a fresh root with one package folder in it, so paths
 * outside the package can be built beside it under the same root. The save tests go through
 * savingInto, which must not start the closure without a package and must tell a package lost
 * during the closure from an error of the closure itself.
 */
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "runtime/package_folder.h"
#include "project/project_package.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

class PackageFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::freshTestFolder("zareve-package-folder");
    package_ = root_ / ("Session." + std::string(DedavaProjectPackage::pathExtension));
    fs::create_directories(package_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Shared by the tests that lose the package, one before a folder is made and one around a save,
  // so both paths have to report the same words.
  std::string missingText() const {
    return "The session folder " + package_.string() + " was moved or deleted, so nothing can be saved into it.";
  }

  fs::path root_;
  fs::path package_;
};

TEST_F(PackageFolderTest, StandardizedPathsDropDotsAndTrailingSeparators) {
  EXPECT_EQ(standardizedPackagePath("/a/b/./c/../d/"), fs::path("/a/b/d"));
  EXPECT_EQ(standardizedPackagePath("/"), fs::path("/"));
  EXPECT_TRUE(standardizedPackagePath("relative/x").is_absolute());
}

TEST_F(PackageFolderTest, CreatesNestedFoldersInsideThePackage) {
  EXPECT_EQ(package_.filename(), "Session.dedavaproj");
  // Appending an empty path gives the package path a trailing separator, and the containment check
  // must still accept it.
  createDirectoryInsidePackage(package_ / "sources" / "A" / "B", package_ / "");
  EXPECT_TRUE(fs::is_directory(package_ / "sources" / "A" / "B"));
  // Neither an existing folder nor the package itself as the target may raise an error.
  createDirectoryInsidePackage(package_ / "sources" / "A" / "B", package_);
  createDirectoryInsidePackage(package_, package_);
}

TEST_F(PackageFolderTest, RefusesFoldersOutsideThePackage) {
  // The folder is passed as written, while shownAs is the standardized form the message prints:
  // Session.dedavaproj/../escape appears as escape directly under the root.
  struct Case {
    fs::path folder;
    std::string shownAs;
  };
  const Case cases[] = {
      {root_ / "elsewhere", (root_ / "elsewhere").string()},
      {package_ / ".." / "escape", (root_ / "escape").string()},
      {root_ / "Session.dedavaproj2", (root_ / "Session.dedavaproj2").string()},  // whole components compare
  };
  for (const auto& c : cases) {
    try {
      createDirectoryInsidePackage(c.folder, package_);
      ADD_FAILURE() << c.folder;
    } catch (const PackageFolderError& error) {
      EXPECT_EQ(std::string(error.what()), c.shownAs + " is not inside " + package_.string() + ".");
    }
    EXPECT_FALSE(fs::exists(standardizedPackagePath(c.folder)));
  }
}

TEST_F(PackageFolderTest, MissingPackageIsReportedAndNotRecreated) {
  fs::remove_all(package_);
  try {
    createDirectoryInsidePackage(package_ / "processing-timeline", package_);
    ADD_FAILURE();
  } catch (const DedavaPackageMissingError& error) {
    EXPECT_EQ(error.folderURL(), package_);
    EXPECT_EQ(std::string(error.what()), missingText());
  }
  EXPECT_FALSE(fs::exists(package_));
}

TEST_F(PackageFolderTest, FileInTheWayIsAFileError) {
  // The temporary stream closes at the end of this statement, so the file is in place before a
  // folder is asked for below it.
  std::ofstream(package_ / "sources") << "x";
  EXPECT_THROW(createDirectoryInsidePackage(package_ / "sources" / "A", package_), fs::filesystem_error);
}

TEST_F(PackageFolderTest, PresenceMeansADirectory) {
  std::ofstream(root_ / "plain") << "x";
  // A link to the package counts as present, because what it points to is a directory.
  fs::create_directory_symlink(package_, root_ / "link");
  EXPECT_TRUE(DedavaProjectPackage::folderIsPresent(package_));
  EXPECT_TRUE(DedavaProjectPackage::folderIsPresent(root_ / "link"));
  EXPECT_FALSE(DedavaProjectPackage::folderIsPresent(root_ / "plain"));
  EXPECT_FALSE(DedavaProjectPackage::folderIsPresent(root_ / "absent"));
}

TEST_F(PackageFolderTest, SavingIntoRunsOnlyWhileThePackageIsThere) {
  EXPECT_EQ(DedavaProjectPackage::savingInto(package_, [] { return 7; }), 7);

  // The closure's own error stands while the package is there...
  EXPECT_THROW(DedavaProjectPackage::savingInto(package_, []() -> int { throw std::logic_error("bad record"); }),
               std::logic_error);

  // ...and is replaced when the package went away during the save.
  try {
    DedavaProjectPackage::savingInto(package_, [&] {
      // With its target folder gone the write below fails, and that failure has to surface as the
      // missing package.
      fs::remove_all(package_);
      DurableFile::write("{}", package_ / "curation.json");
    });
    ADD_FAILURE();
  } catch (const DedavaPackageMissingError& error) {
    EXPECT_EQ(std::string(error.what()), missingText());
  }

  // The package is still gone from the step above, so this call has to throw before the closure
  // runs.
  bool ran = false;
  EXPECT_THROW(DedavaProjectPackage::savingInto(package_, [&] { ran = true; }), DedavaPackageMissingError);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(package_));
}

TEST_F(PackageFolderTest, TheEncoderSortsKeysAndEndsWithALineFeed) {
  // Keys are out of order at both levels here, so the expected text shows that nested objects are
  // sorted too.
  Json value = Json::parse(R"({"b": {"z": 1, "a": [true]}, "a": "2025-03-01T09:30:00Z"})");
  EXPECT_EQ(
      DedavaProjectPackage::encode(value),
      "{\n  \"a\": \"2025-03-01T09:30:00Z\",\n  \"b\": {\n    \"a\": [\n      true\n    ],\n    \"z\": 1\n  }\n}\n");
}

}  // namespace
}  // namespace dedava
