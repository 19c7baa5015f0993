#include "runtime/child_process_reaper.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/held_folder.h"
#include "foundation/process_liveness.h"
#include "runtime/process_exit_steps.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

namespace dedava {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The table of live children: fixed-size blocks chained by atomic pointers.
// Blocks are added under the lock and never freed, so the signal handler can
// walk the chain with plain atomic loads, no lock and no allocation.
constexpr std::size_t kSlotsPerBlock = 64;

struct SlotBlock {
  std::array<std::atomic<std::int32_t>, kSlotsPerBlock> slots{};
  std::atomic<SlotBlock*> next{nullptr};
};

SlotBlock firstBlock;  // static storage: all slots 0
std::mutex tableMutex;
bool handlersInstalled = false;

constexpr std::array<int, 11> kFatalSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV,
                                               SIGILL, SIGBUS, SIGFPE, SIGTRAP, SIGPIPE};
struct sigaction savedActions[NSIG];

// How long the end of the process waits for its killed children, all together.
constexpr auto kExitWaitLimit = 1s;

void killAll() {
  for (SlotBlock* block = &firstBlock; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (auto& slot : block->slots) {
      std::int32_t pid = slot.load(std::memory_order_relaxed);
      if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
}

int openPidfd(std::int32_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

using ExitClock = std::chrono::steady_clock;

int millisecondsUntil(ExitClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ExitClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Whether the child has ended by the deadline: it is gone, or a zombie,
// whose files are closed. Through a pidfd, which becomes readable when the
// process ends; without one, by looking at the child every few
// milliseconds without reaping it (its runner reaps it).
bool endsBy(std::int32_t pid, ExitClock::time_point deadline) {
  const int pidfd = openPidfd(pid);
  if (pidfd < 0 && errno == ESRCH) return true;
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&ended, 1, millisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    return ready > 0;
  }
  for (;;) {
    siginfo_t info{};
    const int looked = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    if (looked < 0 && errno == EINTR) continue;
    if (looked < 0 || info.si_pid != 0) return true;  // ended, or already reaped
    if (ExitClock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// Straight to standard error: at exit the log's own statics may be gone.
void sayAChildOutlivedItsKill(std::int32_t pid) {
  static_assert(kExitWaitLimit == 1s, "the line says how long the child was waited for");
  constexpr std::string_view before = "ERROR: ChildProcessReaper: child ";
  constexpr std::string_view after =
      " was killed at exit and had not ended a second later; the folders it may write into are removed all the "
      "same.\n";
  char line[before.size() + 16 + after.size()];
  char* end = std::copy(before.begin(), before.end(), line);
  end = std::to_chars(end, end + 16, pid).ptr;
  end = std::copy(after.begin(), after.end(), end);
  [[maybe_unused]] const ssize_t wrote = ::write(STDERR_FILENO, line, static_cast<std::size_t>(end - line));
}

// At either end of the process: SIGKILL to every registered child, then a
// wait, at most kExitWaitLimit for all of them, until each has ended. A
// killed child may finish the call it is in (a write into an export's
// staging folder, say), so the steps after this one wait for that.
void endChildrenAtExit() {
  killAll();
  const auto deadline = ExitClock::now() + kExitWaitLimit;
  for (SlotBlock* block = &firstBlock; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (auto& slot : block->slots) {
      const std::int32_t pid = slot.load(std::memory_order_relaxed);
      if (pid > 0 && !endsBy(pid, deadline)) sayAChildOutlivedItsKill(pid);
    }
  }
}

void onFatalSignal(int signal) {
  int savedErrno = errno;
  killAll();
  sigaction(signal, &savedActions[signal], nullptr);
  raise(signal);
  errno = savedErrno;
}

void installHandlers() {
  handlersInstalled = true;
  // On either end, before the folders the children may write into are removed.
  ProcessExitSteps::install(ProcessExitStep::endChildren, endChildrenAtExit);
  for (int signal : kFatalSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN && (current.sa_flags & SA_SIGINFO) == 0) continue;
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    savedActions[signal] = current;
    sigaction(signal, &action, nullptr);
  }
}

void spawnedHook(pid_t pid) { ChildProcessReaper::registerPid(static_cast<std::int32_t>(pid)); }
void reapingHook(pid_t pid) { ChildProcessReaper::unregisterPid(static_cast<std::int32_t>(pid)); }

std::optional<std::int32_t> parsePid(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

void ChildProcessReaper::registerPid(std::int32_t pid) {
  if (pid <= 0) return;
  std::lock_guard lock(tableMutex);
  if (!handlersInstalled) installHandlers();
  SlotBlock* block = &firstBlock;
  for (;;) {
    for (auto& slot : block->slots) {
      if (slot.load(std::memory_order_relaxed) == 0) {
        slot.store(pid, std::memory_order_release);
        return;
      }
    }
    SlotBlock* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      next = new SlotBlock();  // never freed: the signal handler may be walking it
      next->slots[0].store(pid, std::memory_order_relaxed);
      block->next.store(next, std::memory_order_release);
      return;
    }
    block = next;
  }
}

void ChildProcessReaper::unregisterPid(std::int32_t pid) {
  if (pid <= 0) return;
  std::lock_guard lock(tableMutex);
  for (SlotBlock* block = &firstBlock; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (auto& slot : block->slots) {
      if (slot.load(std::memory_order_relaxed) == pid) slot.store(0, std::memory_order_release);
    }
  }
}

std::vector<std::int32_t> ChildProcessReaper::registeredPids() {
  std::lock_guard lock(tableMutex);
  std::vector<std::int32_t> pids;
  for (SlotBlock* block = &firstBlock; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (auto& slot : block->slots) {
      if (std::int32_t pid = slot.load(std::memory_order_relaxed); pid > 0) pids.push_back(pid);
    }
  }
  return pids;
}

void ChildProcessReaper::attachToProcessRunner() {
  setChildLifecycleHooks(ChildLifecycleHooks{spawnedHook, reapingHook});
}

void ChildProcessReaper::terminate(ChildProcess& child, double graceSeconds, const std::stop_token& stopToken) {
  if (!child.isRunning()) return;
  child.sendSignal(SIGTERM);
  int polls = static_cast<int>(graceSeconds / 0.05);
  if (polls < 2) polls = 1;
  for (int poll = 0; poll < polls; ++poll) {
    if (!child.isRunning()) return;
    if (stopToken.stop_requested()) continue;  // a cancelled wait counts as a full one
    if (child.waitFor(50ms)) return;
  }
  if (!child.isRunning()) return;
  child.sendSignal(SIGKILL);
  for (int poll = 0; poll < 10; ++poll) {
    if (child.waitFor(25ms)) return;
  }
}

std::string ChildProcessReaper::formatPidfile(std::int32_t serverPID, std::int32_t ownerPID,
                                              std::string_view binaryPath) {
  return std::to_string(serverPID) + "\t" + std::to_string(ownerPID) + "\t" + std::string(binaryPath) + "\n";
}

std::optional<ChildProcessReaper::PidfileRecord> ChildProcessReaper::parsePidfile(std::string_view text) {
  std::string_view line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\n\r", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      line = text.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  if (line.empty()) return std::nullopt;
  std::size_t firstTab = line.find('\t');
  if (firstTab == std::string_view::npos) return std::nullopt;
  std::size_t secondTab = line.find('\t', firstTab + 1);
  auto server = parsePid(line.substr(0, firstTab));
  auto owner = parsePid(line.substr(firstTab + 1, secondTab == std::string_view::npos ? std::string_view::npos
                                                                                      : secondTab - firstTab - 1));
  if (!server || !owner) return std::nullopt;
  PidfileRecord record{*server, *owner, ""};
  if (secondTab != std::string_view::npos) record.binaryPath = std::string(line.substr(secondTab + 1));
  return record;
}

void ChildProcessReaper::writePidfile(const fs::path& file, std::int32_t serverPID, std::string_view binaryPath) {
  try {
    DurableFile::write(formatPidfile(serverPID, static_cast<std::int32_t>(getpid()), binaryPath), file);
  } catch (const std::exception& error) {
    CoreLog::error("ChildProcessReaper.writePidfile: couldn't write " + CoreLog::escaped(file.string()) + ": " +
                   error.what());
  }
}

namespace {

fs::path folderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// A pid file's folder as the writer reaches it; none, and a refusal logged,
// when it cannot be (its folder is a link where the program keeps a folder
// of its own, say).
std::optional<HeldFolder> pidfileFolder(const fs::path& file) {
  try {
    return HeldFolder::reach(folderOf(file));
  } catch (const DurableFileError& error) {
    if (error.errorNumber() == 0) {
      CoreLog::error("ChildProcessReaper: the pid file " + CoreLog::escaped(file.string()) +
                     " was not looked at: " + error.reason() + "; no server it may name is stopped");
    }
    return std::nullopt;
  }
}

// Removes the pid file only while it is what was seen at its name: one put
// there since, or a folder, stays.
void removePidfileIfSame(const HeldFolder& folder, const std::string& name, const struct stat& seen) {
  if (!S_ISDIR(seen.st_mode)) folder.removeIfSame(name, seen);
}

// Whether the recorded program is one of the helpers the program starts
// (paths compared with their links resolved).
bool isHelperProgram(const std::string& recorded, const std::vector<fs::path>& helpers) {
  auto resolved = [](const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
  };
  if (recorded.empty()) return false;
  const fs::path program = resolved(recorded);
  return std::any_of(helpers.begin(), helpers.end(),
                     [&](const fs::path& helper) { return !helper.empty() && resolved(helper) == program; });
}

}  // namespace

void ChildProcessReaper::removePidfile(const fs::path& file) {
  const auto folder = pidfileFolder(file);
  const std::string name = file.filename().string();
  if (!folder) return;
  folder->removeFile(name);
}

std::optional<std::int32_t> ChildProcessReaper::staleServerToKill(
    const PidfileRecord& record, std::optional<Seconds> recordedAt, const std::function<bool(std::int32_t)>& isAlive,
    const std::function<std::optional<fs::path>(std::int32_t)>& executablePath,
    const std::function<std::optional<Seconds>(std::int32_t)>& startTime) {
  if (record.serverPID <= 0 || record.binaryPath.empty()) return std::nullopt;
  if (record.ownerPID > 0 && isAlive(record.ownerPID)) return std::nullopt;
  if (!isAlive(record.serverPID)) return std::nullopt;
  auto running = executablePath(record.serverPID);
  if (!running) return std::nullopt;
  std::error_code error;
  fs::path runningPath = fs::weakly_canonical(*running, error);
  if (error) runningPath = running->lexically_normal();
  fs::path recordedPath = fs::weakly_canonical(record.binaryPath, error);
  if (error) recordedPath = fs::path(record.binaryPath).lexically_normal();
  if (runningPath != recordedPath) return std::nullopt;
  if (!recordedAt) return std::nullopt;
  auto started = startTime(record.serverPID);
  if (!started || *started > *recordedAt + 1.0) return std::nullopt;
  return record.serverPID;
}

std::optional<ChildProcessReaper::PidfileRecord> ChildProcessReaper::readPidfile(const fs::path& file) {
  const auto folder = pidfileFolder(file);
  return folder ? readPidfile(*folder, file.filename().string()) : std::nullopt;
}

std::optional<ChildProcessReaper::PidfileRecord> ChildProcessReaper::readPidfile(const HeldFolder& folder,
                                                                                 const std::string& name) {
  try {
    return parsePidfile(folder.readFile(name, pidfileReadLimit));
  } catch (const DurableFileError& error) {
    if (error.errorNumber() == 0) {
      CoreLog::error("ChildProcessReaper: the pid file " + CoreLog::escaped(folder.pathOf(name).string()) +
                     " was not read: " + error.reason() +
                     "; no server it may name is stopped, and the file can be removed");
    }
  }
  return std::nullopt;
}

std::optional<std::int32_t> ChildProcessReaper::reapStaleProcess(const fs::path& pidfile,
                                                                 const std::vector<fs::path>& helpers) {
  const auto folder = pidfileFolder(pidfile);
  if (!folder) return std::nullopt;
  const std::string name = pidfile.filename().string();
  const auto seen = folder->status(name);
  if (!seen) return std::nullopt;
  auto record = readPidfile(*folder, name);
  // A record of a program this one never starts is no leftover of its own:
  // whatever it names is left alone, and so is the file.
  if (!record || !isHelperProgram(record->binaryPath, helpers)) return std::nullopt;
  const std::optional<Seconds> recordedAt =
      static_cast<double>(seen->st_mtim.tv_sec) + static_cast<double>(seen->st_mtim.tv_nsec) / 1e9;
  // Hold the process through a pidfd while deciding, so the kill reaches the
  // process that was examined even if its id is handed on meanwhile.
  int pidfd = record->serverPID > 0 ? openPidfd(record->serverPID) : -1;
  auto victim = staleServerToKill(*record, recordedAt, processIsAlive, executablePath, startTime);
  if (victim) {
    bool killed = false;
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0) killed = syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
#endif
    if (pidfd < 0) killed = ::kill(static_cast<pid_t>(*victim), SIGKILL) == 0;
    if (pidfd >= 0) ::close(pidfd);
    removePidfileIfSame(*folder, name, *seen);
    if (killed) CoreLog::info("ChildProcessReaper: killed stale server " + std::to_string(*victim));
    return victim;
  }
  if (pidfd >= 0) ::close(pidfd);
  if (record->ownerPID > 0 && processIsAlive(record->ownerPID)) return std::nullopt;
  if (record->serverPID <= 0) {
    removePidfileIfSame(*folder, name, *seen);
    return std::nullopt;
  }
  if (::kill(static_cast<pid_t>(record->serverPID), 0) == 0 || errno == EPERM) return std::nullopt;
  removePidfileIfSame(*folder, name, *seen);
  return std::nullopt;
}

bool ChildProcessReaper::processIsAlive(std::int32_t pid) { return dedava::processIsAlive(pid); }

std::optional<fs::path> ChildProcessReaper::executablePath(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  char buffer[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return fs::path(std::string(buffer, static_cast<std::size_t>(length)));
}

std::optional<ChildProcessReaper::Seconds> ChildProcessReaper::startTime(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  // The kernel's files, as much of them as a stat line and the system's
  // table hold.
  constexpr std::size_t largestStatBytes = std::size_t{1} << 20;
  const DurableFile::ReadRule kernelFile{
      .limit = largestStatBytes, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head};
  auto stat = DurableFile::readIfReadable("/proc/" + std::to_string(pid) + "/stat", kernelFile);
  auto systemStat = DurableFile::readIfReadable("/proc/stat", kernelFile);
  if (!stat || !systemStat) return std::nullopt;
  // Field 22 (start time in clock ticks after boot) counts from after the
  // command name, which may itself hold blanks and parentheses.
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  unsigned long long startTicks = 0;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
    if (index == 22) {
      auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), startTicks);
      if (error != std::errc()) return std::nullopt;
    }
  }
  std::size_t btimeAt = systemStat->find("\nbtime ");
  if (btimeAt == std::string::npos) return std::nullopt;
  long long bootSeconds = std::atoll(systemStat->c_str() + btimeAt + 7);
  long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (bootSeconds <= 0 || ticksPerSecond <= 0) return std::nullopt;
  return static_cast<double>(bootSeconds) + static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond);
}

}  // namespace dedava
