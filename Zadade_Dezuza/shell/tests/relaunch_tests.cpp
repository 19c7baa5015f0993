/*
 * Covers the hand-over from a quitting program to its next run: a shell waits until the old
 * process is gone and then starts the executable again. One test compares the command line as
 * text; the others run a probe program that relaunches itself, once quitting and once staying
 * alive. The new run is not a child the test can wait for, so it is followed through a marker file
 * that gains one line per start, and the waiting shell is found through /proc.
 */
#include "shell/dezuza_relaunch.h"

#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// An environment variable may name the probe; if unset or empty, it is looked for beside the
// running test program.
fs::path probe() {
  const char* named = std::getenv("SHELL_RELAUNCH_PROBE");
  if (named != nullptr && *named != '\0') return named;
  return DezuzaRelaunch::currentExecutable().parent_path() / "shell_relaunch_probe";
}

int runCount(const fs::path& marker) {
  const std::string text = dedava::testing::fileContents(marker);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The relaunch shell waiting for `pid`, found by its command line.
std::optional<pid_t> relaunchShellWaitingFor(pid_t pid) {
  // The closing space keeps a pid from matching a longer one: "kill -0 42 " is not found in "kill
  // -0 421 ".
  const std::string wanted = "kill -0 " + std::to_string(pid) + " ";
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string commandLine = dedava::testing::fileContents(entry.path() / "cmdline");
    // The arguments in cmdline are separated by NUL bytes, so the length is given explicitly: 7 +
    // 1 + 2 + 1 = 11. Without it the string would end after "/bin/sh".
    if (commandLine.rfind(std::string("/bin/sh\0-c\0", 11), 0) == 0 && commandLine.find(wanted) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return std::nullopt;
}

TEST(DezuzaRelaunch, TheCommandLineHandsThePathToTheScriptAsAParameter) {
  const fs::path executable = "/opt/My \"Apps\"/$(rm -rf ~)/zareve-veduri";
  // The path is a separate argument that the script reads as $0, so its quotes and $(...) are not
  // parsed as shell code. 300 rounds of 0.2 s limit the wait to about a minute.
  EXPECT_EQ(DezuzaRelaunch::commandLine(4242, executable),
            (std::vector<std::string>{
                "/bin/sh", "-c", "for i in $(seq 1 300); do kill -0 4242 2>/dev/null || exec \"$0\"; sleep 0.2; done",
                executable.string()}));
}

TEST(DezuzaRelaunch, AProgramThatRelaunchesAndQuitsRunsAgain) {
  dedava::testing::ScratchFolder folder("relaunch");
  // A folder name a shell would misread if the path were part of the script.
  const fs::path strange = folder.path() / "a b $(touch spliced) \"q\" `x`";
  fs::create_directories(strange);
  fs::copy_file(probe(), strange / "probe");
  fs::permissions(strange / "probe", fs::perms::owner_all);
  const fs::path marker = folder.path() / "runs";

  ProcessSpec spec;
  spec.executable = (strange / "probe").string();
  spec.environment = {{"RELAUNCH_PROBE_MARKER", marker.string()}, {"RELAUNCH_PROBE_MODE", "exit"}};
  spec.workingDirectory = folder.path();
  spec.standardOutput.mode = OutputMode::discard;
  const auto result = runProcess(spec);
  ASSERT_TRUE(result.exit.succeeded()) << result.standardErrorTail;

  // The first run has exited by now, but the second starts only after the shell's next check, so
  // the count is polled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (runCount(marker) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(runCount(marker), 2) << dedava::testing::fileContents(marker);
  // Had a shell expanded the folder name, touch would have left this file in the working directory
  // set above.
  EXPECT_FALSE(fs::exists(folder.path() / "spliced"));
}

TEST(DezuzaRelaunch, AProgramWhoseQuitIsCancelledIsNotStartedAgain) {
  dedava::testing::ScratchFolder folder("relaunch");
  const fs::path marker = folder.path() / "runs";
  ProcessSpec spec;
  spec.executable = probe().string();
  spec.environment = {{"RELAUNCH_PROBE_MARKER", marker.string()}, {"RELAUNCH_PROBE_MODE", "stay"}};
  spec.standardOutput.mode = OutputMode::discard;
  ChildProcess child(spec);

  std::optional<pid_t> shell;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!shell && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shell = relaunchShellWaitingFor(child.pid());
  }
  ASSERT_TRUE(shell) << "the relaunch shell never started";
  // The shell checks every 0.2 s; give it a dozen checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(child.isRunning());
  EXPECT_EQ(runCount(marker), 1);
  // The shell has a session of its own, not the program's.
  EXPECT_NE(::getsid(*shell), ::getsid(child.pid()));

  ::kill(*shell, SIGKILL);
  // The waiting shell has to be gone before the probe ends; otherwise it would see the pid vanish
  // and start the probe again.
  child.terminate();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(runCount(marker), 1);
}

}  // namespace
}  // namespace dedava::dezuza
