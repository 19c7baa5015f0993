// The cores a test may keep busy. ctest runs tests side by side and gives
// each the processors its program declares (zareve_add_test's CORES, ctest's
// PROCESSORS), passed on as ZAREVE_TEST_CORES; work that would spread over
// every core of the machine (the diarizer's, by default) is given this many
// threads in tests, so tests running beside it keep theirs. Run by hand,
// every core the process may use.
#pragma once

#include "runtime/parallel_loop.h"
#include "testsupport/test_core_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>

namespace dedava::testing {

// Calls job(i, threads) for every i in [0, count), as many at once as the
// test has cores, each given `threads`, its share of them: independent runs
// of work that keeps one core busy for most of its time (putting a
// conversation together, the diarizer's serial parts, a scorer) fill the
// cores the test declares. Jobs are handed out in index order, so the
// longest go first; the first exception is rethrown once all have ended.
template <typename Job>
void onTheTestCores(std::size_t count, Job&& job) {
  const int cores = testCores();
  const int atOnce = static_cast<int>(std::clamp<std::size_t>(count, 1, static_cast<std::size_t>(cores)));
  const int threads = std::max(1, cores / atOnce);
  ParallelLoop::forEachIndex(count, atOnce, [&](std::size_t i) { job(i, threads); });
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
