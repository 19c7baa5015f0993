// The reframe-analyze command on generated clips: a clip of hard cuts, and a
// clip of two people taking turns whose analysis reframe-plan follows.
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "testsupport/reframe_clips.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// What one child process left behind, filled by runTool and read by the tests. The -1 is only the
// value before a run, since runTool sets all three members. The error text comes from the tail of
// standard error, so the tests search it for a message and do not compare it whole.
struct Run {
  int status = -1;
  std::string output;
  std::string error;
};

// Runs a program to its end with both streams captured apart, so that the JSON on standard output
// stays free of the progress lines on standard error. The folder matters only to a test that
// passes a relative path.
Run runTool(const std::string& tool, std::vector<std::string> arguments, const fs::path& folder = {}) {
  ProcessSpec process;
  process.executable = tool;
  process.arguments = std::move(arguments);
  process.workingDirectory = folder;
  process.standardOutput.mode = OutputMode::capture;
  process.standardError.mode = OutputMode::capture;
  // The program puts the OpenMP thread limit in place itself.
  process.removedEnvironment = {"OMP_THREAD_LIMIT"};
  auto result = runProcess(process);
  // A program killed by a signal reports 128 plus its number, as a shell does: signal 11 gives
  // 139. A crash thus cannot pass for the 0, 1 or 2 that the tests expect.
  return Run{result.exit.signaled ? 128 + result.exit.signal : result.exit.exitCode, result.standardOutput,
             result.standardErrorTail};
}

Run analyse(std::vector<std::string> arguments) { return runTool(ZAREVE_REFRAME_ANALYZE, std::move(arguments)); }


// Picks the fractions out of standard error in the order they were printed and skips other lines.
// An empty result means that no progress was reported, which the refusal tests rely on.
std::vector<double> progressOf(const std::string& error) {
  std::vector<double> values;
  std::istringstream lines(error);
  for (std::string line; std::getline(lines, line);) {
    // The prefix is nine characters long with its space, so "progress 0.2500" leaves "0.2500",
    // read as 0.25.
    if (line.starts_with("progress ")) values.push_back(std::stod(line.substr(9)));
  }
  return values;
}

TEST(ReframeAnalyzeCommand, WritesShotsThatMatchTheCuts) {
  // With no --duration the clip runs from the start to the end of the recording.
  auto run = analyse({testing::shotsClip().string(), "--start", "0"});
  ASSERT_EQ(run.status, 0) << run.error;
  Json analysis = parseJson(run.output);
  // An assertion that stops the test, because the loop below indexes five shots.
  ASSERT_EQ(analysis["shots"].size(), 5u);
  // Shot k starts at 2k seconds, so at 0, 2, 4, 6 and 8, each within 0.041 s.
  for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(analysis["shots"][k]["start"].get<double>(), 2.0 * k, 0.041) << k;
  EXPECT_EQ(analysis["sourceSize"], parseJson("[320, 180]"));
  auto progress = progressOf(run.error);
  ASSERT_FALSE(progress.empty()) << run.error;
  // Equal neighbours pass too: the tool prints four decimals, so two close fractions may read the
  // same.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The values are in rising order, so the last one bounds them all.
  EXPECT_LE(progress.back(), 1.0);

  // A relative path is taken from the current folder.
  auto part = runTool(ZAREVE_REFRAME_ANALYZE,
                      {testing::shotsClip().filename().string(), "--start", "3", "--duration", "2"},
                      testing::shotsClip().parent_path());
  ASSERT_EQ(part.status, 0) << part.error;
  Json partAnalysis = parseJson(part.output);
  // The clip covers seconds 3 to 5 of the recording and so holds just the cut at 4. On the clip's
  // own clock that cut lies at 4 - 3 = 1.
  ASSERT_EQ(partAnalysis["shots"].size(), 2u);
  EXPECT_NEAR(partAnalysis["shots"][1]["start"].get<double>(), 1, 0.041);
}

// The window's middle in source pixels: its left edge at one keyframe plus half its width. The
// width is stored once per window, while x changes with the keyframes; x 100 and width 606 give
// 403. It reads the fill layout, so it suits only shots of kind "fill".
double windowCentre(const Json& shot, std::size_t keyframe) {
  const Json& fill = shot["layout"]["fill"];
  return fill["keyframes"][keyframe]["x"].get<double>() + fill["width"].get<double>() / 2;
}

TEST(ReframeAnalyzeCommand, ThePlanFollowsWhoeverSpeaks) {
  fs::path clip = testing::twoPersonClip();
  // The same file gives picture and sound, both from 0, so the two share one clock.
  auto run = analyse({clip.string(), "--start", "0", "--audio", clip.string(), "--audio-start", "0"});
  ASSERT_EQ(run.status, 0) << run.error;
  Json analysis = parseJson(run.output);
  ASSERT_EQ(analysis["speakers"].size(), 2u) << run.output;
  fs::path stored = fs::path(ZAREVE_TEST_MEDIA_DIR) / "two-people-analysis.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before reframe-plan opens it.
  std::ofstream(stored) << run.output;

  auto plan = runTool(ZAREVE_REFRAME_PLAN, {stored.string(), "--size", "1080x1920"});
  ASSERT_EQ(plan.status, 0) << plan.error;
  Json planned = parseJson(plan.output);
  const Json& shots = planned["shots"];
  // At least two, not exactly two: the test asks for a change of window between the speakers, not
  // for a fixed number of shots.
  ASSERT_GE(shots.size(), 2u) << plan.output;
  for (const auto& shot : shots) EXPECT_EQ(shot["kind"], "fill") << plan.output;
  // Half the source width tells left from right. The first shot must start on the left half and
  // the last one must end on the right half.
  double middle = analysis["sourceSize"][0].get<double>() / 2;
  EXPECT_LT(windowCentre(shots[0], 0), middle) << plan.output;
  const Json& last = shots[shots.size() - 1];
  // The last keyframe is taken because it shows where the window ends up, whatever it does earlier
  // in the shot.
  EXPECT_GT(windowCentre(last, last["layout"]["fill"]["keyframes"].size() - 1), middle) << plan.output;
  bool cutNearSwitch = false;
  // The turn passes at 3 s. One cut from 2 to 4 s, both ends included, is enough, and further cuts
  // elsewhere do no harm.
  for (const auto& cut : planned["pictureCuts"]) cutNearSwitch |= std::abs(cut.get<double>() - 3) <= 1;
  EXPECT_TRUE(cutNearSwitch) << plan.output;
}

// Separates the two failing exit codes: 2 for what the command line check refuses, 1 for an
// analysis that started and failed.
TEST(ReframeAnalyzeCommand, RefusesBadInput) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // One second of sound without a picture. Start 0 lies inside its length, so the range check lets
  // it through and the analysis itself has to fail, with 1.
  fs::path sound = testing::testMedia("analyze-sound.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
  const std::vector<Case> cases = {
      {{testing::shotsClip().string()}, 2, "--start is needed: seconds (a number from 0 to 1000000000)."},
      {{testing::shotsClip().string(), "--start", "soon"}, 2, "--start takes seconds"},
      {{testing::shotsClip().string(), "--start", "0", "--audio", testing::shotsClip().string()},
       2,
       "--audio and --audio-start go together."},
      {{sound.string(), "--start", "0"}, 1, "The clip has no picture to frame."},
  };
  for (const auto& c : cases) {
    auto run = analyse(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.message;
    // A search, because the message stands inside a longer text; some cases give only its
    // beginning.
    EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
  }
}

// Each argument is checked before any work: the clip's range against the
// recording's length (the shots clip is 10 s long), finite seconds up to
// any recording's, also where a file cannot tell its length (a raw H.264
// stream, whose clip then needs its length given) and for the sound's
// start, and a sound file that is there. A refusal names the argument and
// what it takes, prints no analysis and reports no progress; a clip that
// runs past the end less than a millisecond before it is offered what the
// recording still holds.
TEST(ReframeAnalyzeCommand, RefusesArgumentsBeforeAnyWork) {
  // Holds no status, unlike the case above, because every refusal here exits with 2.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string clip = testing::shotsClip().string();
  // A bare H.264 stream has no container to state a length, so the range check cannot compare
  // against one, although the clip is made 2 s long.
  const std::string raw =
      testing::testMedia("analyze-raw-stream.h264", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
                                                     "-c:v", "libx264", "-f", "h264"})
          .string();
  const std::string missing = (testing::shotsClip().parent_path() / "no-such-sound.wav").string();
  // The last case traces the fallback: 9.9999 + 0.5 passes 10.001, and the 0.0001 s left rounds
  // down to 0, so the slack is added and 0.0011 s is offered as 0.001. A duration of 1e9 is a
  // valid argument and is refused only by the range, with 10 - 1 = 9 offered.
  const std::vector<Case> cases = {
      {{clip, "--start", "500"},
       "--start 500 lies at or past the end of the recording (10 s long); give a start before 10 s."},
      {{clip, "--start", "10"},
       "--start 10 lies at or past the end of the recording (10 s long); give a start before 10 s."},
      {{clip, "--start", "1", "--duration", "-3"},
       "--duration takes seconds (a number above 0, up to 1000000000), not \"-3\"."},
      {{clip, "--start", "1", "--duration", "0"},
       "--duration takes seconds (a number above 0, up to 1000000000), not \"0\"."},
      {{clip, "--start", "1", "--duration", "1e9"},
       "--duration 1e9 from --start 1 runs past the end of the recording (10 s long); give a duration of at most 9 s."},
      {{clip, "--start", "1e308", "--duration", "1e308"},
       "--start takes seconds (a number from 0 to 1000000000), not \"1e308\"."},
      {{clip, "--start", "nan"}, "--start takes seconds (a number from 0 to 1000000000), not \"nan\"."},
      {{clip, "--start", "-1"}, "--start takes seconds (a number from 0 to 1000000000), not \"-1\"."},
      {{clip, "--start", "0", "--duration", "inf"},
       "--duration takes seconds (a number above 0, up to 1000000000), not \"inf\"."},
      {{clip, "--start", "0", "--audio", clip, "--audio-start", "nan"},
       "--audio-start takes seconds (a number from 0 to 1000000000), not \"nan\"."},
      {{clip, "--start", "0", "--audio", missing, "--audio-start", "0"},
       "--audio \"" + missing + "\" does not exist; give the recording whose sound tells who speaks."},
      {{raw, "--start", "1e308"}, "--start takes seconds (a number from 0 to 1000000000), not \"1e308\"."},
      {{raw, "--start", "1"},
       "--duration is needed: <video> \"" + raw +
           "\" does not say how long it is, so give the clip's length in "
           "seconds."},
      {{clip, "--start", "0", "--audio", clip, "--audio-start", "1e308"},
       "--audio-start takes seconds (a number from 0 to 1000000000), not \"1e308\"."},
      {{clip, "--start", "9.9999", "--duration", "0.5"},
       "--duration 0.5 from --start 9.9999 runs past the end of the recording (10 s long); give a duration of at "
       "most 0.001 s."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto run = analyse(c.arguments);
    EXPECT_EQ(run.status, 2) << run.error;
    // The program's name in front and the line break behind pin the whole line, so a message with
    // more text at its end would not match.
    EXPECT_NE(run.error.find("reframe-analyze: " + c.message + "\n"), std::string::npos) << run.error;
    EXPECT_TRUE(progressOf(run.error).empty()) << run.error;
    EXPECT_TRUE(run.output.empty()) << run.output;
  }

  // A clip that ends where the recording ends is whole, and what was offered is taken.
  auto last = analyse({clip, "--start", "8", "--duration", "2"});
  ASSERT_EQ(last.status, 0) << last.error;
  // 8 + 2 meets the end exactly. The cut at 8 s is the clip's own start, so it adds no second
  // shot.
  EXPECT_EQ(parseJson(last.output)["shots"].size(), 1u) << last.output;
  // Ends at 10.0009 s, past the recording's 10 s but within the millisecond of slack, so the tool
  // must accept the very value that its refusal offered.
  auto offered = analyse({clip, "--start", "9.9999", "--duration", "0.001"});
  EXPECT_EQ(offered.status, 0) << offered.error;
}

}  // namespace
}  // namespace dedava
