// A widget test program that has run half the time ctest gives it
// (ZAREVE_TEST_TIMEOUT_SECONDS, set for every registered test) writes the
// stack of each of its threads to its standard error, once, through gdb, and
// then those of each program it started (the program a screen test drives,
// its helpers; not the private X server or bus): a test that then runs into
// its timeout leaves in its log where every thread was waiting. Started by
// the test applications (ui_application.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza::testing {

// Starts the watch once per process; without the variable nothing is watched.
void watchForHalfTheTimeout();

// The seconds after which the stacks are written: half the variable's value;
// none when it is absent or not a positive whole number.
std::optional<std::chrono::seconds> halfTheTimeout(const char* variable);

// The stacks of every thread of the process `pid`, as gdb prints them; or the
// sentence why they could not be had.
std::string threadStacks(int pid);

// The processes whose parent is `pid`, with their names, but for the private
// X server and session bus the tests start.
std::vector<std::pair<int, std::string>> childProcesses(int pid);

// The stacks of `pid`, then under a heading each, those of its children.
std::string threadStacksWithChildren(int pid);

}  // namespace dedava::dezuza::testing
