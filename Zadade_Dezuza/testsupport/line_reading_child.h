// A child process whose standard output (and standard error, when asked) is
// read line by line, so that a test can wait for what it announces: "ready",
// a display number, a bus address, a line of its log.
#pragma once

#include "foundation/process.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dedava::dezuza::testing {

class LineReadingChild {
 public:
  // The lines read: those of standard output, or those of both streams as
  // they come (standard error still keeps its tail).
  enum class Streams { output, outputAndError };
  // Starts the program; the line callbacks of `spec` for the streams read
  // are replaced by this object's. Throws ProcessError when it cannot start.
  explicit LineReadingChild(ProcessSpec spec, Streams streams = Streams::output);

  // The next line the test accepts, waiting up to the limit; the lines read
  // before it are dropped. None when the limit passes or the output ends first.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& accepts,
                                         std::chrono::milliseconds limit);
  // The next line that is not empty.
  std::optional<std::string> waitForAnyLine(std::chrono::milliseconds limit);

  ChildProcess& process() { return *process_; }

 private:
  struct Lines {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> unread;
    bool ended = false;
  };
  std::shared_ptr<Lines> lines_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace dedava::dezuza::testing
