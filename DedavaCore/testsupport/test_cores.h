// The cores a test may keep busy. ctest runs tests side by side and gives
// each the processors its program declares (zareve_add_test's CORES, ctest's
// PROCESSORS), passed on as ZAREVE_TEST_CORES; work that would spread over
// every core of the machine (the diarizer's, by default) is given this many
// threads in tests, so tests running beside it keep theirs. Run by hand,
// every core the process may use.
#pragma once

#include "runtime/system_conditions.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

namespace dedava::testing {

inline int testCores() {
  if (const char* text = std::getenv("ZAREVE_TEST_CORES"); text != nullptr) {
    if (const int cores = std::atoi(text); cores > 0) return cores;
  }
  return activeProcessorCount();
}

// What `work` gives with this thread, and so every thread it starts, on
// one processor.
template <typename Work>
auto onOneProcessor(Work work) {
  cpu_set_t all;
  CPU_ZERO(&all);
  EXPECT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &one);
    break;
  }
  EXPECT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  auto result = work();
  EXPECT_EQ(::sched_setaffinity(0, sizeof(all), &all), 0);
  return result;
}

}  // namespace dedava::testing
