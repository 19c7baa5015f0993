// reframe-analyze: runs the whole picture analysis of one clip of a video
// file and prints the analysis as JSON, for checking the detectors on real
// recordings and feeding reframe-plan.
//
//   reframe-analyze <video> --start S [--duration D] [--audio F --audio-start S]
//
// Progress goes to standard error as it rises. A failed analysis exits with 1
// and the reason on standard error; a wrong command line exits with 2.

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "reframing/frame_analyzer.h"
#include "runtime/openmp_thread_limit.h"

#include <cstdio>
#include <exception>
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

double secondsOf(std::string_view name, std::string_view text) {
  auto value = parseDouble(text);
  if (!value) throw UsageError(std::string(name) + " takes seconds, not \"" + std::string(text) + "\".");
  return *value;
}

ReframeAnalyzer::AnalyzeRequest parseRequest(int argc, char** argv) {
  ReframeAnalyzer::AnalyzeRequest request;
  bool hasStart = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(argument) + " needs a value.");
      return argv[++i];
    };
    if (argument == "--start") {
      request.start = secondsOf(argument, value());
      hasStart = true;
    } else if (argument == "--duration") {
      request.duration = secondsOf(argument, value());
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
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  dedava::OpenMPThreadLimit::ensure(argv);
  try {
    auto request = parseRequest(argc, argv);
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
