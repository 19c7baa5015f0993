// A fresh, empty folder for one test: under the temporary folder, named after
// the process and the running test so parallel test programs never share one,
// and removed when that test ends (one made outside a test, when the
// program's tests end), as ScratchFolder's are.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::testing {

namespace test_folder_detail {

// Removes the folders handed to it: a test's at the test's end (after its
// fixture is gone), the others at the end of the program's tests.
class Sweeper : public ::testing::EmptyTestEventListener {
 public:
  // The one sweeper of the program, listening from its first use on (gtest's
  // listeners own it).
  static Sweeper& installed() {
    static Sweeper* const sweeper = [] {
      auto* made = new Sweeper;
      ::testing::UnitTest::GetInstance()->listeners().Append(made);
      return made;
    }();
    return *sweeper;
  }

  void add(std::filesystem::path folder, bool forTheRunningTest) {
    std::lock_guard lock(mutex_);
    (forTheRunningTest ? testFolders_ : programFolders_).push_back(std::move(folder));
  }

  void OnTestEnd(const ::testing::TestInfo&) override { remove(testFolders_); }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    remove(testFolders_);
    remove(programFolders_);
  }

 private:
  void remove(std::vector<std::filesystem::path>& folders) {
    std::lock_guard lock(mutex_);
    for (const auto& folder : folders) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    folders.clear();
  }

  std::mutex mutex_;
  std::vector<std::filesystem::path> testFolders_;
  std::vector<std::filesystem::path> programFolders_;
};

}  // namespace test_folder_detail

inline std::filesystem::path freshTestFolder(std::string_view prefix) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 (std::string(prefix) + "-" + std::to_string(getpid()) + "-" +
                                  (test ? std::string(test->name()) : std::string("setup")));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  test_folder_detail::Sweeper::installed().add(folder, test != nullptr);
  return folder;
}

}  // namespace dedava::testing
