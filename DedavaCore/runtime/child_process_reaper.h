// Keeps the application from leaving child processes behind: a process-wide
// table of live children killed at exit (a quick one too, before any folder
// is removed) and on fatal signals, a graceful stop of one child, and pid
// files that let the next launch reap a server whose owner died without
// stopping it.
#pragma once

#include "foundation/held_folder.h"
#include "foundation/process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

class ChildProcessReaper {
 public:
  static constexpr double defaultGraceSeconds = 0.5;

  struct PidfileRecord {
    std::int32_t serverPID = 0;
    std::int32_t ownerPID = 0;
    std::string binaryPath;
    bool operator==(const PidfileRecord&) const = default;
  };

  // Ids of 0 or below are ignored. The first registration installs the
  // fatal-signal handlers, which kill every registered child, and the first
  // of the process's exit steps (ProcessExitSteps), which kills them and
  // waits up to a second for them to end, on a normal end and a quick one.
  // The table grows as needed (it never drops a child) and is walked
  // without locks or allocation by the handlers.
  static void registerPid(std::int32_t pid);
  // Clears every entry holding the id.
  static void unregisterPid(std::int32_t pid);
  // The registered ids, in table order (for diagnostics and tests).
  static std::vector<std::int32_t> registeredPids();

  // Makes the one process runner register every child it starts and
  // unregister it just before it is reaped. Idempotent.
  static void attachToProcessRunner();

  // SIGTERM, up to the grace time in 50 ms polls, SIGKILL, then up to ten
  // 25 ms polls. A stop request shortens the waits but never skips the kill.
  static void terminate(ChildProcess& child, double graceSeconds = defaultGraceSeconds,
                        const std::stop_token& stopToken = {});

  static std::string formatPidfile(std::int32_t serverPID, std::int32_t ownerPID, std::string_view binaryPath);
  static std::optional<PidfileRecord> parsePidfile(std::string_view text);
  // Written through a temporary file and a rename, owned by this process; a
  // failure is logged, never thrown.
  static void writePidfile(const std::filesystem::path& file, std::int32_t serverPID, std::string_view binaryPath);
  // Removes what is at the pid file's name (a file, a FIFO, a link itself;
  // never a folder in its place) from its folder as the writer reaches it.
  static void removePidfile(const std::filesystem::path& file);
  // The longest pid file read: two process ids and a program's path, which
  // Linux keeps under 4096 bytes.
  static constexpr std::size_t pidfileReadLimit = 8192;
  // The record in a pid file, read from its folder as the writer reaches it;
  // none for one that is absent, unreadable or holds no record. One that is
  // no file (a FIFO is never waited on), is longer than the limit, or lies in
  // a folder of the program's own that is a link, is none too, and is logged.
  static std::optional<PidfileRecord> readPidfile(const std::filesystem::path& file);
  static std::optional<PidfileRecord> readPidfile(const HeldFolder& folder, const std::string& name);
  // Kills the recorded server when it is provably a leftover of a dead owner
  // and runs one of `helpers`, the programs this one starts (as it starts
  // them; compared with links resolved); returns the killed id. A record
  // naming any other program is left alone, file and process. The pid file
  // is removed only while it is the file that was read.
  static std::optional<std::int32_t> reapStaleProcess(const std::filesystem::path& pidfile,
                                                      const std::vector<std::filesystem::path>& helpers);

  using Seconds = double;  // since 1970
  static std::optional<std::int32_t> staleServerToKill(
      const PidfileRecord& record, std::optional<Seconds> recordedAt,
      const std::function<bool(std::int32_t)>& isAlive,
      const std::function<std::optional<std::filesystem::path>(std::int32_t)>& executablePath,
      const std::function<std::optional<Seconds>(std::int32_t)>& startTime);

  static bool processIsAlive(std::int32_t pid);
  static std::optional<std::filesystem::path> executablePath(std::int32_t pid);
  static std::optional<Seconds> startTime(std::int32_t pid);
};

}  // namespace dedava
