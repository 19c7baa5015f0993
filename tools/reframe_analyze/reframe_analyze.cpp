// reframe-analyze: runs the whole picture analysis of one clip of a video
// file and prints the analysis as JSON, for checking the detectors on real
// recordings and feeding reframe-plan.
//
//   reframe-analyze <video> --start S [--duration D] [--audio F --audio-start S]
//
// Progress goes to standard error as it rises. A failed analysis exits with 1
// and the reason on standard error; a wrong command line exits with 2, and
// so does a clip that does not lie inside the recording, which is checked
// against the file's length before any frame is read.

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "reframing/frame_analyzer.h"
#include "runtime/openmp_thread_limit.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace dedava;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "usage: reframe-analyze <video> --start S [--duration D] [--audio F --audio-start S]\n";

// Seconds of 0 or more (above 0 for a length).
double secondsOf(std::string_view name, std::string_view text, bool isLength = false) {
  auto value = parseDouble(text);
  if (!value || !std::isfinite(*value) || *value < 0 || (isLength && *value == 0)) {
    throw UsageError(std::string(name) + " takes seconds (a number " + (isLength ? "above 0" : "of 0 or more") +
                     "), not \"" + std::string(text) + "\".");
  }
  return *value;
}

struct Command {
  ReframeAnalyzer::AnalyzeRequest request;
  std::string startText, durationText;  // as given, for the messages
};

Command parseCommand(int argc, char** argv) {
  Command command;
  ReframeAnalyzer::AnalyzeRequest& request = command.request;
  bool hasStart = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(argument) + " needs a value.");
      return argv[++i];
    };
    if (argument == "--start") {
      command.startText = value();
      request.start = secondsOf(argument, command.startText);
      hasStart = true;
    } else if (argument == "--duration") {
      command.durationText = value();
      request.duration = secondsOf(argument, command.durationText, true);
    } else if (argument == "--audio") {
      request.audio = absolutePath(value());
    } else if (argument == "--audio-start") {
      request.audioStart = secondsOf(argument, value());
    } else if (argument.starts_with("--") || !request.url.empty()) {
      throw UsageError("Unexpected argument \"" + std::string(argument) + "\".");
    } else {
      request.url = absolutePath(argument);
    }
  }
  if (request.url.empty()) throw UsageError("The video file is missing.");
  if (!hasStart) throw UsageError("The clip's start (--start S) is missing.");
  if (request.audio.has_value() != request.audioStart.has_value()) {
    throw UsageError("--audio and --audio-start go together.");
  }
  return command;
}

// Seconds as the messages show them: to the millisecond, rounded down, so
// that a length offered as allowed is one.
std::string shownSeconds(double seconds) { return formatShortest(std::floor(seconds * 1000) / 1000); }

// The clip lies inside the recording and its sound file is there; a probe of
// the file's length, before any frame is read. A file that does not say how
// long it is leaves the range as given.
void checkInputs(const Command& command) {
  const auto& request = command.request;
  if (request.audio && !std::filesystem::is_regular_file(*request.audio)) {
    throw UsageError("--audio \"" + request.audio->string() +
                     "\" is not a file; give the recording whose sound tells who speaks.");
  }
  const double length = ReframeAnalyzer::recordingSeconds(request.url);
  if (length <= 0) return;
  // A clip may end a millisecond past the end, where a length was rounded.
  constexpr double slackSeconds = 0.001;
  const std::string recording = "the end of the recording (" + shownSeconds(length) + " s long); give ";
  if (request.start >= length) {
    throw UsageError("--start " + command.startText + " lies at or past " + recording + "a start before " +
                     shownSeconds(length) + " s.");
  }
  if (request.duration && request.start + *request.duration > length + slackSeconds) {
    throw UsageError("--duration " + command.durationText + " from --start " + command.startText + " runs past " +
                     recording + "a duration of at most " + shownSeconds(length - request.start) + " s.");
  }
}

}  // namespace

int main(int argc, char** argv) {
  dedava::OpenMPThreadLimit::ensure(argv);
  try {
    Command command = parseCommand(argc, argv);
    checkInputs(command);
    ReframeAnalyzer::AnalyzeRequest& request = command.request;
    std::mutex printing;
    request.progress = [&printing](double fraction) {
      std::lock_guard lock(printing);
      std::fprintf(stderr, "progress %.4f\n", fraction);
    };
    ReframeAnalysis analysis = ReframeAnalyzer::analyze(request);
    std::string text = dumpJsonPretty(analysis.toJson());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "reframe-analyze: %s\n%s", error.what(), kUsage);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reframe-analyze: %s\n", error.what());
    return 1;
  }
}
