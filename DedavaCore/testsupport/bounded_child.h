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
#include <utility>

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

// A forked child whose standard output is a pipe to this process, watched
// from it: `print` returns the text to print (or replaces itself with a
// program that prints). A child still running after `patience`, or whose
// resident memory has grown by more than `growth` past this process's, is
// killed. Several may run side by side, each looked at by poll().
class BoundedChild {
 public:
  template <typename Print>
  BoundedChild(Print&& print, std::chrono::milliseconds patience, std::size_t growth)
      : patience_(patience), growth_(growth) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
      run_.stopped = "no pipe";
      return;
    }
    ceiling_ = residentBytes(::getpid()) + growth;
    std::fflush(nullptr);
    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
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
    if (pid_ < 0) {
      ::close(pipeEnds[0]);
      run_.stopped = "no child";
      return;
    }
    output_ = pipeEnds[0];
  }
  BoundedChild(const BoundedChild&) = delete;
  BoundedChild& operator=(const BoundedChild&) = delete;
  ~BoundedChild() {
    if (pid_ > 0 && output_ >= 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }

  // Reads what the child printed, waiting at most `wait`, and stops it when
  // it went past its bounds; true once it has ended.
  bool poll(std::chrono::milliseconds wait = std::chrono::milliseconds(10)) {
    if (output_ < 0) return true;
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
      char buffer[65536];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got == 0) {
        finish();
        return true;
      }
      if (got > 0) printed_.append(buffer, static_cast<std::size_t>(got));
    }
    if (std::chrono::steady_clock::now() - started_ > patience_) {
      run_.stopped = "it waited for more than " + std::to_string(patience_.count()) + " ms";
    } else if (residentBytes(pid_) > ceiling_) {
      run_.stopped = "its memory grew by more than " + std::to_string(growth_ >> 20) + " MiB";
    }
    if (run_.stopped.empty()) return false;
    ::kill(pid_, SIGKILL);
    finish();
    return true;
  }
  // What it printed, once poll() said it ended.
  const BoundedChildRun& run() const { return run_; }

 private:
  void finish() {
    ::close(output_);
    output_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    run_.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    if (run_.stopped.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      run_.stopped = "it ended with status " + std::to_string(status);
    }
    if (run_.stopped.empty()) run_.printed = std::move(printed_);
  }

  std::chrono::milliseconds patience_;
  std::size_t growth_;
  std::size_t ceiling_ = 0;
  std::chrono::steady_clock::time_point started_;
  pid_t pid_ = -1;
  int output_ = -1;
  std::string printed_;
  BoundedChildRun run_;
};

// Runs `print` in a BoundedChild and waits for its end.
template <typename Print>
BoundedChildRun runInBoundedChild(Print&& print, std::chrono::milliseconds patience = std::chrono::seconds(10),
                                  std::size_t growth = std::size_t{256} << 20) {
  BoundedChild child(std::forward<Print>(print), patience, growth);
  while (!child.poll()) {
  }
  return child.run();
}

}  // namespace dedava::testing
