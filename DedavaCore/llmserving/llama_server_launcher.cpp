/*
 * Runs one model server at a time as a child process and keeps the shared target, spawn binding,
 * reaper table, pid file and log in step with it. start() does its whole work under mutex_, from
 * clearing a leftover server to publishing the new endpoint and key. A watcher thread then waits
 * for the child's exit and takes its records back without using the launcher or its mutex. stop()
 * takes the child out under the lock but ends it with the lock released, so a new start() may run
 * meanwhile; binding and pid file are therefore matched by pid before they are removed.
 */
#include "llmserving/llama_server_launcher.h"

#include "foundation/durable_file.h"
#include "foundation/held_folder.h"
#include "foundation/format.h"
#include "llmserving/llama_server_launch_command.h"
#include "llmserving/llama_server_log_tail.h"
#include "llmserving/model_bytes.h"
#include "runtime/child_process_reaper.h"
#include "foundation/core_log.h"
#include "foundation/loopback_port.h"
#include "foundation/service_log_location.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

// One launched child and the thread that reports its end.
struct LlamaServerLauncher::Child {
  // Shared with the watcher's lambda, which holds its own reference and so can still wait on the
  // process after this Child is gone.
  std::shared_ptr<ChildProcess> process;
  std::int32_t pid = 0;
  std::string engine;
  std::thread watcher;

  ~Child() {
    // Destroying a joinable std::thread would terminate the program. The join blocks until the
    // process has ended and its end is reported, so a Child may be dropped only once its process
    // is gone or its watcher is detached.
    if (watcher.joinable()) watcher.join();
  }
};

namespace {

void writeAll(int fd, std::string_view bytes) {
  // DurableFile::writeAll returns an error number, with 0 for success; here it becomes an
  // exception so that openLog() can refuse the log while appendQuietly() can ignore the failure.
  if (const int error = DurableFile::writeAll(fd, bytes)) throw std::system_error(error, std::generic_category(), "write");
}

void appendAtEnd(int fd, std::string_view bytes) {
  if (::lseek(fd, 0, SEEK_END) < 0) throw std::system_error(errno, std::generic_category(), "seek");
  writeAll(fd, bytes);
}

// Informational lines: a failed write is ignored.
void appendQuietly(int fd, std::string_view bytes) {
  try {
    writeAll(fd, bytes);
  } catch (const std::system_error&) {
  }
}

std::string exitDescription(const ProcessExit& exit) {
  // A child killed by signal 9 gives "signal 9", one that returned 1 gives "exit 1"; exitCode is
  // not consulted for a signaled child.
  return exit.signaled ? "signal " + std::to_string(exit.signal) : "exit " + std::to_string(exit.exitCode);
}

// The log opened to append to, as the writer opens a file (never through a
// link, never a FIFO or a device), made when `create` says so. Throws
// DurableFileError.
int openLogFile(const fs::path& logFile, bool create) {
  // A bare file name has no parent path, so "server.log" is opened in the current folder, while
  // "logs/server.log" is opened as "server.log" inside "logs".
  const HeldFolder folder = HeldFolder::reach(logFile.has_parent_path() ? logFile.parent_path() : fs::path("."));
  const std::string name = logFile.filename().string();
  return create ? folder.openForAppending(name) : folder.openForWriting(name, O_WRONLY | O_APPEND);
}

// One line of the launcher's own at the end of the server's log.
void appendLogLine(const fs::path& logFile, const std::string& text) {
  try {
    // Opened afresh for each line because startLocked() closes its own descriptor after the spawn.
    // With `create` false, a log that cannot be opened loses this line and nothing else.
    const int fd = openLogFile(logFile, false);
    appendQuietly(fd, LlamaServerLauncher::logLine(text));
    ::close(fd);
  } catch (const DurableFileError&) {
  }
}

// Runs on the watcher thread when the child ends, whoever ended it; touches
// only the log file, the reaper table and the spawn binding records.
void reportEnd(const fs::path& logFile, const std::string& engine, std::int32_t pid, const ProcessExit& exit,
               const std::string& endpointKey) {
  // Nothing here may lock the launcher's mutex_: startLocked() joins an ended child's watcher
  // while holding it, and would then wait forever.
  appendLogLine(logFile, engine + " pid " + std::to_string(pid) + " terminated (" + exitDescription(exit) + ")");
  ChildProcessReaper::unregisterPid(pid);
  LauncherSpawnBinding::remove(endpointKey, pid);
}

std::string endpointKeyOf(int port) { return std::string(LlamaServerLauncher::boundHost) + ":" + std::to_string(port); }

}  // namespace

// ---- errors ---------------------------------------------------------------------

LlamaServerLauncher::LaunchError::LaunchError(Kind kind, std::string path, std::string reason, const std::string& text)
    : std::runtime_error(text), kind_(kind), path_(std::move(path)), reason_(std::move(reason)) {}

LlamaServerLauncher::LaunchError LlamaServerLauncher::LaunchError::logFileUnwritable(std::string path,
                                                                                   std::string reason) {
  // The text is put together first because path and reason are moved into the error afterwards.
  std::string text = "Refusing to start llama-server: " + reason + " at " + path +
                     ". The server's own log is the only record of a serving failure, so a server whose output "
                     "would be discarded is not started at all. Fix the permissions on that path (or free the name "
                     "if something else occupies it) and retry.";
  return LaunchError(Kind::logFileUnwritable, std::move(path), std::move(reason), text);
}

LlamaServerLauncher::LaunchError LlamaServerLauncher::LaunchError::engineUnavailableOnThisComputer(
    std::string modelPath) {
  std::string text = "Refusing to start the RAVER runtime for " + modelPath +
                     ": MLX model packs are served only on Apple computers. Install a GGUF model file, or point "
                     "DEDAVA_LLAMA_MODEL or the LlamaServerModelPath setting at one, and retry.";
  return LaunchError(Kind::engineUnavailableOnThisComputer, std::move(modelPath), {}, text);
}

std::string toString(LlamaServerLauncher::State state) {
  switch (state) {
    case LlamaServerLauncher::State::idle: return "idle";
    case LlamaServerLauncher::State::running: return "running";
    case LlamaServerLauncher::State::ended: return "ended";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new State lacks a case.
  return {};
}

// ---- statics -------------------------------------------------------------------------

std::string LlamaServerLauncher::endpoint(int port) { return "http://127.0.0.1:" + std::to_string(port); }

int LlamaServerLauncher::freeLoopbackPort() {
  try {
    return LoopbackPort::free();
  } catch (const LoopbackPortUnavailable& unavailable) {
    // Callers of start() get one exception type for port and folder trouble, so the port error is
    // turned into a std::system_error that keeps its detail.
    throw std::system_error(ENOTSUP, std::generic_category(), "this computer had " + unavailable.detail());
  }
}

std::string LlamaServerLauncher::logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  // gmtime_r fills this local value, whereas gmtime shares one static buffer; lines are made on
  // the watcher thread as well as by callers of start() and stop(). The stamp takes 20 characters
  // and a terminator, well within 32.
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return "[" + std::string(stamp) + "] launcher: " + std::string(message) + "\n";
}

// ---- lifecycle ---------------------------------------------------------------------------

LlamaServerLauncher::LlamaServerLauncher(Config config) : LlamaServerLauncher(std::move(config), appendAtEnd) {}

// config_ is declared before target_, so the endpoint is read from the stored member and not from
// the moved-from parameter. A fixed port is published to clients before any start; a free port
// shows as port 0 until startLocked() has chosen one.
LlamaServerLauncher::LlamaServerLauncher(Config config, InitialLogAppender initialLogAppender)
    : config_(std::move(config)),
      initialLogAppender_(std::move(initialLogAppender)),
      target_(std::make_shared<LlamaServerTarget>(
          config_.port != Config::freePort ? endpoint(config_.port) : std::string("http://127.0.0.1:0"),
          std::nullopt)) {}

// Without this stop(), dropping child_ would join a watcher whose server nobody has told to end.
LlamaServerLauncher::~LlamaServerLauncher() { stop(); }

LlamaServerLauncher::State LlamaServerLauncher::state() {
  std::lock_guard lock(mutex_);
  if (!child_) return State::idle;
  // A child that ended by itself stays in child_ until the next successful start() or a stop(),
  // which is what sets ended apart from idle.
  return child_->process->isRunning() ? State::running : State::ended;
}

std::optional<std::int32_t> LlamaServerLauncher::spawnedProcessIdentifier() {
  std::lock_guard lock(mutex_);
  // The pid is withheld once the process has ended, since the system may give the number to
  // another process.
  if (!child_ || !child_->process->isRunning()) return std::nullopt;
  return child_->pid;
}

std::optional<int> LlamaServerLauncher::launchedPort() {
  std::lock_guard lock(mutex_);
  return launchedPort_;
}

std::optional<std::int32_t> LlamaServerLauncher::reapStaleOrphanIfNeeded() {
  // The lock keeps this from running in the middle of a start(), between the spawn and the writing
  // of the new pid file.
  std::lock_guard lock(mutex_);
  return ChildProcessReaper::reapStaleProcess(config_.pidFileURL, {config_.binaryURL});
}

// On return the caller owns the descriptor and must close it. Failing to open and failing to write
// the first line both end in the same LaunchError kind, the second after closing the descriptor.
int LlamaServerLauncher::openLog(const std::string& initialMessage) {
  const std::string path = config_.logFileURL.string();
  int fd = -1;
  try {
    fd = openLogFile(config_.logFileURL, true);
  } catch (const DurableFileError& failure) {
    // A refusal says what is there instead of a log file.
    throw LaunchError::logFileUnwritable(path, "the log file could not be opened for writing" +
                                                   (failure.errorNumber() == 0 ? " (" + failure.reason() + ")"
                                                                               : std::string()));
  }
  try {
    // The appender can be supplied by the constructor's caller, hence the catch of any
    // std::exception instead of std::system_error alone.
    initialLogAppender_(fd, logLine(initialMessage));
  } catch (const std::exception& failure) {
    ::close(fd);
    throw LaunchError::logFileUnwritable(
        path, "the log file could not be appended to (" + std::string(failure.what()) + ")");
  }
  return fd;
}

void LlamaServerLauncher::start() {
  std::lock_guard lock(mutex_);
  startLocked();
}

void LlamaServerLauncher::startLocked() {
  // Expects mutex_ to be held. It is not recursive, so state() and the other locking members must
  // not be called from here. An ended child passes this test and stays in child_ until its
  // successor has been spawned.
  if (child_ && child_->process->isRunning()) return;
  if (config_.engine == LLMServingEngine::raver) {
    throw LaunchError::engineUnavailableOnThisComputer(config_.modelURL.string());
  }
  ServiceLogLocation::prepareDirectories({config_.logFileURL, config_.pidFileURL});
  // Has to come before writePidfile() below, which replaces the record that names the leftover
  // server.
  ChildProcessReaper::reapStaleProcess(config_.pidFileURL, {config_.binaryURL});

  // The chosen port goes into a copy: config_.port remains freePort, so ownsItsPort() stays true
  // and each later launch picks a port again.
  Config launch = config_;
  if (launch.port == Config::freePort) launch.port = freeLoopbackPort();
  const std::string apiKey = LlamaServerAPIKey::generate();
  const std::string endpointKey = endpointKeyOf(launch.port);
  const std::string engine = rawValue(launch.engine);

  ProcessSpec spec;
  spec.executable = launch.binaryURL.string();
  spec.arguments = LlamaServerLaunchCommand::launchArguments(launch);
  ServiceLogLocation::prepareDirectories(LlamaServerLaunchCommand::launchEnvironmentPaths(launch));
  auto environment = LlamaServerLaunchCommand::launchEnvironment(launch, processEnvironment(),
                                                                 static_cast<std::int32_t>(::getpid()));
  // Set after launchEnvironment() has built the map, so this launch's key replaces any value
  // already under that name. With inheritance off, the child receives this map and not the
  // parent's environment beside it.
  environment[LlamaServerAPIKey::environmentVariable] = apiKey;
  spec.inheritEnvironment = false;
  spec.environment.insert(environment.begin(), environment.end());

  // Opened before the spawn, so a refused log leaves no process behind.
  int log = openLog("spawning " + engine + ": " + spec.executable + " -m " + launch.modelURL.string() +
                    " --port " + std::to_string(launch.port));
  LlamaServerLogTail::registerLogFile(config_.logFileURL);
  appendQuietly(log, logLine("modality: TEXT-ONLY (no --mmproj surface)"));
  if (launch.engine == LLMServingEngine::llamaServer) {
    if (launch.kvCacheType == Config::defaultKVCacheType) {
      appendQuietly(log, logLine("KV cache type: q8_0 (audited default)"));
    } else {
      // One setting serves both halves of the cache, so a type of "f16" is logged as "k=f16
      // v=f16".
      appendQuietly(log, logLine("⚠️ KV cache type: k=" + launch.kvCacheType + " v=" + launch.kvCacheType +
                                 " — OFF-AUDIT (audited default q8_0); launcher-bound serving identities record it "
                                 "and artifact digests fold it"));
    }
  }
  spec.standardOutput = OutputTarget{OutputMode::file, config_.logFileURL};
  spec.standardError = OutputTarget{OutputMode::file, config_.logFileURL};
  // Taken before the server can load the model, so that LauncherSpawnBinding::problem() notices a
  // file replaced during or after loading. Without a fingerprint no capture is recorded.
  auto fingerprint = ModelBytes::Fingerprint::ofPath(launch.modelURL.string());

  auto child = std::make_shared<Child>();
  try {
    child->process = std::make_shared<ChildProcess>(spec);
  } catch (const std::exception& failure) {
    appendQuietly(log, logLine("spawn FAILED: " + std::string(failure.what())));
    ::close(log);
    // A failed spawn leaves child_, launchedPort_ and the target as they were; the log
    // registration is the piece that has to be undone.
    LlamaServerLogTail::forget(config_.logFileURL);
    throw;
  }
  child->pid = static_cast<std::int32_t>(child->process->pid());
  child->engine = engine;
  // Written before the watcher exists, so the "spawned" line precedes the "terminated" line even
  // for a child that dies at once.
  appendQuietly(log, logLine("spawned pid " + std::to_string(child->pid) + ", port " + std::to_string(launch.port)));
  ::close(log);

  // The old watcher must finish before the new records are made. Its late clean-up could otherwise
  // strike the new child if the system had reused the pid.
  child_.reset();  // joins the watcher of an ended child
  child_ = child;
  launchedPort_ = launch.port;
  target_->setLaunched(endpoint(launch.port), apiKey);
  const bool runsStill = child->process->isRunning();
  if (fingerprint) {
    std::optional<std::string> kvCacheType;
    if (launch.engine == LLMServingEngine::llamaServer) kvCacheType = launch.kvCacheType;
    LauncherSpawnBinding::insert(LauncherSpawnBinding::Capture{endpointKey, launch.modelURL.string(), child->pid,
                                                               *fingerprint, kvCacheType});
  }
  ChildProcessReaper::registerPid(child->pid);
  ChildProcessReaper::writePidfile(config_.pidFileURL, child->pid, spec.executable);
  // The child may already be gone. Its records are taken back here so that they do not outlast
  // start() until the watcher gets its turn.
  if (!runsStill) {
    LauncherSpawnBinding::remove(endpointKey, child->pid);
    ChildProcessReaper::unregisterPid(child->pid);
  }
  // Started last, so its clean-up cannot run ahead of the registrations above. The captures are
  // copies and a shared process, never `this`, which lets the thread outlive the launcher when
  // stop() detaches it.
  child->watcher = std::thread([process = child->process, pid = child->pid, logFile = config_.logFileURL, engine,
                                endpointKey] {
    ProcessExit exit = process->wait();
    reportEnd(logFile, engine, pid, exit, endpointKey);
  });
}

void LlamaServerLauncher::stop() {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(mutex_);
    if (!child_) return;
    // Emptying child_ makes state() idle at once and turns a second stop() into a no-op. The
    // records are cleared under the same lock, so a start() that follows cannot have its new
    // registrations wiped.
    child = std::move(child_);
    if (launchedPort_) LauncherSpawnBinding::remove(endpointKeyOf(*launchedPort_), child->pid);
    target_->clearKey();
    LlamaServerLogTail::forget(config_.logFileURL);
    ChildProcessReaper::unregisterPid(child->pid);
  }
  // Runs without the lock because it may wait out the grace period, during which state() and
  // start() stay usable.
  ChildProcessReaper::terminate(*child->process, stopGraceSeconds);
  if (child->process->isRunning()) {
    // The termination's attempts are used up and the child is not gone (a
    // debugger holding its end, a wait the system cannot break): the
    // watcher, which owns what it uses, reports the end when it comes.
    const std::string message = child->engine + " pid " + std::to_string(child->pid) +
                                " did not end when it was stopped; its end is logged here when it comes";
    appendLogLine(config_.logFileURL, message);
    CoreLog::error("LlamaServerLauncher: " + message + " (" + config_.logFileURL.string() + ")");
    // Left joinable, the watcher would be joined by ~Child, and stop() would hang on a process
    // that will not end.
    if (child->watcher.joinable()) child->watcher.detach();
  } else if (child->watcher.joinable()) {
    // Waiting here means the end is reported before stop() returns.
    child->watcher.join();
  }
  // A start() that ran while this stop waited has written its own child's
  // pid file; only a file that still names the stopped child goes.
  std::lock_guard lock(mutex_);
  auto record = ChildProcessReaper::readPidfile(config_.pidFileURL);
  // If pid 100 was stopped and the file already names 200, it stays. When no record can be read,
  // removal is attempted too.
  if (!record || record->serverPID == child->pid) ChildProcessReaper::removePidfile(config_.pidFileURL);
}

}  // namespace dedava
