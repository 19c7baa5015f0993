#include "runtime/process_exit_steps.h"

#include <array>
#include <atomic>
#include <cstdlib>

namespace dedava {

namespace {

// Static storage, zero before any constructor runs: a step installed from
// another static's constructor is kept, and nothing here is destroyed
// before the exit hooks run.
std::array<std::atomic<ProcessExitSteps::Action>, processExitStepCount> installedSteps{};

void runAtExit() { ProcessExitSteps::run(); }

}  // namespace

void ProcessExitSteps::install(ProcessExitStep step, Action action) {
  installedSteps[static_cast<std::size_t>(step)].store(action, std::memory_order_release);
  // Once, and every caller waits until both hooks are in.
  static const bool hooked = [] {
    std::atexit(runAtExit);
    std::at_quick_exit(runAtExit);
    return true;
  }();
  (void)hooked;
}

void ProcessExitSteps::run() noexcept {
  for (auto& installed : installedSteps) {
    // Taken out before it runs: an end begun on another thread meanwhile
    // does not take the step twice.
    const Action action = installed.exchange(nullptr, std::memory_order_acq_rel);
    if (action == nullptr) continue;
    try {
      action();
    } catch (...) {
    }
  }
}

}  // namespace dedava
