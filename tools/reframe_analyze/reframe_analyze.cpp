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

#include "foundation/command_line.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "reframing/frame_analyzer.h"
#include "runtime/openmp_thread_limit.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

using namespace dedava;

// Far past any recording, and still a time ffmpeg takes.
constexpr double latestSeconds = 1e9;

const CommandLine commandLine =
    CommandLine("reframe-analyze",
                "Analyses the picture of one clip of a video file and prints the reframe analysis as JSON; standard "
                "error shows how far it has got.")
        .positional("<video>", ArgumentValue::inputFile("the video file of the clip"))
        .option("--start", "S", ArgumentValue::number("seconds (a number from 0 to 1000000000)", 0, latestSeconds),
                CommandLine::Presence::required)
        .option("--duration", "D",
                ArgumentValue::number("seconds (a number above 0, up to 1000000000)", 0, latestSeconds).aboveLowest())
        .option("--audio", "F", ArgumentValue::inputFile("the recording whose sound tells who speaks"))
        .option("--audio-start", "S",
                ArgumentValue::number("seconds (a number from 0 to 1000000000)", 0, latestSeconds))
        .check([](const CommandLineArguments& arguments) {
          if (arguments.has("--audio") != arguments.has("--audio-start")) {
            arguments.refuse("--audio and --audio-start go together.");
          }
        });

// Seconds as the messages show them: to the millisecond, rounded down, so
// that a length offered as allowed is one.
double shownSeconds(double seconds) { return std::floor(seconds * 1000) / 1000; }

// The clip lies inside the recording: a probe of the file's length, before
// any frame is read. A file that does not say how long it is (a raw H.264
// stream) leaves the range as given, and then the clip's length must be.
void checkRange(const CommandLineArguments& arguments, const ReframeAnalyzer::AnalyzeRequest& request) {
  const double length = ReframeAnalyzer::recordingSeconds(request.url);
  if (length <= 0) {
    if (!request.duration) {
      arguments.refuse("--duration is needed: <video> \"" + arguments.path("<video>")->string() +
                       "\" does not say how long it is, so give the clip's length in seconds.");
    }
    return;
  }
  // A clip may end a millisecond past the end, where a length was rounded.
  constexpr double slackSeconds = 0.001;
  const std::string startText = *arguments.text("--start");
  const std::string recording = "the end of the recording (" + formatShortest(shownSeconds(length)) + " s long); give ";
  if (request.start >= length) {
    arguments.refuse("--start " + startText + " lies at or past " + recording + "a start before " +
                     formatShortest(shownSeconds(length)) + " s.");
  }
  if (request.duration && request.start + *request.duration > length + slackSeconds) {
    // Less than a millisecond before the end: what the slack still allows.
    double longest = shownSeconds(length - request.start);
    if (longest <= 0) longest = shownSeconds(length + slackSeconds - request.start);
    arguments.refuse("--duration " + *arguments.text("--duration") + " from --start " + startText + " runs past " +
                     recording + "a duration of at most " + formatShortest(longest) + " s.");
  }
}

int analyze(const CommandLineArguments& arguments) {
  ReframeAnalyzer::AnalyzeRequest request;
  request.url = absolutePath(*arguments.path("<video>"));
  request.start = *arguments.number("--start");
  request.duration = arguments.number("--duration");
  if (auto audio = arguments.path("--audio")) request.audio = absolutePath(*audio);
  request.audioStart = arguments.number("--audio-start");
  checkRange(arguments, request);
  std::mutex printing;
  request.progress = [&printing](double fraction) {
    std::lock_guard lock(printing);
    std::fprintf(stderr, "progress %.4f\n", fraction);
  };
  const ReframeAnalysis analysis = ReframeAnalyzer::analyze(request);
  const std::string text = dumpJsonPretty(analysis.toJson());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  OpenMPThreadLimit::ensure(argv);
  return runCommandLineProgram(commandLine, argc, argv, analyze);
}
