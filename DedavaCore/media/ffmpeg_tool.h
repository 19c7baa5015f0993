// The single runner of ffmpeg and ffprobe. It finds the tools, runs each as a
// child process (an argument vector, never a shell) that the caller can
// cancel, feeds ffmpeg's machine-readable progress to a callback and keeps a
// short one-line tail of the tool's diagnostics for error texts. Whether a
// non-zero status is a failure, and which FFmpegError to raise, is the
// caller's decision.
#pragma once

#include "media/ffmpeg_error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// One tool invocation, filled in by the command builders.
struct FFmpegCommand {
  std::string executable;              // absolute path from FFmpegTool::locate
  std::vector<std::string> arguments;  // after the executable, passed unchanged

  // Appends the input of `file` with a coarse input-side seek `lead` seconds
  // before `targetStart` (none when that would be before 0) and returns what
  // the caller must still skip after decoding starts at the seek point.
  double input(const std::filesystem::path& file, double targetStart, double lead);

  bool operator==(const FFmpegCommand&) const = default;
};

namespace FFmpegTool {

struct RunResult {
  std::string standardOutput;  // what the output handler left, or empty
  // The exit code; a child ended by a signal gives 128 + the signal number.
  std::int32_t status = -1;
  std::string stderrTail;  // collapsed, see collapsedStderrTail
};

struct ProgressRunResult {
  std::int32_t status = -1;
  std::string stderrTail;
};

// Receives the accumulated standard output after every read; it may erase
// from the front what it has consumed.
using OutputHandler = std::function<void(std::string& buffer)>;
// A fraction in 0...1; called on the runner's reader thread, so it must be quick.
using ProgressCallback = std::function<void(double fraction)>;

// Every tool run starts here. Standard output goes to the handler when there
// is one, else to /dev/null; standard error keeps its last 2048 bytes. The
// child is registered with the child-process reaper while it runs. A stop
// request sends SIGTERM and, if the child is still there 1 s later, SIGKILL
// (through a pidfd, so a reused id is never signalled); the run then throws
// CancelledError. A child that cannot start throws ProcessError.
RunResult launch(const std::string& executable, const std::vector<std::string>& arguments,
                 const OutputHandler& standardOutput, const std::stop_token& stopToken = {});

// `launch` collecting all standard output when the flag is set, else discarding it.
RunResult run(const std::string& executable, const std::vector<std::string>& arguments, bool captureStandardOutput,
              const std::stop_token& stopToken = {});

// Prepends "-progress" "pipe:1" and reports out_time_us / total duration.
ProgressRunResult runWithProgress(const std::string& executable, const std::vector<std::string>& arguments,
                                  std::optional<double> totalDurationSeconds, const ProgressCallback& progress,
                                  const std::stop_token& stopToken = {});

// The command with progress when a callback is given, else plainly; the
// output bytes are empty either way.
RunResult run(const FFmpegCommand& command, std::optional<double> totalDurationSeconds = std::nullopt,
              const ProgressCallback& progress = {}, const std::stop_token& stopToken = {});

// One line: control whitespace to spaces, runs of spaces to one, trimmed;
// more than 400 characters keep the last 400 behind "…".
std::string collapsedStderrTail(std::string_view bytes);

// Consumes the complete lines of a progress stream from the front of the
// buffer and reports each "out_time_us=" line as a fraction.
void consumeProgressLines(std::string& buffer, std::optional<double> totalDurationSeconds,
                          const ProgressCallback& progress);

// Finds a tool once per process; misses are looked up again next time.
class ToolLocator {
 public:
  using Resolve = std::function<std::optional<std::filesystem::path>(const std::string& name)>;
  explicit ToolLocator(Resolve resolve) : resolve_(std::move(resolve)) {}
  std::optional<std::filesystem::path> locate(const std::string& name);

 private:
  Resolve resolve_;
  std::mutex mutex_;
  std::map<std::string, std::filesystem::path> foundPaths_;
};

ToolLocator& locator();
std::optional<std::filesystem::path> locate(const std::string& name);
// The tool's path, or FFmpegError::Kind::notInstalled when it cannot be found.
std::filesystem::path requireTool(const std::string& name);

// $DEDAVA_TOOL_DIR/<name> alone when that variable is set; else the
// application's libexec and resource folders and its own folder, then
// /usr/local/bin, /usr/bin and the PATH.
std::optional<std::filesystem::path> resolveToolPath(const std::string& name);

}  // namespace FFmpegTool
}  // namespace dedava
