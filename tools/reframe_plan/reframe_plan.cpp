// reframe-plan: plans how one analysed clip is cut out for an output size and
// prints the plan as JSON, for checking the planner on hand-made analyses.
//
//   reframe-plan <analysis.json> --size WxH [--overrides overrides.json]
//
// The analysis is a stored reframe analysis; the overrides file holds a list
// of framing overrides already on the clip's clock. Bad input exits with 1
// and the reason on standard error; a wrong command line exits with 2.

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "reframing/reframe_planner.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace dedava;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bad input: a file that cannot be read or decoded, or an unplannable clip.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string analysis;
  FrameSize size;
  std::optional<std::string> overrides;
};

constexpr const char* kUsage = "usage: reframe-plan <analysis.json> --size WxH [--overrides overrides.json]\n";

// The planner takes sides of 2 pixels or more.
bool usableSide(std::optional<double> pixels) { return pixels && std::isfinite(*pixels) && *pixels >= 2; }

FrameSize parseSize(std::string_view text) {
  const auto cross = text.find('x');
  const auto width = parseDouble(text.substr(0, cross));
  const auto height = cross == std::string_view::npos ? std::nullopt : parseDouble(text.substr(cross + 1));
  if (!usableSide(width) || !usableSide(height)) {
    throw UsageError("--size \"" + std::string(text) +
                     "\" is not WxH with a width and height of 2 pixels or more, such as 1080x1920.");
  }
  return FrameSize{*width, *height};
}

Options parseOptions(int argc, char** argv) {
  Options options;
  bool hasSize = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(argument) + " needs a value.");
      return argv[++i];
    };
    if (argument == "--size") {
      options.size = parseSize(value());
      hasSize = true;
    } else if (argument == "--overrides") {
      options.overrides = value();
    } else if (argument.starts_with("--") || !options.analysis.empty()) {
      throw UsageError("Unexpected argument \"" + std::string(argument) + "\".");
    } else {
      options.analysis = argument;
    }
  }
  if (options.analysis.empty()) throw UsageError("The analysis file is missing.");
  if (!hasSize) throw UsageError("The output size (--size WxH) is missing.");
  return options;
}

Json readJson(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw InputError("Couldn't read \"" + path + "\".");
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return parseJson(bytes.str(), JsonPath("document"));
}

ReframePlan planFrom(const Options& options) {
  try {
    auto analysis = decodeJson<ReframeAnalysis>(readJson(options.analysis), JsonPath());
    std::vector<ReframeOverride> overrides;
    if (options.overrides) {
      overrides = decodeJson<std::vector<ReframeOverride>>(readJson(*options.overrides), JsonPath("overrides"));
    }
    return ReframePlanner::plan(analysis, options.size, overrides);
  } catch (const JsonDecodeError& error) {
    throw InputError(error.what());
  } catch (const ReframePlanner::PlanError& error) {
    throw InputError(error.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parseOptions(argc, argv);
    ReframePlan plan = planFrom(options);
    std::string text = dumpJsonPretty(plan.toJson());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "reframe-plan: %s\n%s", error.what(), kUsage);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reframe-plan: %s\n", error.what());
    return 1;
  }
}
