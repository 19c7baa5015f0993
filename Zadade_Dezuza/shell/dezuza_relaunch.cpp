#include "shell/dezuza_relaunch.h"

#include "foundation/core_log.h"
#include "foundation/format.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

extern char** environ;

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

std::mutex quitRequestMutex;
std::function<void()> installedQuitRequest;

}  // namespace

void DezuzaRelaunch::installQuitRequest(std::function<void()> quitRequest) {
  std::lock_guard lock(quitRequestMutex);
  installedQuitRequest = std::move(quitRequest);
}

std::vector<std::string> DezuzaRelaunch::commandLine(pid_t pid, const fs::path& executable) {
  // `exec "$0"` runs the program named by the shell's own parameter, so a
  // path with spaces, quotes or "$" is never read as shell text.
  std::string script =
      "for i in $(seq 1 300); do kill -0 " + formatInteger(pid) + " 2>/dev/null || exec \"$0\"; sleep 0.2; done";
  return {"/bin/sh", "-c", std::move(script), executable.string()};
}

fs::path DezuzaRelaunch::currentExecutable() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : executable;
}

bool DezuzaRelaunch::startDetached(const std::vector<std::string>& commandLine, std::string* error) {
  if (commandLine.empty()) {
    if (error) *error = "nothing to start";
    return false;
  }
  // Everything the children need is made before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<char*> argv;
  argv.reserve(commandLine.size() + 1);
  for (const auto& argument : commandLine) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const char* executable = commandLine.front().c_str();
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  const int descriptorLimit = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

  int reportPipe[2];  // carries the errno of a failed exec; closed on success
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    const int forkError = errno;
    ::close(reportPipe[0]);
    ::close(reportPipe[1]);
    if (error) *error = std::strerror(forkError);
    return false;
  }
  if (intermediate == 0) {
    // The intermediate child starts a session and leaves at once, so the
    // shell below is adopted by init and is no child of the application.
    ::close(reportPipe[0]);
    ::setsid();
    const pid_t shell = ::fork();
    if (shell != 0) {
      if (shell < 0) {
        const int forkError = errno;
        (void)!::write(reportPipe[1], &forkError, sizeof forkError);
      }
      ::_exit(0);
    }
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0 && devNull != STDIN_FILENO) {
      ::dup2(devNull, STDIN_FILENO);
      ::close(devNull);
    }
    // Every descriptor above the standard three, but the report pipe (which
    // closes itself at exec), so the relaunched program inherits nothing.
    for (int descriptor = 3; descriptor < reportPipe[1]; ++descriptor) ::close(descriptor);
    if (::syscall(SYS_close_range, static_cast<unsigned>(reportPipe[1]) + 1, ~0U, 0U) != 0) {
      for (int descriptor = reportPipe[1] + 1; descriptor < descriptorLimit; ++descriptor) ::close(descriptor);
    }
    ::execve(executable, argv.data(), environ);
    const int execError = errno;
    (void)!::write(reportPipe[1], &execError, sizeof execError);
    ::_exit(127);
  }

  ::close(reportPipe[1]);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(reportPipe[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(reportPipe[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    if (error) *error = std::strerror(childError);
    return false;
  }
  return true;
}

void DezuzaRelaunch::relaunch() {
  const fs::path executable = currentExecutable();
  std::string error;
  if (executable.empty()) {
    CoreLog::error("[relaunch] the running program's file is unknown; quitting without a relaunch");
  } else if (!startDetached(commandLine(::getpid(), executable), &error)) {
    CoreLog::error("[relaunch] could not start the relaunch shell: " + error);
  }
  std::function<void()> quitRequest;
  {
    std::lock_guard lock(quitRequestMutex);
    quitRequest = installedQuitRequest;
  }
  if (quitRequest) {
    quitRequest();
  } else {
    CoreLog::error("[relaunch] no quit request installed; the application keeps running");
  }
}

}  // namespace dedava::dezuza
