// Helpers of the navigation, export and retry tests: exports that run on
// the virtual clock, and serving the model until its checks and leaves end.
#pragma once

#include "run_test_support.h"

#include <chrono>
#include <memory>
#include <vector>

namespace dedava::dezuza::testing {

// An export that runs until the virtual clock has moved an hour on, or its
// gate is cancelled, and does not stop early when its own task is cancelled.
struct HourLongExports {
  std::shared_ptr<int> ended = std::make_shared<int>(0);
  std::vector<Job<void>> gates;

  std::function<Task<void>()> make(SessionFixture& s) {
    using namespace std::chrono_literals;
    Job<void> gate = spawn(s.main, []() -> Task<void> { co_await sleepFor(1h); }());
    gates.push_back(gate);
    return [gate, ended = ended]() -> Task<void> {
      co_await gate.waitToEnd();
      ++*ended;
    };
  }
  void endAll(SessionFixture& s) {
    for (const Job<void>& gate : gates) gate.cancel();
    s.main.runUntilIdle();
  }
};

// Serves the model until no open check runs and, unless the test holds a
// leave open itself, no leave runs.
inline void settle(RunFixture& r, bool untilLeft = true) {
  const auto& model = r.s.model;
  r.s.main.runUntilIdle();
  r.drive([&] {
    return (!model->openCheckTask || model->openCheckTask->isDone()) && !(untilLeft && model->isLeavingSession.get());
  });
  r.s.main.runUntilIdle();
}

}  // namespace dedava::dezuza::testing
