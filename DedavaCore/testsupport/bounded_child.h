// Reads of outside input that must neither wait nor grow without bound: the
// read runs in a child process forked from the test and watched from it, so
// one that waits on a FIFO or reads a device without end is killed and
// reported, and the test goes on with its memory and its time intact.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

namespace dedava::testing {

struct BoundedChildRun {
  std::optional<std::string> printed;  // what the child printed; none when it was stopped
  std::string stopped;                 // why it was stopped, when it was
  std::chrono::milliseconds took{0};
};

// Resident bytes of a process; 0 when it cannot be read.
inline std::size_t residentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `print` in a forked child whose standard output is a pipe to this
// process: it returns the text to print (or replaces itself with a program
// that prints). A child still running after `patience`, or whose resident
// memory has grown by more than `growth` past this process's, is killed.
template <typename Print>
BoundedChildRun runInBoundedChild(Print&& print, std::chrono::milliseconds patience = std::chrono::seconds(10),
                                  std::size_t growth = std::size_t{256} << 20) {
  BoundedChildRun run;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    run.stopped = "no pipe";
    return run;
  }
  const std::size_t ceiling = residentBytes(::getpid()) + growth;
  std::fflush(nullptr);
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    std::string text;
    try {
      text = print();
    } catch (const std::exception& error) {
      text = std::string("threw: ") + error.what();
    } catch (...) {
      text = "threw";
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (wrote <= 0 && errno != EINTR) break;
      if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  if (child < 0) {
    ::close(pipeEnds[0]);
    run.stopped = "no child";
    return run;
  }
  std::string printed;
  for (;;) {
    pollfd ready{pipeEnds[0], POLLIN, 0};
    if (::poll(&ready, 1, 10) > 0) {
      char buffer[65536];
      const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (got == 0) break;
      if (got > 0) printed.append(buffer, static_cast<std::size_t>(got));
    }
    if (std::chrono::steady_clock::now() - started > patience) {
      run.stopped = "it waited for more than " + std::to_string(patience.count()) + " ms";
    } else if (residentBytes(child) > ceiling) {
      run.stopped = "its memory grew by more than " + std::to_string(growth >> 20) + " MiB";
    }
    if (!run.stopped.empty()) {
      ::kill(child, SIGKILL);
      break;
    }
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (run.stopped.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    run.stopped = "it ended with status " + std::to_string(status);
  }
  if (run.stopped.empty()) run.printed = std::move(printed);
  return run;
}

}  // namespace dedava::testing
