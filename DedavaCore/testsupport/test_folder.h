// A fresh, empty folder for one test: under the temporary folder, named after
// the process and the running test so parallel test programs never share one.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace dedava::testing {

inline std::filesystem::path freshTestFolder(std::string_view prefix) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 (std::string(prefix) + "-" + std::to_string(getpid()) + "-" +
                                  (test ? std::string(test->name()) : std::string("setup")));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace dedava::testing
