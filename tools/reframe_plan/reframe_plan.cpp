// reframe-plan: plans how one analysed clip is cut out for an output size and
// prints the plan as JSON, for checking the planner on hand-made analyses.
//
//   reframe-plan <analysis.json> --size WxH [--overrides overrides.json]
//
// The analysis is a stored reframe analysis; the overrides file holds a list
// of framing overrides already on the clip's clock. Bad input exits with 1
// and the reason on standard error; a wrong command line exits with 2.

#include "foundation/command_line.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "reframing/reframe_planner.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace dedava;

// A stored analysis holds a few hundred bytes per sampled frame; the
// overrides, a few hundred per override.
constexpr std::size_t largestAnalysisBytes = 64 * 1000 * 1000;
constexpr std::size_t largestOverridesBytes = 16 * 1000 * 1000;

// The planner takes sides of 2 pixels or more.
bool usableSide(std::optional<double> pixels) { return pixels && std::isfinite(*pixels) && *pixels >= 2; }

std::optional<FrameSize> sizeOf(std::string_view text) {
  const auto cross = text.find('x');
  const auto width = parseDouble(text.substr(0, cross));
  const auto height = cross == std::string_view::npos ? std::nullopt : parseDouble(text.substr(cross + 1));
  if (!usableSide(width) || !usableSide(height)) return std::nullopt;
  return FrameSize{*width, *height};
}

const CommandLine commandLine =
    CommandLine("reframe-plan",
                "Plans how one analysed clip is cut out for an output size and prints the plan as JSON.")
        .positional("<analysis.json>", ArgumentValue::input("a stored reframe analysis of the clip"))
        .option("--size", "WxH",
                ArgumentValue::text("an output size WxH with a width and height of 2 pixels or more, such as 1080x1920",
                                    [](std::string_view text) { return sizeOf(text).has_value(); }),
                CommandLine::Presence::required)
        .option("--overrides", "overrides.json",
                ArgumentValue::input("a list of framing overrides on the clip's clock (JSON)"));

Json readJson(const CommandLineArguments& arguments, std::string_view name, std::size_t limit) {
  return parseJson(readWholeInput(arguments, name, limit), JsonPath("document"));
}

int plan(const CommandLineArguments& arguments) {
  const auto analysis =
      decodeJson<ReframeAnalysis>(readJson(arguments, "<analysis.json>", largestAnalysisBytes), JsonPath());
  std::vector<ReframeOverride> overrides;
  if (arguments.has("--overrides")) {
    overrides = decodeJson<std::vector<ReframeOverride>>(readJson(arguments, "--overrides", largestOverridesBytes),
                                                         JsonPath("overrides"));
  }
  const ReframePlan plan = ReframePlanner::plan(analysis, *sizeOf(*arguments.text("--size")), overrides);
  const std::string text = dumpJsonPretty(plan.toJson());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, plan); }
