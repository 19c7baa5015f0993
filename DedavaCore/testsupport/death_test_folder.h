// A scratch folder that a test shares with the children its death tests
// start in the "threadsafe" style, which run the test program again from the
// test's beginning: the test makes the folder and names it in an
// environment variable; each child, finding the variable set, takes the
// same folder. Removed when the test that made it is done.
#pragma once

#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::testing {

class DeathTestFolder {
 public:
  DeathTestFolder(const std::string& variable, std::string_view prefix) {
    if (const char* given = std::getenv(variable.c_str())) {
      path_ = given;
    } else {
      path_ = made_.emplace(prefix).path();
      told_.emplace(variable, path_.string());
    }
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::optional<ScratchFolder> made_;
  std::optional<ScopedEnvironmentValue> told_;
  std::filesystem::path path_;
};

}  // namespace dedava::testing
