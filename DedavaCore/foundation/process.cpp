/*
 * Starts a child with posix_spawn and serves its pipes from one reader thread per child. The
 * ChildProcess constructor fills State and starts that thread last; the thread then collects
 * output, runs the line and data callbacks and feeds the prepared input. The child is reaped in
 * reapIfEnded, under the same mutex that sendSignal takes, so a signal cannot meet an id that was
 * given up. After the reaping, waitFor sets a read deadline, wakes the reader and joins it, and
 * from then on the gathered output no longer changes. runProcess drives these steps in short
 * waits.
 */
#include "foundation/process.h"

#include "foundation/format.h"
#include "foundation/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace dedava {

namespace fs = std::filesystem;

namespace {

// A path of the system's device folder, such as /dev/full or /dev/null: never
// a file of the user's, so it is opened as named rather than refused.
bool isSystemDevice(const fs::path& path) {
  // Normalising first means "/dev/../etc/x" is judged as "/etc/x" and does not count. Exactly one
  // name may follow "dev": "/dev/null" splits into "/", "dev" and "null" and matches, while
  // "/dev/pts/0" has a further part and does not.
  const fs::path normal = path.lexically_normal();
  auto part = normal.begin();
  return normal.is_absolute() && ++part != normal.end() && *part == "dev" && ++part != normal.end() &&
         std::next(part) == normal.end();
}

// Gives -1 with errno set when the system has no pidfd. Callers carry on without one: sendSignal
// falls back to kill and waitFor to short sleeps.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int sendPidfdSignal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Atomic because children may be started and reaped on several threads while the hooks are being
// replaced. Each use loads the pointer once and calls that copy, so a hook set to null in between
// is not called through null.
std::atomic<void (*)(pid_t)> spawnedHook{nullptr};
std::atomic<void (*)(pid_t)> reapingHook{nullptr};

std::string errnoText(int error) { return std::strerror(error); }

// Owns both ends of a pipe until they are closed or taken out with std::exchange, which leaves -1
// behind. Whatever is still held when the constructor throws is closed by the destructor.
struct Pipe {
  int read = -1;
  int write = -1;
  void open() {
    int fds[2];
    // O_CLOEXEC keeps these descriptors out of other children started at the same time; a stray
    // copy of a write end there would hold back the end of the output. The copies made by dup2 for
    // this child do not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) throw ProcessError("A pipe for a child process could not be made: " + errnoText(errno));
    read = fds[0];
    write = fds[1];
  }
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Pipe() {
    closeFd(read);
    closeFd(write);
  }
};

// Splits a byte stream into lines for a callback; a line past the limit is
// handed over cut, and the rest of it skipped up to its line end.
struct LineSplitter {
  std::string pending;
  std::function<void(const std::string&)> callback;
  std::size_t limit = 16 * 1024 * 1024;
  bool skippingRest = false;  // the cut line's rest, up to its line end
  // Keeps an unfinished line in `pending` between calls. With a limit of 4, the chunk "abcdef"
  // hands over "abcd" at once and sets skippingRest; a next chunk "gh\nxy\n" then drops "gh" and
  // hands over "xy".
  void feed(const char* data, std::size_t size) {
    if (!callback) return;
    while (size > 0) {
      const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
      const std::size_t piece = newline ? static_cast<std::size_t>(newline - data) : size;
      // The inner min keeps the subtraction from wrapping below zero, so `pending` never grows
      // past `limit`.
      if (!skippingRest) pending.append(data, std::min(piece, limit - std::min(limit, pending.size())));
      if (newline) {
        if (!skippingRest) {
          if (!pending.empty() && pending.back() == '\r') pending.pop_back();
          callback(pending);
        }
        pending.clear();
        skippingRest = false;
        data += piece + 1;
        size -= piece + 1;
        continue;
      }
      // A line that reaches the limit before its line end is handed over now. skippingRest then
      // makes the later line end only reset the state, so the same line is not reported twice.
      if (!skippingRest && pending.size() >= limit) {
        callback(pending);
        pending.clear();
        skippingRest = true;
      }
      break;
    }
  }
  // A last line without a line feed is still handed over. The rest of a cut line is not, because
  // its beginning has already been reported.
  void finish() {
    if (callback && !pending.empty() && !skippingRest) callback(pending);
    pending.clear();
    skippingRest = false;
  }
};

// A child ended by a signal keeps exitCode at -1, so the two cases cannot be confused.
ProcessExit decodeStatus(int status) {
  ProcessExit exit;
  if (WIFSIGNALED(status)) {
    exit.signaled = true;
    exit.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    exit.exitCode = WEXITSTATUS(status);
  }
  return exit;
}

}  // namespace

void setChildLifecycleHooks(ChildLifecycleHooks hooks) {
  spawnedHook.store(hooks.spawned);
  reapingHook.store(hooks.reaping);
}

// Searches the PATH of this process, not one set in ProcessSpec::environment. The first regular
// file that may be executed wins; a folder or a file without execute permission is passed over and
// the search goes on.
std::optional<fs::path> findExecutable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The `<=` lets the loop handle the text after the last colon and then stop. For "/a:/b" the
  // starts are 0 and 3, and the next one, 6, is past the size of 5. Empty entries are skipped, so
  // they do not stand for the current folder as they do in a shell.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / name;
      std::error_code error;
      if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Lives on the heap, so the reader thread's plain pointer to it stays valid. It must outlive that
// thread, which is why ~ChildProcess waits for the child, and with it the reader, before the State
// is freed.
struct ChildProcess::State {
  pid_t pid = -1;
  int pidfd = -1;
  std::mutex mutex;               // guards reaping against signalling
  std::optional<ProcessExit> exit;

  // Guards the gathered text and the line splitters, which the reader fills while other threads
  // ask for copies.
  std::mutex outputMutex;
  std::string standardOutput;
  std::string standardErrorTail;
  std::size_t tailLimit = 0;
  bool captureOutput = false;
  std::size_t outputLimit = 0;
  bool outputOverflowed = false;
  bool captureError = false;
  LineSplitter outputLines;
  LineSplitter errorLines;
  std::function<void(std::string_view)> outputData;

  // Once the reader runs, these three descriptors are used by that thread alone and therefore need
  // no lock.
  int outputFd = -1;
  int errorFd = -1;
  int inputFd = -1;
  std::string input;
  std::mutex interactiveMutex;  // one writer at a time; guards the descriptor
  int interactiveFd = -1;       // the writing end of an interactive standard input
  std::function<void()> outputEnded;
  std::thread reader;
  std::mutex readerJoinMutex;  // two threads may wait for the same child

  // Set once the child has been reaped: the reader stops at this moment
  // (steady-clock nanoseconds; 0 while the child runs), so a grandchild that
  // inherited the pipes cannot keep a wait going.
  std::atomic<std::int64_t> readDeadline{0};
  int wakeFd = -1;  // an eventfd that wakes the reader when the deadline is set

  ~State() {
    Pipe::closeFd(pidfd);
    Pipe::closeFd(wakeFd);
    Pipe::closeFd(interactiveFd);
  }

  void setReadDeadline() {
    std::int64_t expected = 0;
    auto deadline = std::chrono::steady_clock::now() + ChildProcess::outputGraceAfterExit;
    std::int64_t nanoseconds = deadline.time_since_epoch() / std::chrono::nanoseconds(1);
    // Only the first call changes the deadline from 0, so repeated or parallel waits cannot
    // prolong the grace. The reader may be sleeping in poll without a timeout at this moment,
    // hence the write to wakeFd.
    if (!readDeadline.compare_exchange_strong(expected, nanoseconds)) return;
    if (wakeFd >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
    }
  }

  // The poll timeout: none while the child runs, then what is left of the grace.
  int pollTimeoutMs() const {
    std::int64_t deadline = readDeadline.load();
    if (deadline == 0) return -1;
    std::int64_t now = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    if (now >= deadline) return 0;
    // Rounded up to whole milliseconds: 1,500,000 ns left gives 2 ms. Rounding down would give a
    // timeout of 0 for the last fraction and make the reader spin until the deadline.
    return static_cast<int>(std::min<std::int64_t>((deadline - now + 999'999) / 1'000'000, 1000));
  }

  bool isPastReadDeadline() const {
    std::int64_t deadline = readDeadline.load();
    return deadline != 0 &&
           std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1) >= deadline;
  }

  // Runs on the reader thread and calls the callbacks with outputMutex held. A callback must
  // therefore not ask the same child for standardOutput() or standardErrorTail(), which take that
  // mutex again.
  void keepOutput(bool isOutput, const char* data, std::size_t size) {
    std::lock_guard lock(outputMutex);
    if (isOutput) {
      // The kept text is never longer than the limit, so the subtraction cannot wrap. With a limit
      // of 10 and 8 bytes held, 2 more still fit, while 3 drop the whole copy. The swap gives the
      // memory back, which clear() need not do.
      if (captureOutput && size > outputLimit - standardOutput.size()) {
        captureOutput = false;
        outputOverflowed = true;
        std::string().swap(standardOutput);
      }
      if (captureOutput) standardOutput.append(data, size);
      if (outputData) outputData(std::string_view(data, size));
      outputLines.feed(data, size);
      return;
    }
    if (captureError) {
      standardErrorTail.append(data, size);
      // Drops bytes from the front, so the newest stay: with a limit of 4, "abc" followed by
      // "defg" leaves "defg".
      if (standardErrorTail.size() > tailLimit) standardErrorTail.erase(0, standardErrorTail.size() - tailLimit);
    }
    errorLines.feed(data, size);
  }

  // At the deadline: what is already in a pipe is kept (up to a bound, as a
  // grandchild may still be writing), then the pipe is closed.
  void drainAndClose(int& fd, bool isOutput, char* buffer, std::size_t bufferSize) {
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    constexpr std::size_t finalDrainLimit = 4 * 1024 * 1024;
    for (std::size_t drained = 0; drained < finalDrainLimit;) {
      ssize_t got = ::read(fd, buffer, bufferSize);
      if (got < 0 && errno == EINTR) continue;
      // The descriptor no longer blocks, so an empty pipe that a grandchild still holds open gives
      // EAGAIN and ends the loop here, just as a real end of file does.
      if (got <= 0) break;
      keepOutput(isOutput, buffer, static_cast<std::size_t>(got));
      drained += static_cast<std::size_t>(got);
    }
    Pipe::closeFd(fd);
  }

  void readLoop() {
    // A child that exits without reading its input must give EPIPE here, not
    // a SIGPIPE that ends the whole application.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::size_t inputOffset = 0;
    char buffer[65536];
    for (;;) {
      // Checked before the poll list is built: the drained pipes are closed here, so they are left
      // out of the list and the loop ends below with nothing to watch.
      if (isPastReadDeadline()) {
        drainAndClose(outputFd, true, buffer, sizeof buffer);
        drainAndClose(errorFd, false, buffer, sizeof buffer);
        Pipe::closeFd(inputFd);
      }
      pollfd fds[4];
      int count = 0;
      int outIndex = -1, errIndex = -1, inIndex = -1;
      if (outputFd >= 0) { outIndex = count; fds[count++] = {outputFd, POLLIN, 0}; }
      if (errorFd >= 0) { errIndex = count; fds[count++] = {errorFd, POLLIN, 0}; }
      if (inputFd >= 0) { inIndex = count; fds[count++] = {inputFd, POLLOUT, 0}; }
      // Counted before wakeFd is added, because the eventfd never closes by itself and would
      // otherwise keep the loop going after every pipe is done.
      if (count == 0) break;
      int wakeIndex = -1;
      if (wakeFd >= 0) { wakeIndex = count; fds[count++] = {wakeFd, POLLIN, 0}; }
      if (poll(fds, static_cast<nfds_t>(count), pollTimeoutMs()) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Reads at most one buffer per pass, so a busy stream cannot starve the other one or the
      // input. POLLHUP also leads to a read, since data may remain in the pipe after the writer
      // has gone; only a read of 0 or an error closes it.
      auto drain = [&](int index, int& fd, bool isOutput) {
        if (index < 0 || (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) return;
        if (got <= 0) {
          Pipe::closeFd(fd);
          return;
        }
        keepOutput(isOutput, buffer, static_cast<std::size_t>(got));
      };
      if (wakeIndex >= 0 && (fds[wakeIndex].revents & POLLIN) != 0) {
        std::uint64_t wakes = 0;
        // Reading sets the eventfd's counter back to 0. Left unread it would stay readable, and
        // each later poll would return at once.
        [[maybe_unused]] auto ignored = ::read(wakeFd, &wakes, sizeof wakes);
      }
      drain(outIndex, outputFd, true);
      drain(errIndex, errorFd, false);
      if (inIndex >= 0 && fds[inIndex].revents != 0) {
        // On the writing end of a pipe POLLERR means that nobody reads any more. The rest of the
        // input is dropped and reading of the output goes on.
        if (fds[inIndex].revents & (POLLERR | POLLHUP)) {
          Pipe::closeFd(inputFd);
        } else {
          ssize_t wrote = ::write(inputFd, input.data() + inputOffset, input.size() - inputOffset);
          // EINTR and EAGAIN leave the offset as it is, and the next pass tries the same bytes
          // again. Closing after the last byte is what lets the child see the end of its input.
          if (wrote < 0 && errno != EINTR && errno != EAGAIN) {
            Pipe::closeFd(inputFd);
          } else if (wrote > 0) {
            inputOffset += static_cast<std::size_t>(wrote);
            if (inputOffset >= input.size()) Pipe::closeFd(inputFd);
          }
        }
      }
    }
    {
      std::lock_guard lock(outputMutex);
      outputLines.finish();
      errorLines.finish();
    }
    // Called after outputMutex is released, so this callback may read the gathered output. It must
    // not wait for the child, because the wait joins the very thread it runs on.
    if (outputEnded) outputEnded();
  }

  // Reaps the child if it has ended; never blocks. Caller holds `mutex`.
  bool reapIfEnded() {
    if (exit) return true;
    // Look first without reaping, so the hook hears of the end while the id
    // still belongs to this child.
    siginfo_t info{};
    int looked;
    do {
      looked = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    } while (looked < 0 && errno == EINTR);
    if (looked == 0 && info.si_pid == 0) return false;  // still running
    // Called with `mutex` held, so a hook that asked the same child whether it is running, or
    // signalled it, would block forever.
    if (auto hook = reapingHook.load()) hook(pid);
    int status = 0;
    pid_t got;
    do {
      // Collects the end that waitid has just reported, so that the id is given up only after the
      // hook has returned.
      got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
      exit = decodeStatus(status);
      return true;
    }
    if (got < 0) {
      // Someone else reaped it (a SIGCHLD handler set to SIG_IGN, say).
      exit = ProcessExit{};
      return true;
    }
    return false;
  }
};

ChildProcess::ChildProcess(const ProcessSpec& spec) : state_(std::make_unique<State>()) {
  auto executable = findExecutable(spec.executable);
  if (!executable) throw ProcessError("The program \"" + spec.executable + "\" was not found or cannot be run.");

  std::vector<std::string> argvStore;
  argvStore.push_back(spec.executable);
  argvStore.insert(argvStore.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  // These pointers lead into argvStore, so it is complete before the first one is taken; a later
  // push_back could move the strings. envStore and envp follow the same order.
  for (auto& argument : argvStore) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> environment;
  if (spec.inheritEnvironment) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
  }
  // Removal comes before setting, so a name found in both lists ends up set to the value given in
  // `environment`.
  for (const auto& name : spec.removedEnvironment) environment.erase(name);
  for (const auto& [name, value] : spec.environment) environment[name] = value;
  std::vector<std::string> envStore;
  for (const auto& [name, value] : environment) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  struct ActionsGuard {
    posix_spawn_file_actions_t* actions;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(actions); }
  } actionsGuard{&actions};

  Pipe input, output, error;
  // interactiveInput wins when both kinds of input are given: the pipe's writing end then goes to
  // the caller and the prepared text is not sent.
  if (spec.standardInput || spec.interactiveInput) {
    input.open();
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  // A file the output goes to is opened here, as the writer opens a file to
  // append to (never through a link, never a FIFO or a device), and handed
  // to the child.
  struct OpenedOutputs {
    std::vector<int> fds;
    ~OpenedOutputs() {
      for (int fd : fds) ::close(fd);
    }
  } opened;
  // Sets up one output stream and tells whether it runs through a pipe. A discarded stream that
  // has a callback still needs a pipe, so it is treated as captured here; the mode in the spec
  // stays discard, and the later tests on it keep the bytes from being stored. With the file and
  // inherit modes nothing passes through the reader, so the callbacks get nothing.
  auto route = [&](const OutputTarget& target, Pipe& pipe, int fd, bool hasCallback) {
    OutputMode mode = target.mode;
    if (mode == OutputMode::discard && hasCallback) mode = OutputMode::capture;
    switch (mode) {
      case OutputMode::capture:
        pipe.open();
        posix_spawn_file_actions_adddup2(&actions, pipe.write, fd);
        break;
      case OutputMode::discard:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        break;
      case OutputMode::file: {
        int file = -1;
        if (isSystemDevice(target.path)) {
          // A device of the system's that the caller names on purpose
          // (/dev/full to see a program's write error), opened as it is.
          // Opened without waiting (a FIFO there would hold the open) and
          // without following a link, never made nor truncated, and taken
          // only when it is a character device.
          file = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
          if (file < 0) {
            throw ProcessError("The program \"" + spec.executable + "\" could not be started: " +
                               target.path.string() + " could not be opened (" + std::strerror(errno) + ").");
          }
          struct stat device {};
          // The descriptor is not in `opened` yet, so it has to be closed by hand before the
          // throw.
          if (::fstat(file, &device) != 0 || !S_ISCHR(device.st_mode)) {
            ::close(file);
            throw ProcessError("The program \"" + spec.executable + "\" could not be started: " +
                               target.path.string() + " is not a device, so its output was not written there.");
          }
          ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
        } else {
          try {
            file = HeldFolder::reach(target.path.has_parent_path() ? target.path.parent_path() : fs::path("."))
                       .openForAppending(target.path.filename().string());
          } catch (const DurableFileError& failure) {
            throw ProcessError("The program \"" + spec.executable + "\" could not be started: " + failure.what() + ".");
          }
        }
        // Kept until the constructor ends, because the dup2 action needs the descriptor during the
        // spawn. The child then has its own copy, and this one is closed whether the start worked
        // or not.
        opened.fds.push_back(file);
        posix_spawn_file_actions_adddup2(&actions, file, fd);
        break;
      }
      case OutputMode::inherit: break;
    }
    return mode == OutputMode::capture;
  };
  bool pipeOutput = route(spec.standardOutput, output, STDOUT_FILENO,
                          spec.onStandardOutputLine || spec.onStandardOutputData);
  bool pipeError = route(spec.standardError, error, STDERR_FILENO, bool(spec.onStandardErrorLine));
  state_->captureOutput = pipeOutput && spec.standardOutput.mode == OutputMode::capture;
  state_->outputLimit = spec.standardOutputLimitBytes;
  state_->captureError = pipeError && spec.standardError.mode == OutputMode::capture;
  state_->tailLimit = spec.standardErrorTailBytes;
  state_->outputLines.callback = spec.onStandardOutputLine;
  state_->errorLines.callback = spec.onStandardErrorLine;
  // At least 1, since with a limit of 0 each line would be handed over empty.
  state_->outputLines.limit = std::max<std::size_t>(spec.lineLimitBytes, 1);
  state_->errorLines.limit = std::max<std::size_t>(spec.lineLimitBytes, 1);
  state_->outputData = spec.onStandardOutputData;
  state_->outputEnded = spec.onStandardOutputEnd;

  if (!spec.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory.c_str());
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  // Ignored signals stay ignored across exec, and the child also inherits the mask of the calling
  // thread. Resetting both lets SIGTERM from the stop ladder and SIGPIPE have their usual effect,
  // even if this process ignores or blocks them.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int status = posix_spawn(&pid, executable->c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno, so the message is made from
  // `status`.
  if (status != 0) {
    throw ProcessError("The program \"" + spec.executable + "\" could not be started: " + errnoText(status) + ".");
  }
  state_->pid = pid;
  // The child has not been reaped yet, so the id still belongs to it even if it has already ended.
  state_->pidfd = openPidfd(pid);
  if (auto hook = spawnedHook.load()) hook(pid);

  // The child's ends must be closed here. While this process held a writing end, the reader would
  // never see the end of the output; while it held the input's reading end, writing to a child
  // that has gone would not give EPIPE.
  Pipe::closeFd(input.read);
  Pipe::closeFd(output.write);
  Pipe::closeFd(error.write);
  if (spec.interactiveInput) {
    state_->interactiveFd = std::exchange(input.write, -1);
  } else if (spec.standardInput) {
    state_->input = *spec.standardInput;
    state_->inputFd = std::exchange(input.write, -1);
    // One thread both writes the input and reads the output. A blocking write to a full pipe could
    // wait for a child that is itself waiting for its output to be read.
    fcntl(state_->inputFd, F_SETFL, fcntl(state_->inputFd, F_GETFL) | O_NONBLOCK);
    if (state_->input.empty()) Pipe::closeFd(state_->inputFd);
  }
  if (pipeOutput) state_->outputFd = std::exchange(output.read, -1);
  if (pipeError) state_->errorFd = std::exchange(error.read, -1);
  state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, because the thread uses the fields set above without a lock.
  state_->reader = std::thread([state = state_.get()] { state->readLoop(); });
}

// Waits even when the child has already ended: isRunning reaps it but does not join the reader,
// and destroying a joinable std::thread ends the program.
ChildProcess::~ChildProcess() {
  if (!state_) return;
  if (isRunning()) terminate();
  else wait();
}

pid_t ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::isRunning() {
  std::lock_guard lock(state_->mutex);
  return !state_->reapIfEnded();
}

// Looks at the child before the clock, so a timeout of 0 is a single check. The mutex is free
// between checks, which lets another thread signal the child. Joining the reader comes on top of
// the timeout, up to the grace and the time its callbacks take.
std::optional<ProcessExit> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The pidfd turns readable once the child has ended, even while its end
  // cannot be collected yet (a debugger tracing it holds it): then it stays
  // readable, and the wait goes on in short sleeps instead of spinning.
  bool pidfdSaidEnded = false;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->reapIfEnded()) {
        state_->setReadDeadline();
        break;
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (state_->pidfd >= 0 && !pidfdSaidEnded) {
      pollfd fd{state_->pidfd, POLLIN, 0};
      pidfdSaidEnded = poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(slice.count(), 100))) > 0;
    } else {
      std::this_thread::sleep_for(std::min(slice, std::chrono::milliseconds(10)));
    }
  }
  {
    // A second waiter stops here until the first has joined the reader, then finds nothing left to
    // join; both return with the output complete.
    std::lock_guard lock(state_->readerJoinMutex);
    if (state_->reader.joinable()) state_->reader.join();
  }
  return state_->exit;
}

ProcessExit ChildProcess::wait() {
  for (;;) {
    if (auto exit = waitFor(std::chrono::milliseconds(1000))) return *exit;
  }
}

bool ChildProcess::sendSignal(int signal) {
  std::lock_guard lock(state_->mutex);
  if (state_->exit) return false;  // reaped: the id may belong to someone else now
  if (state_->pidfd >= 0) return sendPidfdSignal(state_->pidfd, signal) == 0;
  return ::kill(state_->pid, signal) == 0;  // not reaped yet, so the id is still ours
}

ProcessExit ChildProcess::terminate(std::chrono::milliseconds grace) {
  // The result does not matter: if the child was reaped before, nothing is sent and waitFor
  // returns the stored exit.
  sendSignal(SIGTERM);
  if (auto exit = waitFor(grace)) return *exit;
  sendSignal(SIGKILL);
  return wait();
}

// Holds the mutex for the whole write, so texts from two threads do not mix and closeInput waits
// its turn. On failure part of the bytes may already have reached the child; an empty text
// succeeds without a write.
bool ChildProcess::writeInput(std::string_view bytes, std::string* error) {
  std::lock_guard lock(state_->interactiveMutex);
  if (state_->interactiveFd < 0) {
    if (error != nullptr) *error = "the input is closed";
    return false;
  }
  // A child that has gone gives EPIPE here; the signal that comes with it is
  // blocked on this thread and taken back, so it never reaches the process.
  sigset_t pipeSignal, previousMask, pendingBefore;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigpending(&pendingBefore);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
  int failure = 0;
  for (std::size_t offset = 0; offset < bytes.size();) {
    ssize_t wrote = ::write(state_->interactiveFd, bytes.data() + offset, bytes.size() - offset);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      failure = errno;
      break;
    }
    offset += static_cast<std::size_t>(wrote);
  }
  // Takes back only a SIGPIPE that this write raised. One that was pending before belongs to
  // someone else and stays. The zero timeout keeps the call from waiting, and it must come before
  // the old mask returns, or the signal would be delivered.
  if (failure == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    timespec immediately{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &immediately) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  if (failure != 0 && error != nullptr) *error = errnoText(failure);
  return failure == 0;
}

void ChildProcess::closeInput() {
  std::lock_guard lock(state_->interactiveMutex);
  Pipe::closeFd(state_->interactiveFd);
}

std::string ChildProcess::standardOutput() {
  std::lock_guard lock(state_->outputMutex);
  return state_->standardOutput;
}

bool ChildProcess::standardOutputOverflowed() {
  std::lock_guard lock(state_->outputMutex);
  return state_->outputOverflowed;
}

std::string ChildProcess::standardErrorTail() {
  std::lock_guard lock(state_->outputMutex);
  return state_->standardErrorTail;
}

// Waits in steps of 100 ms, so a stop request or an overflow is noticed between two steps. A
// cancelled run still returns the output gathered up to then.
ProcessResult runProcess(const ProcessSpec& spec, const std::stop_token& stopToken) {
  ChildProcess child(spec);
  ProcessResult result;
  bool overflowed = false;
  for (;;) {
    if (stopToken.stop_requested()) {
      result.cancelled = true;
      result.exit = child.terminate();
      break;
    }
    if ((overflowed = child.standardOutputOverflowed())) {
      child.terminate();
      break;
    }
    if (auto exit = child.waitFor(std::chrono::milliseconds(100))) {
      result.exit = *exit;
      // Asked again after the wait, because the reader may have passed the limit while taking in
      // the last output of a child that ended by itself.
      overflowed = child.standardOutputOverflowed();
      break;
    }
  }
  if (overflowed) {
    throw ProcessError("The program \"" + spec.executable + "\" wrote more than " +
                       formatInteger(static_cast<std::int64_t>(spec.standardOutputLimitBytes)) +
                       " bytes to its standard output, more than is kept of it; it was stopped.");
  }
  result.standardOutput = child.standardOutput();
  result.standardErrorTail = child.standardErrorTail();
  return result;
}

}  // namespace dedava
