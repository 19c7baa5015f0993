// The tests' fresh folders: each is empty as its test begins and gone from
// the temporary folder once its test has ended.
#include "testsupport/temporary_leftovers.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Run on its own by the test below; it leaves its folder with a file in it.
TEST(FreshTestFolder, IsEmptyForItsTest) {
  const fs::path folder = testing::freshTestFolder("fresh-folder");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  std::ofstream(folder / "left.txt") << "left by the test";
  fs::create_directories(folder / "Talk" / "Talk.dedavaproj");
}

TEST(FreshTestFolder, IsGoneFromTheTemporaryFolderOnceItsTestHasEnded) {
  const auto leftovers = testing::leftInTheTemporaryFolder("FreshTestFolder.IsEmptyForItsTest");
  EXPECT_TRUE(leftovers.run.exit.succeeded()) << leftovers.run.standardOutput << leftovers.run.standardErrorTail;
  EXPECT_NE(leftovers.run.standardOutput.find("[  PASSED  ] 1 test."), std::string::npos)
      << leftovers.run.standardOutput;
  EXPECT_EQ(leftovers.names, std::vector<std::string>{});
}

}  // namespace
}  // namespace dedava
