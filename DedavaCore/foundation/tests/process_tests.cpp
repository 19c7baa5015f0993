/*
 * Runs real child processes to pin what `runProcess` and `ChildProcess` promise: captured output,
 * line splitting, limits, input, stopping, and output to files and devices. `runProcess` takes a
 * `ProcessSpec` through to a finished result, while `ChildProcess` lets a test write, signal and
 * wait step by step. Many cases push more through a pipe than it can hold or leave one end closed,
 * since that is where a runner blocks or gets a signal. Time limits are generous and serve to
 * catch a hang, not to measure speed.
 */
#include "foundation/process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <thread>

namespace dedava {
namespace {

using namespace std::chrono_literals;

ProcessSpec shell(const std::string& script) {
  // The runner itself never uses a shell; the tests use one as a scriptable child.
  ProcessSpec spec;
  spec.executable = "sh";
  spec.arguments = {"-c", script};
  return spec;
}

TEST(Process, CapturesOutputExitCodeAndErrorTail) {
  // A non-zero exit is an ordinary result and not an exception, and what was written before it is
  // kept.
  auto result = runProcess(shell("printf 'one\\ntwo\\n'; printf 'oops' >&2; exit 3"));
  EXPECT_EQ(result.exit.exitCode, 3);
  EXPECT_FALSE(result.exit.succeeded());
  EXPECT_EQ(result.standardOutput, "one\ntwo\n");
  EXPECT_EQ(result.standardErrorTail, "oops");
  EXPECT_FALSE(result.cancelled);
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
  ProcessSpec spec;
  spec.executable = "printf";
  // `printf` repeats its format for each further argument, so the bars show where one argument
  // ends. Three pieces with their spaces and quotes intact mean that nothing was split or
  // expanded.
  spec.arguments = {"%s|", "$(echo hacked)", "a b;c", "'\"*"};
  auto result = runProcess(spec);
  ASSERT_TRUE(result.exit.succeeded());
  EXPECT_EQ(result.standardOutput, "$(echo hacked)|a b;c|'\"*|");
}

TEST(Process, EnvironmentIsSetAndRemoved) {
  // Set in this process, so the child would inherit it if the runner did not take it out; the
  // script prints `gone` for a variable that is unset or empty.
  setenv("ZAREVE_TEST_REMOVED", "present", 1);
  auto spec = shell("printf '%s/%s' \"$ZAREVE_TEST_SET\" \"${ZAREVE_TEST_REMOVED:-gone}\"");
  spec.environment["ZAREVE_TEST_SET"] = "value with spaces";
  spec.removedEnvironment = {"ZAREVE_TEST_REMOVED"};
  EXPECT_EQ(runProcess(spec).standardOutput, "value with spaces/gone");
  unsetenv("ZAREVE_TEST_REMOVED");  // the suite's other tests share this process
}

TEST(Process, FeedsStandardInputAndSplitsLines) {
  auto spec = shell("cat; printf 'tail-without-newline'");
  // More than a pipe usually holds. `cat` echoes while it reads, so input has to be written while
  // output is drained; writing everything first would leave both sides waiting for each other.
  std::string big(200000, 'x');
  spec.standardInput = "alpha\r\nbeta\n" + big + "\n";
  std::vector<std::string> lines;
  spec.onStandardOutputLine = [&](const std::string& line) { lines.push_back(line); };
  auto result = runProcess(spec);
  ASSERT_TRUE(result.exit.succeeded());
  // The CR before a line feed is dropped, and text after the last line feed still counts as a line
  // once the output ends.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "alpha");
  EXPECT_EQ(lines[1], "beta");
  EXPECT_EQ(lines[2].size(), big.size());
  EXPECT_EQ(lines[3], "tail-without-newline");
}

TEST(Process, ALinePastTheLimitIsHandedOverCutAndTheNextLineIsWhole) {
  auto spec = shell("cat");
  spec.lineLimitBytes = 1000;
  // Of the 5000 bytes the first 1000 are handed over and the rest is dropped up to the line feed,
  // not passed on as further lines. Exactly 1000 bytes stay whole, and the cut also applies to the
  // last line, which has no end.
  spec.standardInput = std::string(5000, 'x') + "\r\nnext\n" + std::string(1000, 'y') + "\n" + std::string(3000, 'z');
  std::vector<std::string> lines;
  spec.onStandardOutputLine = [&](const std::string& line) { lines.push_back(line); };
  ASSERT_TRUE(runProcess(spec).exit.succeeded());
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(1000, 'x'), "next", std::string(1000, 'y'),
                                             std::string(1000, 'z')}));
}

TEST(Process, CapturedOutputPastItsLimitFailsClearlyAndStopsTheChild) {
  // A child that writes without end ("yes") would otherwise grow this process's memory until it ran out.
  for (const char* script : {"head -c 3000000 /dev/zero", "yes"}) {
    SCOPED_TRACE(script);
    auto spec = shell(script);
    // 1 << 20 is the 1048576 that the message has to name. `yes` would not end by itself, so the
    // call returns only if the child is stopped.
    spec.standardOutputLimitBytes = 1 << 20;
    try {
      runProcess(spec);
      ADD_FAILURE() << "the output past the limit was kept";
    } catch (const ProcessError& error) {
      EXPECT_STREQ(error.what(), "The program \"sh\" wrote more than 1048576 bytes to its standard output, more "
                                 "than is kept of it; it was stopped.");
    }
  }
  // Under the limit, and with a callback only, everything arrives.
  auto spec = shell("head -c 3000000 /dev/zero");
  // The limit equals the output, and reaching it exactly is allowed.
  spec.standardOutputLimitBytes = 3000000;
  EXPECT_EQ(runProcess(spec).standardOutput.size(), 3000000u);
  spec.standardOutputLimitBytes = 1000;
  // In discard mode nothing is kept, so the limit of 1000 does not stop the child, and the data
  // callback still sees every byte.
  spec.standardOutput.mode = OutputMode::discard;
  std::size_t seen = 0;
  spec.onStandardOutputData = [&](std::string_view chunk) { seen += chunk.size(); };
  EXPECT_TRUE(runProcess(spec).standardOutput.empty());
  EXPECT_EQ(seen, 3000000u);
}

TEST(Process, ChildThatIgnoresItsInputDoesNotKillUs) {
  auto spec = shell("exit 0");
  // One mebibyte does not fit into a usual pipe, so writing meets a closed read end. That must not
  // raise SIGPIPE here or turn the child's success into a failure.
  spec.standardInput = std::string(1 << 20, 'y');
  EXPECT_TRUE(runProcess(spec).exit.succeeded());
}

TEST(Process, InteractiveInputIsWrittenPieceByPieceAndTheEndOfOutputIsTold) {
  auto spec = shell("while read -r line; do echo \"got $line\"; done; echo done");
  spec.interactiveInput = true;
  // Guards `lines` and `ended`, which the callbacks change while the test thread waits on them.
  // These locals are declared before the child, so they are destroyed after it and the callbacks
  // do not outlive what they refer to.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  bool ended = false;
  spec.onStandardOutputLine = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    changed.notify_all();
  };
  spec.onStandardOutputEnd = [&] {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(ended) << "told twice";
    ended = true;
    changed.notify_all();
  };
  ChildProcess child(spec);
  ASSERT_TRUE(child.writeInput("one\n"));
  {
    std::unique_lock lock(mutex);
    // The reply has to arrive while the input is still open, which shows that the first piece was
    // really sent and not held back until the close.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return lines.size() == 1; }));
    EXPECT_EQ(lines[0], "got one");
  }
  ASSERT_TRUE(child.writeInput(std::string(300000, 'x') + "\ntwo\n"));
  // The end of input ends the shell's read loop; without it the child would go on reading and
  // `wait` would not return.
  child.closeInput();
  EXPECT_TRUE(child.wait().succeeded());
  std::unique_lock lock(mutex);
  // Waits for the end callback separately from the exit. The predicate also covers the case that
  // it was told before this line.
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ended; }));
  // Two replies come from the second write, since the 300000 bytes and `two` are separate lines;
  // `done` follows the loop.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "done");
  std::string error;
  EXPECT_FALSE(child.writeInput("late\n", &error));
  EXPECT_EQ(error, "the input is closed");
}

TEST(Process, WritingToAChildThatHasGoneFailsWithoutASignal) {
  auto spec = shell("exit 0");
  spec.interactiveInput = true;
  ChildProcess child(spec);
  // Waiting first makes sure the reader is gone; otherwise part of the text could still enter the
  // pipe and the outcome would depend on timing.
  child.wait();
  std::string error;
  EXPECT_FALSE(child.writeInput(std::string(1 << 20, 'y'), &error));
  EXPECT_EQ(error, std::strerror(EPIPE));
  // Blocking SIGPIPE during the write is not enough: the signal would stay pending and strike as
  // soon as it is unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "a SIGPIPE was left pending";
}

TEST(Process, StandardErrorTailIsBounded) {
  auto spec = shell("i=0; while [ $i -lt 2000 ]; do echo line$i >&2; i=$((i+1)); done");
  // The script writes far more than 100 bytes, so the size is exactly the limit, and the last line
  // has to be in it: old text makes room for new.
  spec.standardErrorTailBytes = 100;
  auto result = runProcess(spec);
  EXPECT_EQ(result.standardErrorTail.size(), 100u);
  EXPECT_NE(result.standardErrorTail.find("line1999\n"), std::string::npos);
}

TEST(Process, MissingProgramIsAnError) {
  ProcessSpec spec;
  spec.executable = "zareve-no-such-program";
  // A program that cannot be started has no exit status to report, so this is thrown instead of
  // returned.
  EXPECT_THROW(runProcess(spec), ProcessError);
}

TEST(Process, StopTokenTerminatesThenKills) {
  std::stop_source stop;
  // A child that ignores SIGTERM must still end: the ladder ends with SIGKILL.
  auto spec = shell("trap '' TERM; while :; do sleep 0.05; done");
  // The thread is joined at the end of the scope, before `stop`, which it refers to, is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = runProcess(spec, stop.get_token());
  EXPECT_TRUE(result.cancelled);
  EXPECT_TRUE(result.exit.signaled);
  EXPECT_EQ(result.exit.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Process, CooperativeChildEndsOnTerm) {
  ChildProcess child(shell("sleep 30"));
  EXPECT_TRUE(child.isRunning());
  auto exit = child.terminate();
  EXPECT_TRUE(exit.signaled);
  // SIGTERM and not SIGKILL: a child that gives way at the first step is spared the second.
  EXPECT_EQ(exit.signal, SIGTERM);
  EXPECT_FALSE(child.sendSignal(SIGKILL));  // reaped: nothing is signalled any more
}

TEST(Process, GrandchildHoldingTheOutputPipesDoesNotHoldTheWait) {
  // The background sleep inherits both output pipes and outlives its parent.
  std::vector<std::string> lines;
  // `$!` is the process id of the background sleep. Printed on standard output, it lets the test
  // find that process and serves as the output to be kept.
  auto spec = shell("sleep 60 & echo $!; echo 'parent done' >&2; exit 4");
  spec.onStandardOutputLine = [&](const std::string& line) { lines.push_back(line); };
  auto started = std::chrono::steady_clock::now();
  auto result = runProcess(spec);
  auto waited = std::chrono::steady_clock::now() - started;
  // The id is followed by a line feed, where `std::stol` stops. The kill comes before the checks,
  // so a failed one does not leave the sleep running.
  pid_t grandchild = static_cast<pid_t>(std::stol(result.standardOutput));
  ::kill(grandchild, SIGKILL);

  EXPECT_EQ(result.exit.exitCode, 4);
  // After the exit the runner waits for the end of the pipes for no longer than this grace; the
  // five seconds more allow for a slow machine.
  EXPECT_LT(waited, ChildProcess::outputGraceAfterExit + 5s) << "the wait followed the grandchild";
  // What the child wrote before it ended is kept.
  EXPECT_EQ(result.standardOutput, std::to_string(grandchild) + "\n");
  EXPECT_EQ(result.standardErrorTail, "parent done\n");
  EXPECT_EQ(lines, std::vector<std::string>{std::to_string(grandchild)});
}

TEST(Process, OutputToFileAndWorkingDirectory) {
  auto folder = std::filesystem::temp_directory_path() / ("zareve-process-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  auto spec = shell("pwd; echo err >&2");
  spec.workingDirectory = folder;
  // Both streams name the same file, and both texts are looked for below, so opening it for one
  // must not wipe what the other wrote.
  spec.standardOutput = {OutputMode::file, folder / "out.log"};
  spec.standardError = {OutputMode::file, folder / "out.log"};
  ASSERT_TRUE(runProcess(spec).exit.succeeded());
  std::ifstream in(folder / "out.log");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The temporary folder may itself be reached through a link, so the resolved path is what is
  // looked for in the shell's answer.
  EXPECT_NE(content.find(std::filesystem::canonical(folder).string()), std::string::npos);
  EXPECT_NE(content.find("err"), std::string::npos);
  std::filesystem::remove_all(folder);
}

// A device of the system's named for a child's output is written as that
// device (/dev/full: the child sees its write fail), and a link at a device's
// name is not followed (/dev/stdout leads to this process's own output).
TEST(Process, OutputToADeviceIsWrittenThereAndALinkAtADevicesNameIsRefused) {
  // Writes to /dev/full fail for lack of space, so the first `echo` returns an error and the
  // second reports it on standard error. The script then ends with success, and `failed` proves
  // that the real device was opened.
  auto full = shell("echo lost || echo failed >&2");
  full.standardOutput = {OutputMode::file, "/dev/full"};
  const auto written = runProcess(full);
  EXPECT_TRUE(written.exit.succeeded());
  EXPECT_NE(written.standardErrorTail.find("failed\n"), std::string::npos) << written.standardErrorTail;

  auto linked = shell("echo through");
  linked.standardOutput = {OutputMode::file, "/dev/stdout"};
  // Makes sure the name is a link on this system, so that the refusal below is about a link and
  // not about a plain device.
  ASSERT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
  try {
    runProcess(linked);
    ADD_FAILURE() << "the child's output went through the link at /dev/stdout";
  } catch (const ProcessError& refusal) {
    EXPECT_NE(std::string(refusal.what()).find("/dev/stdout could not be opened"), std::string::npos)
        << refusal.what();
  }
}

}  // namespace
}  // namespace dedava
