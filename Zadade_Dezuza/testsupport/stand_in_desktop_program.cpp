/*
 * Puts a generated shell script ahead of the real program on the PATH and reads back what it was
 * called with. The constructor changes the PATH of this process, which programs started later
 * inherit, and the destructor puts back the one it found, so objects that overlap must end in
 * reverse order.
 */
#include "testsupport/stand_in_desktop_program.h"

#include "testsupport/ui_application.h"

#include <cstdlib>
#include <fstream>

namespace dedava::dezuza::testing {

namespace fs = std::filesystem;

StandInDesktopProgram::StandInDesktopProgram(const fs::path& folder, const std::string& name, int status)
    : helpers_(folder / (name + "-bin")), noted_(folder / (name + ".args")) {
  fs::create_directories(helpers_);
  const fs::path partial = folder / (name + ".partial");
  const fs::path script = helpers_ / name;
  {
    std::ofstream out(script);
    // The list is written under another name and renamed in the same folder, so arguments() can
    // take its existence to mean it is complete.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << partial.string() << "'\nmv '"
        << partial.string() << "' '" << noted_.string() << "'\n";
    if (status != 0) out << "echo '" << name << ": no method available' >&2\nexit " << status << "\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (helpers_.string() + ":" + path_).c_str(), 1);
}

StandInDesktopProgram::~StandInDesktopProgram() { ::setenv("PATH", path_.c_str(), 1); }

std::vector<std::string> StandInDesktopProgram::arguments() const {
  if (!pumpUntil([&] { return fs::exists(noted_); }, std::chrono::seconds(30))) return {};
  std::ifstream in(noted_);
  std::vector<std::string> given;
  for (std::string line; std::getline(in, line);) given.push_back(line);
  return given;
}

}  // namespace dedava::dezuza::testing
