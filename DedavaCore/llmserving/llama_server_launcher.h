// Owns at most one child process of the local model server for one resolved
// launch configuration: starts it on a loopback port with a fresh API key
// (handed over in its environment, never on its command line), appends its
// output to a log file it refuses to do without, publishes endpoint and key to
// the clients through the shared target, records what it launched for the
// served identity, registers the child against orphans (reaper table and pid
// file "pid\townerpid\tpath"), and stops it on request.
//
// Lifecycle (one place changes it, under the lock):
//   idle    — no child (new launcher, or after stop())
//   running — a child was started and still runs
//   ended   — the child ended by itself; the next start() launches a new one
// start() does not wait for the server to be ready: callers poll the client's
// health. Destroying the launcher stops its child.
#pragma once

#include "foundation/process.h"
#include "llmserving/llama_server_launch_config.h"
#include "llmserving/llama_server_target.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace dedava {

class LlamaServerLauncher {
 public:
  using Config = LlamaServerLaunchConfig;

  enum class State { idle, running, ended };

  class LaunchError : public std::runtime_error {
   public:
    enum class Kind {
      logFileUnwritable,              // path, reason
      engineUnavailableOnThisComputer,  // the RAVER runtime (Apple computers only)
    };
    static LaunchError logFileUnwritable(std::string path, std::string reason);
    static LaunchError engineUnavailableOnThisComputer(std::string modelPath);
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }

   private:
    LaunchError(Kind kind, std::string path, std::string reason, const std::string& text);
    Kind kind_;
    std::string path_;
    std::string reason_;
  };

  // Writes the first line into the freshly opened log (by default: seek to
  // the end, write). Throws std::system_error to refuse the log.
  using InitialLogAppender = std::function<void(int fileDescriptor, std::string_view bytes)>;

  static constexpr const char* boundHost = "127.0.0.1";
  static constexpr double stopGraceSeconds = 0.5;

  explicit LlamaServerLauncher(Config config);
  LlamaServerLauncher(Config config, InitialLogAppender initialLogAppender);
  ~LlamaServerLauncher();
  LlamaServerLauncher(const LlamaServerLauncher&) = delete;
  LlamaServerLauncher& operator=(const LlamaServerLauncher&) = delete;

  // "http://127.0.0.1:<port>".
  static std::string endpoint(int port);
  // A port of 127.0.0.1 that was free a moment ago. Throws std::system_error
  // "this computer had no free local port" (or "no socket for a local port").
  static int freeLoopbackPort();
  // "[<UTC ISO 8601, whole seconds>] launcher: <message>\n".
  static std::string logLine(std::string_view message);

  const std::shared_ptr<LlamaServerTarget>& target() const { return target_; }
  const std::filesystem::path& logFileURL() const { return config_.logFileURL; }
  const std::filesystem::path& modelURL() const { return config_.modelURL; }
  bool ownsItsPort() const { return config_.port == Config::freePort; }
  State state();
  bool isRunning() { return state() == State::running; }
  std::optional<std::int32_t> spawnedProcessIdentifier();
  // The port of the last successful start.
  std::optional<int> launchedPort();

  // Launches the child unless it runs. Throws LaunchError, std::system_error
  // (folders, port), LlamaServerKeyError or ProcessError (the spawn).
  void start();
  // Stops the child (SIGTERM, 0.5 s, SIGKILL) and clears the key; the pid
  // file goes only while it still names the stopped child. Returns once the
  // child is gone or the termination's attempts are used up; a child that
  // outlives them is logged, and its end is reported when it comes. Never
  // throws.
  void stop();
  // Kills a server that an earlier run of the application left behind.
  std::optional<std::int32_t> reapStaleOrphanIfNeeded();

 private:
  struct Child;
  // The open log with its first line written. Throws LaunchError.
  int openLog(const std::string& initialMessage);
  void startLocked();

  Config config_;
  InitialLogAppender initialLogAppender_;
  std::shared_ptr<LlamaServerTarget> target_;

  std::mutex mutex_;
  std::shared_ptr<Child> child_;
  std::optional<int> launchedPort_;
};

std::string toString(LlamaServerLauncher::State state);

}  // namespace dedava
