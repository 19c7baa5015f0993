// The one child-process runner: an argument vector (never a shell), pipes read
// by a thread of its own, and a stop ladder (SIGTERM, wait, SIGKILL) that
// signals through a pidfd, so a process id that the system has handed to
// another process is never signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class OutputMode {
  capture,  // kept in memory (standard error: only its last bytes)
  discard,  // /dev/null
  file,     // appended to a file
  inherit,  // this process's own stream
};

struct OutputTarget {
  OutputMode mode = OutputMode::capture;
  std::filesystem::path path;  // for OutputMode::file
};

struct ProcessSpec {
  // A path, or a bare name looked up on PATH.
  std::string executable;
  // argv[1...]; argv[0] is the executable as given.
  std::vector<std::string> arguments;
  // The child's environment: this process's own (when inherited) with
  // these values set and those names removed.
  bool inheritEnvironment = true;
  std::map<std::string, std::string> environment;
  std::vector<std::string> removedEnvironment;
  std::filesystem::path workingDirectory;
  // Bytes written to the child's standard input, then closed; none: /dev/null.
  std::optional<std::string> standardInput;
  // Instead: standard input stays open as a pipe that the caller writes with
  // ChildProcess::writeInput and ends with ChildProcess::closeInput.
  bool interactiveInput = false;
  OutputTarget standardOutput;
  OutputTarget standardError;
  // Called on the reader thread with each line (without its line feed).
  std::function<void(const std::string&)> onStandardOutputLine;
  std::function<void(const std::string&)> onStandardErrorLine;
  // Called on the reader thread with each chunk of standard output as it
  // arrives (for binary output or a caller that keeps its own buffer).
  std::function<void(std::string_view)> onStandardOutputData;
  // Called on the reader thread once, after the last line, when standard
  // output has ended (the child closed it or ended).
  std::function<void()> onStandardOutputEnd;
  // How many trailing bytes of captured standard error are kept.
  std::size_t standardErrorTailBytes = 64 * 1024;
  // The longest line handed to a line callback: a longer one is handed over
  // cut at this length and the rest of it, up to its line end, is dropped,
  // so a child that never ends a line cannot grow this process's memory.
  std::size_t lineLimitBytes = 16 * 1024 * 1024;
  // The most standard output kept in memory (OutputMode::capture): past it
  // the capture stops and the copy is dropped, so a child that writes
  // without end cannot grow this process's memory; runProcess then stops
  // the child and throws ProcessError. Callbacks still see every byte.
  std::size_t standardOutputLimitBytes = 64 * 1024 * 1024;
};

struct ProcessExit {
  int exitCode = -1;    // valid when !signaled
  int signal = 0;       // the terminating signal when signaled
  bool signaled = false;
  bool succeeded() const { return !signaled && exitCode == 0; }
};

struct ProcessResult {
  ProcessExit exit;
  std::string standardOutput;
  std::string standardErrorTail;
  bool cancelled = false;  // stopped through the stop token
};

// Process-wide hooks told about every child this runner starts, and about its
// end just before the child is reaped (while its id cannot yet be reused).
// The child-process reaper installs them to keep its table of live children.
struct ChildLifecycleHooks {
  void (*spawned)(pid_t pid) = nullptr;
  void (*reaping)(pid_t pid) = nullptr;
};
void setChildLifecycleHooks(ChildLifecycleHooks hooks);

// Resolves a bare program name against PATH; a name with a slash is taken as is.
std::optional<std::filesystem::path> findExecutable(const std::string& name);

class ChildProcess {
 public:
  // Starts the child or throws ProcessError.
  explicit ChildProcess(const ProcessSpec& spec);
  // A child still running when its handle goes away is stopped (SIGTERM, 1 s, SIGKILL).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // How long output is still read once the child has ended: a grandchild
  // that inherited the output pipes (a program started with "&") keeps them
  // open, and must not keep the wait going.
  static constexpr std::chrono::milliseconds outputGraceAfterExit{250};

  pid_t pid() const;
  bool isRunning();

  // Waits up to the timeout; none when the child still runs. Once the child
  // has ended, reading its output stops after `outputGraceAfterExit`.
  std::optional<ProcessExit> waitFor(std::chrono::milliseconds timeout);
  ProcessExit wait();

  // Sends a signal unless the child has been reaped. Returns false when nothing was sent.
  bool sendSignal(int signal);
  // The stop ladder: SIGTERM, up to `grace` for the child to end, then SIGKILL.
  ProcessExit terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

  // Writes all bytes to the interactive standard input, waiting while the
  // pipe is full. False, with the system's reason in `error`, when the child
  // has gone, stopped reading or the input was closed; never raises SIGPIPE.
  bool writeInput(std::string_view bytes, std::string* error = nullptr);
  // Closes the interactive standard input (the child then reads its end).
  void closeInput();

  // Output gathered so far (complete once the child has been waited for).
  std::string standardOutput();
  // True once captured output went past `standardOutputLimitBytes` (the
  // capture was then dropped and `standardOutput()` is empty).
  bool standardOutputOverflowed();
  std::string standardErrorTail();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs a program to its end. A stop request ends the child with the stop
// ladder and returns with `cancelled` set; a child that cannot start, or
// whose captured output goes past its limit (the child is then stopped),
// throws ProcessError.
ProcessResult runProcess(const ProcessSpec& spec, const std::stop_token& stopToken = {});

}  // namespace dedava
