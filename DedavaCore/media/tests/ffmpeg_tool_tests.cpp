/*
 * Checks the ffmpeg wrapper, partly by running real child processes: ffmpeg itself for one encode,
 * and small shell scripts where exact output bytes, exit codes or signal handling matter. Text
 * steps such as progress parsing and stderr shortening are driven by tables of input and expected
 * result, without a process. The cancellation and reaper tests read ChildProcessReaper's
 * process-wide list, so they compare it with a snapshot taken before the run. One test changes
 * DEDAVA_TOOL_DIR for the whole test process and unsets it before looking for the installed tool.
 */
#include "media/ffmpeg_tool.h"

#include "foundation/cancellation.h"
#include "foundation/locations.h"
#include "runtime/child_process_reaper.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <fstream>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing ffmpeg is recorded as a failure here, but the bare name is still returned so that the
// calling test goes on without dereferencing an empty optional.
std::string ffmpegPath() {
  auto found = FFmpegTool::locate("ffmpeg");
  EXPECT_TRUE(found.has_value());
  return found ? found->string() : "ffmpeg";
}

using testing::ScratchFolder;

TEST(FFmpegTool, RealEncodeReportsRisingProgress) {
  ScratchFolder scratch;
  std::vector<double> fractions;
  // The generated video lasts 2 seconds and the same 2.0 is passed as the total, so the fractions
  // are encoded time divided by 2.
  auto result = FFmpegTool::runWithProgress(
      ffmpegPath(),
      {"-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
       "-c:v", "mpeg4", (scratch.path() / "out.mp4").string()},
      2.0, [&](double fraction) { fractions.push_back(fraction); });
  EXPECT_EQ(result.status, 0) << result.stderrTail;
  // This has to stop the test when it fails, because fractions.back() below is undefined on an
  // empty vector.
  ASSERT_GE(fractions.size(), 2u);
  for (std::size_t i = 1; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);
  for (double fraction : fractions) {
    EXPECT_GE(fraction, 0.0);
    EXPECT_LE(fraction, 1.0);
  }
  // The last report may fall a little short of the total, so 1.0 itself is not required.
  EXPECT_GT(fractions.back(), 0.9);
  EXPECT_TRUE(fs::exists(scratch.path() / "out.mp4"));
}

// Progress times are in microseconds and the total is in seconds: 1000000 of 4.0 seconds gives
// 0.25. Finished lines are taken out of the buffer whether or not they report anything.
TEST(FFmpegTool, ProgressLinesTable) {
  struct Case {
    std::string stream;
    std::optional<double> total;
    std::vector<double> expected;
    std::string left;
  };
  // Results are clamped to 0 to 1: -5 gives 0.0, and 9000000 of 4 seconds would be 2.25 but gives
  // 1.0. Text that is not a plain integer (N/A, nothing, a plus sign, an exponent, a leading
  // space) is skipped. A last line without its newline stays in the buffer, so the next read can
  // complete it. A total that is zero or absent gives no reports.
  const std::vector<Case> cases = {
      {"out_time_us=N/A\nout_time_us=\nout_time_us=1000000\n", 4.0, {0.25}, ""},
      {"out_time_us=-5\nout_time_us=9000000\n", 4.0, {0.0, 1.0}, ""},
      {"frame=3\nout_time_us=2000000\nprogress=continue\nout_time_us=30", 4.0, {0.5}, "out_time_us=30"},
      {"out_time_us=2000000\n", 0.0, {}, ""},
      {"out_time_us=2000000\n", std::nullopt, {}, ""},
      {"out_time_us=+2000000\nout_time_us=2e6\nout_time_us= 1\n", 4.0, {0.5}, ""},
  };
  for (const auto& c : cases) {
    std::vector<double> reported;
    std::string buffer = c.stream;
    FFmpegTool::consumeProgressLines(buffer, c.total, [&](double f) { reported.push_back(f); });
    EXPECT_EQ(reported, c.expected) << c.stream;
    EXPECT_EQ(buffer, c.left) << c.stream;
  }
  std::string buffer = "out_time_us=1000000\n";
  // An empty callback must not be called, yet the line is still consumed.
  FFmpegTool::consumeProgressLines(buffer, 4.0, {});
  EXPECT_EQ(buffer, "");
}

// Runs of whitespace, carriage returns included, become one space and the ends are trimmed. Text
// over 400 characters keeps its last 400 behind an ellipsis (U+2026), and an invalid byte becomes
// U+FFFD.
TEST(FFmpegTool, CollapsedStderrTailTable) {
  const std::string fourHundred(400, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \r\n\t  ", ""},
      {"one\rtwo\nthree\tfour   five\n", "one two three four five"},
      {fourHundred, fourHundred},
      {"b" + fourHundred, "\xE2\x80\xA6" + fourHundred},
      {"ok \xFF bad", "ok \xEF\xBF\xBD bad"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(FFmpegTool::collapsedStderrTail(input), expected) << input;
  // Four hundred and one characters, counted as characters rather than bytes.
  std::string accented;
  for (int i = 0; i < 401; ++i) accented += "\xC3\xA9";
  std::string tail = FFmpegTool::collapsedStderrTail(accented);
  // The accented letter takes two bytes, so substr(2) drops exactly one character: 401 become 400,
  // which is 800 bytes.
  EXPECT_EQ(tail, "\xE2\x80\xA6" + accented.substr(2));
}

TEST(FFmpegTool, StandardErrorKeepsOnlyItsLastBytes) {
  // 10,000 bytes: a two-byte character straddles the start of the last 2048.
  std::string script = "head -c 7951 /dev/zero | tr '\\0' x >&2; printf '\\303\\251' >&2; head -c 2047 /dev/zero | tr '\\0' y >&2";
  // The script writes 7951 + 2 + 2047 bytes. The last 2048 start at offset 7952, the second byte
  // of the two-byte character, so the kept part opens with half a character.
  auto result = FFmpegTool::run("/bin/sh", {"-c", script}, false);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stderrTail, "\xE2\x80\xA6" + std::string(400, 'y'));
  auto whole = FFmpegTool::run("/bin/sh", {"-c", "printf '\\251'; printf 'zz' >&2"}, false);
  EXPECT_EQ(whole.standardOutput, "");
  EXPECT_EQ(whole.stderrTail, "zz");
  // This output is far below the limit, so its stray first byte was really written and must show
  // up as U+FFFD. The expected literal is split in two because the a would otherwise be read as
  // another digit of the hex escape.
  auto started = FFmpegTool::run("/bin/sh", {"-c", "printf '\\251' >&2; printf 'a b' >&2"}, false);
  EXPECT_EQ(started.stderrTail, "\xEF\xBF\xBD" "a b");
}

TEST(FFmpegTool, RunsCaptureOrDiscardOutputAndReturnStatus) {
  auto captured = FFmpegTool::run("/bin/sh", {"-c", "printf 'out'; exit 7"}, true);
  EXPECT_EQ(captured.standardOutput, "out");
  EXPECT_EQ(captured.status, 7);
  auto discarded = FFmpegTool::run("/bin/sh", {"-c", "printf 'out'"}, false);
  EXPECT_EQ(discarded.standardOutput, "");
  // A stand-in tool that ignores the "-progress" "pipe:1" put in front.
  ScratchFolder scratch;
  fs::path tool = scratch.path() / "tool";
  // The temporary stream closes at the end of this statement. Linux refuses to execute a file that
  // is still open for writing, so the script must be closed before it is run.
  std::ofstream(tool) << "#!/bin/sh\nprintf 'out_time_us=1\\n'\n";
  fs::permissions(tool, fs::perms::owner_all);
  FFmpegCommand command{tool.string(), {}};
  EXPECT_EQ(FFmpegTool::run(command).standardOutput, "");
  int calls = 0;
  // One microsecond of a 1.0 second total is a tiny fraction but still counts as one report. The
  // progress text is not handed back as standard output.
  auto withProgress = FFmpegTool::run(command, 1.0, [&](double) { ++calls; });
  EXPECT_EQ(withProgress.standardOutput, "");
  EXPECT_EQ(withProgress.status, 0);
  EXPECT_EQ(calls, 1);
  auto killed = FFmpegTool::run("/bin/sh", {"-c", "kill -9 $$"}, false);
  // Death by a signal is reported in the shell's manner, 128 plus the signal number, here 137.
  EXPECT_EQ(killed.status, 128 + 9);
}

TEST(FFmpegTool, ArgumentsReachTheToolUnchanged) {
  // A shell would run $(id), split at the semicolon and expand the star. printf repeats its format
  // for each argument, so the bars show where one argument ends and the next begins.
  auto result = FFmpegTool::run("printf", {"%s|", "$(id)", "a;b", "*"}, true);
  EXPECT_EQ(result.standardOutput, "$(id)|a;b|*|");
}

TEST(FFmpegTool, LaunchFailureIsPassedOn) {
  EXPECT_THROW(FFmpegTool::run("/nonexistent/ffmpeg", {}, false), ProcessError);
}

TEST(FFmpegTool, CancelledBeforeStartStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  // The script would end with status 0 if it ran, so the exception can only come from the stop
  // requested beforehand.
  EXPECT_THROW(FFmpegTool::run("/bin/sh", {"-c", "exit 0"}, false, stop.get_token()), CancelledError);
}


TEST(FFmpegTool, CancellingAChildThatIgnoresTerminateKillsItAboutOneSecondLater) {
  std::stop_source stop;
  std::atomic<std::int32_t> seenPid{0};
  auto before = ChildProcessReaper::registeredPids();
  std::thread canceller([&] {
    // Looks for a process id that is not in the snapshot, for about 2 seconds at most. The stop is
    // requested even if none turns up, so the run below is not left waiting for the full sleep.
    for (int i = 0; i < 200 && seenPid == 0; ++i) {
      for (auto pid : ChildProcessReaper::registeredPids()) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) seenPid = pid;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);  // let the shell install its trap
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration sinceStop{};
  try {
    // An ignored signal stays ignored across exec, so sleep disregards TERM too and has to be
    // killed.
    FFmpegTool::run("/bin/sh", {"-c", "trap '' TERM; exec sleep 30"}, false, stop.get_token());
    ADD_FAILURE() << "the run was not cancelled";
  } catch (const CancelledError&) {
    // Counted from before the launch, so it also contains the wait for the process id and the 200
    // ms pause.
    sinceStop = std::chrono::steady_clock::now() - started;
  }
  // Comes before the ASSERT, which can return early: destroying a thread that is still joinable
  // ends the program.
  canceller.join();
  ASSERT_GT(seenPid.load(), 0);
  EXPECT_GE(sinceStop, 900ms);
  // Below the 30 seconds of the sleep, so the child cannot simply have finished by itself.
  EXPECT_LT(sinceStop, 20s);
  // Reaped (no zombie: the id is no longer our child) and no reaper entry left.
  EXPECT_EQ(waitpid(seenPid.load(), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  auto after = ChildProcessReaper::registeredPids();
  EXPECT_EQ(std::count(after.begin(), after.end(), seenPid.load()), 0);
}

TEST(FFmpegTool, AChildThatEndsAtOnceLeavesNoReaperEntry) {
  auto before = ChildProcessReaper::registeredPids();
  // Repeated because an entry left by a child that exits around its registration would depend on
  // timing.
  for (int i = 0; i < 5; ++i) FFmpegTool::run("/bin/true", {}, false);
  EXPECT_EQ(ChildProcessReaper::registeredPids(), before);
}

TEST(FFmpegCommand, InputSeekRules) {
  struct Case {
    double start, lead;
    std::vector<std::string> arguments;
    double remainder;
  };
  // With a start later than the lead, ffmpeg seeks to start minus lead and the lead remains to be
  // skipped: 10 and 2 give 8.000 and 2. Otherwise there is no -ss and the whole start remains. For
  // 12.3456 and 0.5 the argument is rounded to 11.846, but the remainder is still 0.5, not 0.4996.
  const std::vector<Case> cases = {
      {10, 2, {"-ss", "8.000", "-i", "/m/a.mov"}, 2},
      {1.5, 2, {"-i", "/m/a.mov"}, 1.5},
      {2, 2, {"-i", "/m/a.mov"}, 2},
      {12.3456, 0.5, {"-ss", "11.846", "-i", "/m/a.mov"}, 0.5},
      {std::nan(""), 2, {"-i", "/m/a.mov"}, std::nan("")},
  };
  for (const auto& c : cases) {
    FFmpegCommand command{"/usr/bin/ffmpeg", {"-nostdin"}};
    double remainder = command.input("/m/a.mov", c.start, c.lead);
    std::vector<std::string> expected = {"-nostdin"};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(command.arguments, expected) << c.start;
    // NaN never equals itself, so it needs its own check.
    if (std::isnan(c.remainder)) EXPECT_TRUE(std::isnan(remainder));
    else EXPECT_NEAR(remainder, c.remainder, 1e-9) << c.start;
  }
}

TEST(FFmpegTool, ToolFolderVariableIsTheOnlyPlaceSearched) {
  ScratchFolder scratch;
  ::setenv("DEDAVA_TOOL_DIR", scratch.path().c_str(), 1);
  // The folder is still empty, so an ffmpeg installed elsewhere must not be found.
  EXPECT_FALSE(FFmpegTool::resolveToolPath("ffmpeg").has_value());
  fs::path fake = scratch.path() / "ffmpeg";
  std::ofstream(fake) << "#!/bin/sh\n";
  fs::permissions(fake, fs::perms::owner_all);
  EXPECT_EQ(FFmpegTool::resolveToolPath("ffmpeg"), fake);
  EXPECT_FALSE(FFmpegTool::resolveToolPath("../ffmpeg").has_value());
  ::unsetenv("DEDAVA_TOOL_DIR");
  auto installed = FFmpegTool::resolveToolPath("ffprobe");
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(installed->is_absolute());
}

TEST(FFmpegTool, LocatorKeepsHitsAndRetriesMisses) {
  int lookups = 0;
  bool installed = false;
  FFmpegTool::ToolLocator locator([&](const std::string& name) -> std::optional<fs::path> {
    ++lookups;
    if (!installed) return std::nullopt;
    return fs::path("/opt/tools") / name;
  });
  // Misses are not remembered, so a tool installed while the program runs is found at the next
  // try. Two misses cost two lookups, the first hit a third, and the repeated hit none.
  EXPECT_FALSE(locator.locate("ffmpeg"));
  EXPECT_FALSE(locator.locate("ffmpeg"));
  EXPECT_EQ(lookups, 2);
  installed = true;
  EXPECT_EQ(locator.locate("ffmpeg"), fs::path("/opt/tools/ffmpeg"));
  EXPECT_EQ(locator.locate("ffmpeg"), fs::path("/opt/tools/ffmpeg"));
  EXPECT_EQ(lookups, 3);
}

TEST(FFmpegError, TextsAreFullSentences) {
  using Kind = FFmpegError::Kind;
  // Blank tool output adds nothing to the sentence, not even the "ffmpeg:" label.
  EXPECT_STREQ(FFmpegError(Kind::extractFailed, "a.mov", " \n ").what(), "ffmpeg failed to extract audio from a.mov.");
  EXPECT_STREQ(FFmpegError(Kind::clipFailed, "a.mov", " Invalid data ").what(),
               "ffmpeg could not cut the clip from a.mov. ffmpeg: Invalid data");
  // The permission text stands alone and leaves out what ffmpeg printed.
  EXPECT_STREQ(FFmpegError(Kind::readNotPermitted, "a.mov", "Permission denied").what(),
               "This computer didn't give permission to read a.mov. If it's in the trash or a protected folder, move "
               "it to another folder, then try again.");
  std::string notInstalled = FFmpegError(Kind::notInstalled).what();
  EXPECT_NE(notInstalled.find("sudo apt install ffmpeg"), std::string::npos);
  EXPECT_EQ(FFmpegError::suffix(""), "");
  EXPECT_EQ(FFmpegError::suffix("  x y \n"), " ffmpeg: x y");
}

}  // namespace
}  // namespace dedava
