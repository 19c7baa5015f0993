// The cores a test may keep busy (test_cores.h), without gtest, so the
// material that benchmarks share with tests can be made on them too. Run by
// hand, every core the process may use.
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
