// zareve-veduri: developer commands first (unchanged), then the window.
//
// The window: launch settings from this process's environment, arguments and
// the user's settings; the application configuration; the session model over
// the application model; the main window "main". Recordings named on the
// command line open as a new session. The scripted quit
// (DEDAVA_QUIT_AFTER_SECONDS) and closing the window end the program.
//
// Every thread the program starts is owned and ended before main returns:
// a thread of ours still running then is logged by name. Ours carry the
// program's name (a thread takes its starter's); the threads a library names
// itself (Qt's event and bus threads) live as long as the library wants.
#include "app/dezuza_program_arguments.h"
#include "app/qt/dezuza_application.h"
#include "appmodel/app_launch_config.h"
#include "async/thread_census.h"
#include "foundation/core_log.h"
#include "developer_commands.h"
#include "runtime/openmp_thread_limit.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void printError(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::string currentThreadName() {
  char name[16] = {};
  return ::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 ? name : "";
}

int run(int argc, char** argv) {
  if (auto status = dedava::runDeveloperCommand(argc, argv)) return *status;
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto read = dezuza::DezuzaProgramArguments::read(
      std::vector<std::string>(arguments.begin() + 1, arguments.end()), [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
      });
  if (!read.refused.empty()) {
    printError("zareve-veduri: unknown argument \"" + read.refused.front() + "\".\n" +
               dezuza::DezuzaProgramArguments::usage());
    return 2;
  }
  if (auto missing = dezuza::DezuzaProgramArguments::missingDisplay(dedava::AppLaunchConfig::processEnvironment())) {
    printError("zareve-veduri: " + *missing + "\n");
    return 1;
  }
  return dezuza::runApplication(argc, argv, arguments, read.recordings);
}

}  // namespace

int main(int argc, char** argv) {
  dedava::OpenMPThreadLimit::ensure(argv);
  const auto started = dedava::ThreadCensus::take();
  const std::string ours = currentThreadName();
  const int status = run(argc, argv);
  const auto left = dedava::ThreadCensus::stillRunningSince(
      started, std::chrono::seconds(2), [&](const dedava::ThreadCensus::Thread& thread) { return thread.name == ours; });
  if (!left.empty()) {
    dedava::CoreLog::error("These threads of the program were still running when it ended: " +
                           dedava::ThreadCensus::describe(left));
  }
  return status;
}
