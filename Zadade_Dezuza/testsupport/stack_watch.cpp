/*
 * Writes out where the threads of a test program and its children stand once half the test's time
 * is gone. watchForHalfTheTimeout() takes the limit from the environment and leaves a background
 * thread sleeping through half of it. If the program still runs then, that thread finds the
 * children through /proc, runs gdb on this process and then on each child found, and prints the
 * collected text as one block. A program that ends sooner stops the sleep, and nothing is printed.
 */
#include "testsupport/stack_watch.h"

#include "foundation/cancellation.h"
#include "foundation/process.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

namespace dedava::dezuza::testing {

std::optional<std::chrono::seconds> halfTheTimeout(const char* variable) {
  if (!variable || !*variable) return std::nullopt;
  char* end = nullptr;
  const long seconds = std::strtol(variable, &end, 10);
  // strtol stops at the first character it cannot use, so "120s" leaves end at the s and is
  // refused.
  if (*end != '\0' || seconds <= 0) return std::nullopt;
  // Whole seconds, rounded down: 121 gives 60, and 1 gives 0.
  return std::chrono::seconds(seconds / 2);
}

std::string threadStacks(int pid) {
  ProcessSpec spec;
  spec.executable = "gdb";
  // -nx keeps start-up files from changing the output; -batch makes gdb leave, and so let go of
  // the process, after the one command.
  spec.arguments = {"-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"};
  spec.standardOutput.mode = OutputMode::capture;
  spec.standardError.mode = OutputMode::capture;
  try {
    const auto result = runProcess(spec);
    // gdb reports a failed attach on its error stream, so both streams are kept.
    return result.standardOutput + result.standardErrorTail;
  } catch (const std::exception& error) {
    return std::string("The stacks could not be written: gdb did not start (") + error.what() +
           "); install it with apt-get install gdb.";
  }
}

std::vector<std::pair<int, std::string>> childProcesses(int pid) {
  static const std::set<std::string> services{"Xvfb", "dbus-daemon", "dbus-run-session"};
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  // The increment with an error code ends the loop when /proc cannot be read further, where ++
  // would throw.
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    std::ifstream file(entry->path() / "stat");
    // A process may end between the listing and this read; the text is then empty, has no
    // parentheses and is skipped.
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto open = stat.find('(');
    // Searching from the back finds the end of the name: "42 (a) b) S 7" gives the name "a) b",
    // state S and parent 7.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    if (!(rest >> state >> parent) || parent != pid) continue;
    const std::string command = stat.substr(open + 1, close - open - 1);
    if (!services.count(command)) found.emplace_back(std::stoi(name), command);
  }
  return found;
}

std::string threadStacksWithChildren(int pid) {
  // Listed before gdb first runs: when pid is this process, gdb is a child of it too and could
  // otherwise appear in the list.
  const auto children = childProcesses(pid);
  std::string stacks = threadStacks(pid);
  for (const auto& [child, command] : children) {
    stacks += "\n=== The stack of every thread of process " + std::to_string(child) + " (" + command + "):\n";
    stacks += threadStacks(child);
  }
  return stacks;
}

void watchForHalfTheTimeout() {
  const auto half = halfTheTimeout(std::getenv("ZAREVE_TEST_TIMEOUT_SECONDS"));
  if (!half) return;
  // Ended (and joined) as the program exits; its sleep answers the stop at once.
  static std::jthread watch([half = *half](std::stop_token stop) {
    if (!cancellableSleep(half, stop)) return;
    // gdb, a child of this process, may attach to it whatever the ptrace scope.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string stacks = threadStacksWithChildren(static_cast<int>(::getpid()));
    std::fprintf(stderr,
                 "\n=== Half of the test's timeout has passed; the stack of every thread:\n%s\n=== End of the stacks\n",
                 stacks.c_str());
    std::fflush(stderr);
  });
}

}  // namespace dedava::dezuza::testing
