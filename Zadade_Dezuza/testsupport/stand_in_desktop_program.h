// A program of the desktop (xdg-open, xdg-email) of the test's own, first
// on the PATH while it lives: it writes the arguments it is given, one a
// line, into a list that it moves into place whole, and ends with its
// status (with a line on standard error, as the desktop's own programs say
// why, when that is not 0).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

class StandInDesktopProgram {
 public:
  StandInDesktopProgram(const std::filesystem::path& folder, const std::string& name, int status = 0);
  ~StandInDesktopProgram();
  StandInDesktopProgram(const StandInDesktopProgram&) = delete;
  StandInDesktopProgram& operator=(const StandInDesktopProgram&) = delete;

  // The arguments it was given, once it has run (waited for, the event loop
  // served meanwhile); none when it did not run within 30 seconds.
  std::vector<std::string> arguments() const;

 private:
  std::filesystem::path helpers_;
  std::filesystem::path noted_;
  std::string path_;
};

}  // namespace dedava::dezuza::testing
