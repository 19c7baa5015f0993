/*
 * Finds the ffmpeg tools and runs them as child processes with cancellation, progress and a short
 * readable error tail. Every run goes through one launch function, which polls the child and the
 * stop token in turn; the variants differ in what they do with standard output: discard it, keep
 * it, or consume it as progress lines. A nonzero status is returned, not thrown, so callers must
 * check it. Tool paths are searched in a fixed order and remembered for the process once found.
 */
#include "media/ffmpeg_tool.h"
#include "foundation/utf8_text.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "foundation/process.h"
#include "runtime/child_process_reaper.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace dedava {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counted in bytes, so the kept tail may begin in the middle of a character. It leaves room for
// the 400 characters shown below, which take at most 1600 bytes in UTF-8.
constexpr std::size_t kStderrTailBytes = 2048;
constexpr std::size_t kCollapsedTailCharacters = 400;

// Replaces each invalid UTF-8 sequence by U+FFFD: a broken sequence with its
// continuation bytes gives one replacement.
std::string sanitizedUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) {
    if (auto length = utf8SequenceLength(bytes, index)) {
      text.append(bytes.substr(index, *length));
      index += *length;
      continue;
    }
    text += "\xEF\xBF\xBD";
    // Steps over at least the offending byte, so the loop always advances. A character cut short,
    // such as E2 82 followed by "b", becomes one replacement and then "b".
    ++index;
    while (index < bytes.size() && (static_cast<unsigned char>(bytes[index]) & 0xC0) == 0x80) ++index;
  }
  return text;
}

// Follows the shell's convention: a child ended by signal 9 gives 137, so a killed run is not
// mistaken for success.
std::int32_t statusOf(const ProcessExit& exit) { return exit.signaled ? 128 + exit.signal : exit.exitCode; }

// access() alone would also accept a directory, whose execute bit means it can be searched.
bool isExecutableFile(const fs::path& candidate) {
  std::error_code error;
  return fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

std::optional<fs::path> ownExecutableFolder() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  return self.parent_path();
}

}  // namespace

// Appends an input that starts decoding `lead` seconds early and returns how far into it the
// target lies. Target 10 with lead 2 seeks to 8.000 and returns 2; target 1 with lead 3 cannot
// seek before the start, adds no -ss and returns 1.
double FFmpegCommand::input(const fs::path& file, double targetStart, double lead) {
  double seek = targetStart - lead;
  // Written as a negation so that a NaN also becomes zero.
  if (!(seek >= 0)) seek = 0;
  // ffmpeg applies -ss to the input that follows it, so it has to be pushed before -i.
  if (seek > 0) {
    arguments.push_back("-ss");
    arguments.push_back(formatFixed(seek, 3));
  }
  arguments.push_back("-i");
  // An absolute path never reads as a protocol ("concat:...") or an option.
  arguments.push_back(std::filesystem::absolute(file).string());
  return targetStart - seek;
}

namespace FFmpegTool {

// The handler gets the whole unconsumed output each time and may erase what it has used; whatever
// it leaves is still there when the next chunk is appended.
RunResult launch(const std::string& executable, const std::vector<std::string>& arguments,
                 const OutputHandler& standardOutput, const std::stop_token& stopToken) {
  if (stopToken.stop_requested()) throw CancelledError();
  ChildProcessReaper::attachToProcessRunner();

  // Declared before the child, and so destroyed after it, because the output callback holds a
  // reference to this buffer.
  std::string outputBuffer;
  ProcessSpec spec;
  spec.executable = executable;
  spec.arguments = arguments;
  spec.standardOutput.mode = OutputMode::discard;
  if (standardOutput) {
    // Runs on the reader thread only; read again after the child was waited for.
    spec.onStandardOutputData = [&outputBuffer, &standardOutput](std::string_view chunk) {
      outputBuffer.append(chunk);
      standardOutput(outputBuffer);
    };
  }
  spec.standardError.mode = OutputMode::capture;
  spec.standardErrorTailBytes = kStderrTailBytes;

  ChildProcess child(spec);
  std::optional<ProcessExit> exit;
  // Waits in slices of 100 ms, so a stop request is noticed within about that time even while the
  // child is silent.
  while (!exit) {
    if (stopToken.stop_requested()) {
      child.terminate(1000ms);
      throw CancelledError();
    }
    exit = child.waitFor(100ms);
  }
  // A stop requested while the child was finishing still counts as cancellation, so its result is
  // not reported.
  if (stopToken.stop_requested()) throw CancelledError();
  RunResult result;
  result.status = statusOf(*exit);
  result.stderrTail = collapsedStderrTail(child.standardErrorTail());
  if (standardOutput) {
    // The reader has stopped: a last partial line is handed over once more, as
    // at the final drain.
    standardOutput(outputBuffer);
    result.standardOutput = std::move(outputBuffer);
  }
  return result;
}

RunResult run(const std::string& executable, const std::vector<std::string>& arguments, bool captureStandardOutput,
              const std::stop_token& stopToken) {
  // An empty handler makes launch discard the output. One that leaves the buffer untouched makes
  // it pile up, and launch returns it whole.
  OutputHandler keepAll;
  if (captureStandardOutput) keepAll = [](std::string&) {};
  return launch(executable, arguments, keepAll, stopToken);
}

// Handles complete lines and leaves a partial one for the next chunk. With a total of 10 seconds,
// "out_time_us=2500000\nprog" reports 0.25 and leaves "prog" in the buffer.
void consumeProgressLines(std::string& buffer, std::optional<double> totalDurationSeconds,
                          const ProgressCallback& progress) {
  static constexpr std::string_view key = "out_time_us=";
  bool reports = progress && totalDurationSeconds && *totalDurationSeconds > 0;
  std::size_t start = 0;
  for (std::size_t newline; (newline = buffer.find('\n', start)) != std::string::npos; start = newline + 1) {
    // Lines are passed over even when nothing is reported, so that they are erased below and the
    // buffer does not grow during a long run.
    if (!reports) continue;
    std::string_view line(buffer.data() + start, newline - start);
    if (!line.starts_with(key)) continue;
    std::string_view value = line.substr(key.size());
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    auto microseconds = parseInteger(value);
    if (!microseconds) continue;
    double fraction = static_cast<double>(*microseconds) / 1e6 / *totalDurationSeconds;
    // The reported time can run past the given total or be negative, so the fraction is held
    // between 0 and 1.
    progress(std::clamp(fraction, 0.0, 1.0));
  }
  buffer.erase(0, start);
}

ProgressRunResult runWithProgress(const std::string& executable, const std::vector<std::string>& arguments,
                                  std::optional<double> totalDurationSeconds, const ProgressCallback& progress,
                                  const std::stop_token& stopToken) {
  // Progress lines go to the child's standard output, so the command must write its media to a
  // file and not to that pipe.
  std::vector<std::string> withProgress = {"-progress", "pipe:1"};
  withProgress.insert(withProgress.end(), arguments.begin(), arguments.end());
  auto result = launch(
      executable, withProgress,
      [&](std::string& buffer) { consumeProgressLines(buffer, totalDurationSeconds, progress); }, stopToken);
  return ProgressRunResult{result.status, std::move(result.stderrTail)};
}

RunResult run(const FFmpegCommand& command, std::optional<double> totalDurationSeconds,
              const ProgressCallback& progress, const std::stop_token& stopToken) {
  // Only a run with a callback asks ffmpeg for progress; otherwise standard output is discarded.
  // Neither path returns any output text.
  if (progress) {
    auto result = runWithProgress(command.executable, command.arguments, totalDurationSeconds, progress, stopToken);
    return RunResult{{}, result.status, std::move(result.stderrTail)};
  }
  return launch(command.executable, command.arguments, {}, stopToken);
}

// Makes one line of the diagnostics and keeps its end when it is too long. Invalid bytes are
// replaced first, so the counting below can rely on well-formed UTF-8.
std::string collapsedStderrTail(std::string_view bytes) {
  if (bytes.empty()) return "";
  std::string text = sanitizedUtf8(bytes);
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  std::string collapsed;
  collapsed.reserve(text.size());
  std::size_t start = 0;
  // Copies the pieces between spaces and skips empty ones, so a run of spaces or line breaks
  // becomes a single space.
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (!collapsed.empty()) collapsed += ' ';
      collapsed.append(text, start, end - start);
    }
    start = end + 1;
  }
  constexpr std::string_view blanks = " \t\n\r\v\f";
  std::size_t first = collapsed.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  collapsed = collapsed.substr(first, collapsed.find_last_not_of(blanks) - first + 1);

  // Count characters (code points), not bytes.
  std::size_t characters = 0;
  for (char c : collapsed) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters <= kCollapsedTailCharacters) return collapsed;
  // With 450 characters the first 50 are skipped, and the result is an ellipsis followed by the
  // last 400.
  std::size_t skip = characters - kCollapsedTailCharacters;
  std::size_t index = 0;
  for (std::size_t seen = 0; index < collapsed.size(); ++index) {
    // Only bytes that begin a character are counted and can end the loop, so the cut does not
    // split a character.
    if ((static_cast<unsigned char>(collapsed[index]) & 0xC0) != 0x80) {
      if (seen == skip) break;
      ++seen;
    }
  }
  return "\xE2\x80\xA6" + collapsed.substr(index);
}

// The search runs without the lock, so a slow lookup does not hold up other threads. Only
// successes are stored: a tool installed after a failed lookup is found by the next call.
std::optional<fs::path> ToolLocator::locate(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = foundPaths_.find(name); found != foundPaths_.end()) return found->second;
  }
  auto resolved = resolve_(name);
  std::lock_guard lock(mutex_);
  // Another thread may have stored a path meanwhile; the first one stored wins, so all callers get
  // the same path.
  if (auto found = foundPaths_.find(name); found != foundPaths_.end()) return found->second;
  if (resolved) foundPaths_.emplace(name, *resolved);
  return resolved;
}

ToolLocator& locator() {
  static ToolLocator shared(resolveToolPath);
  return shared;
}

std::optional<fs::path> locate(const std::string& name) { return locator().locate(name); }

fs::path requireTool(const std::string& name) {
  auto path = locate(name);
  if (!path) throw FFmpegError(FFmpegError::Kind::notInstalled);
  return *path;
}

std::optional<fs::path> resolveToolPath(const std::string& name) {
  // A name is a bare file name; anything that could leave the folder is refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  // When the variable is set, its folder is the only place searched; a tool missing there counts
  // as not found instead of falling back to the system's.
  if (const char* toolFolder = std::getenv("DEDAVA_TOOL_DIR")) {
    fs::path candidate = fs::path(toolFolder) / name;
    if (isExecutableFile(candidate)) return fs::absolute(candidate);
    return std::nullopt;
  }
  // The order is the preference: folders placed relative to the running program first, then the
  // two system folders, and PATH last.
  std::vector<fs::path> candidates;
  if (auto own = ownExecutableFolder()) {
    candidates.push_back(own->parent_path() / "libexec" / "zareve-veduri" / name);
    candidates.push_back(own->parent_path() / "share" / "zareve-veduri" / name);
    candidates.push_back(*own / name);
  }
  candidates.push_back(fs::path("/usr/local/bin") / name);
  candidates.push_back(fs::path("/usr/bin") / name);
  for (const auto& candidate : candidates) {
    if (isExecutableFile(candidate)) return candidate;
  }
  // Made absolute because the locator remembers the path, and a relative one would change its
  // meaning with the working directory.
  if (auto onPath = findExecutable(name); onPath && isExecutableFile(*onPath)) return fs::absolute(*onPath);
  return std::nullopt;
}

}  // namespace FFmpegTool
}  // namespace dedava
