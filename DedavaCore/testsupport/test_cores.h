// The cores a test may keep busy. ctest runs tests side by side and gives
// each the processors its program declares (zareve_add_test's CORES, ctest's
// PROCESSORS), passed on as ZAREVE_TEST_CORES; work that would spread over
// every core of the machine (the diarizer's, by default) is given this many
// threads in tests, so tests running beside it keep theirs. Run by hand,
// every core the process may use.
#pragma once

#include "runtime/system_conditions.h"

#include <cstdlib>

namespace dedava::testing {

inline int testCores() {
  if (const char* text = std::getenv("ZAREVE_TEST_CORES"); text != nullptr) {
    if (const int cores = std::atoi(text); cores > 0) return cores;
  }
  return activeProcessorCount();
}

}  // namespace dedava::testing
