// zareve-veduri: developer commands first (unchanged), then the window.
//
// The window: launch settings from this process's environment, arguments and
// the user's settings; the application configuration; the session model over
// the application model; the main window "main". Recordings named on the
// command line open as a new session. The scripted quit
// (DEDAVA_QUIT_AFTER_SECONDS) and closing the window end the program.
#include "app/dezuza_program_arguments.h"
#include "app/qt/dezuza_application.h"
#include "appmodel/app_launch_config.h"
#include "developer_commands.h"
#include "runtime/openmp_thread_limit.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void printError(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  dedava::OpenMPThreadLimit::ensure(argv);
  if (auto status = dedava::runDeveloperCommand(argc, argv)) return *status;
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto read = dedava::DezuzaProgramArguments::read(
      std::vector<std::string>(arguments.begin() + 1, arguments.end()), [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
      });
  if (!read.refused.empty()) {
    printError("zareve-veduri: unknown argument \"" + read.refused.front() + "\".\n" +
               dedava::DezuzaProgramArguments::usage());
    return 2;
  }
  if (auto missing = dedava::DezuzaProgramArguments::missingDisplay(dedava::AppLaunchConfig::processEnvironment())) {
    printError("zareve-veduri: " + *missing + "\n");
    return 1;
  }
  return dedava::runApplication(argc, argv, arguments, read.recordings);
}
