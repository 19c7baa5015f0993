// Quitting the application and having it started again once this process has
// gone: a detached shell in a session of its own checks every 0.2 s, up to
// 300 times (about one minute), whether this process still exists; the first
// time it does not, it replaces itself with this program. If the quit is
// cancelled (saving failed), the shell reopens nothing and gives up.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaRelaunch {
  // Starts the shell (a failure to start it is logged, nothing more), then
  // asks the application to quit through the installed quit request, so the
  // normal quit with its save runs. Main thread.
  static void relaunch();

  // The application's quit request ("terminate later", with the save flush);
  // installed once at start-up by the application shell.
  static void installQuitRequest(std::function<void()> quitRequest);

  // "/bin/sh", "-c", the script waiting for `pid`, and the executable, which
  // the script reads as "$0": the path is never part of the script text.
  static std::vector<std::string> commandLine(pid_t pid, const std::filesystem::path& executable);

  // The running program's file (/proc/self/exe resolved); empty when unknown.
  static std::filesystem::path currentExecutable();

  // Starts the command line detached: in a new session, not a child of this
  // process (so nothing waits for it or stops it at exit), with standard
  // input from /dev/null and no other descriptor of this process open in it.
  // Returns false, with the system's reason, when it could not be started.
  static bool startDetached(const std::vector<std::string>& commandLine, std::string* error = nullptr);
};

}  // namespace dedava::dezuza
