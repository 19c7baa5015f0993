// The process's exit steps on both ends of a real process: taken in their
// fixed order whatever order they were installed in, each once, and all of
// them past one that fails.
#include "runtime/process_exit_steps.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {
namespace {

// Where the child's steps say that they ran, one letter each.
int stepsSaid = -1;

void say(char letter) {
  if (::write(stepsSaid, &letter, 1) != 1) ::_exit(5);
}
void endChildren() { say('c'); }
void removeStagings() {
  say('s');
  throw std::runtime_error("A staging folder could not be removed.");
}
void releaseScratch() { say('f'); }

TEST(ProcessExitSteps, TakesTheStepsInTheirOrderOnceOnEitherEndWhateverOrderTheyWereInstalledIn) {
  enum class End { normal, atOnce, normalAfterAnEarlyRun };
  struct Case {
    std::string name;
    End end;
  };
  const std::vector<Case> ends{
      {"std::exit", End::normal},
      {"std::quick_exit", End::atOnce},
      {"the steps taken once already, then std::exit", End::normalAfterAnEarlyRun},
  };
  struct Installed {
    char letter;
    ProcessExitStep step;
    ProcessExitSteps::Action action;
  };
  // Every order a program may first need them in, the program's own among
  // them: scratch at start-up, the reaper at the first child, staging at the
  // first export ("fcs"). Steps that each hooked themselves into the exit at
  // their first install would run that one backwards.
  std::vector<Installed> order{{'c', ProcessExitStep::endChildren, endChildren},
                               {'f', ProcessExitStep::releaseScratchFolders, releaseScratch},
                               {'s', ProcessExitStep::removeUnfinishedExportStagings, removeStagings}};
  int orders = 0;
  do {
    std::string installedAs;
    for (const Installed& installed : order) installedAs += installed.letter;
    ++orders;
    for (const auto& [name, end] : ends) {
      SCOPED_TRACE(name + ", installed as " + installedAs);
      int said[2];
      ASSERT_EQ(::pipe(said), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(said[0]);
        stepsSaid = said[1];
        for (const Installed& installed : order) ProcessExitSteps::install(installed.step, installed.action);
        if (end == End::normalAfterAnEarlyRun) ProcessExitSteps::run();
        if (end == End::atOnce) std::quick_exit(3);
        std::exit(3);
      }
      ::close(said[1]);
      std::string steps;
      char letter = 0;
      while (::read(said[0], &letter, 1) == 1) steps += letter;
      ::close(said[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
      EXPECT_EQ(steps, "csf") << "children (c), then export stagings (s), then scratch folders (f)";
    }
  } while (std::next_permutation(order.begin(), order.end(),
                                 [](const Installed& a, const Installed& b) { return a.letter < b.letter; }));
  EXPECT_EQ(orders, 6);
}

}  // namespace
}  // namespace dedava
