// What this process does as it ends, normally (std::exit, a return from
// main) or at once (std::quick_exit): a few fixed steps, always taken in the
// order of ProcessExitStep, whatever order their owners first needed them in.
// The children go first, so that none of them still writes into a folder
// while it is removed; the export staging folders next, which a render child
// writes into; the process's scratch folders last.
//
// Each owner installs its step the first time it has something to undo; the
// first installation hooks the steps into both ends of the process, once.
// Running them takes no lock and allocates nothing of its own (each step
// does what it must), and each installed step runs at most once.
#pragma once

#include <cstddef>

namespace dedava {

enum class ProcessExitStep {
  endChildren,                     // the registered child processes are killed and waited for
  removeUnfinishedExportStagings,  // staging folders of exports neither published nor discarded
  releaseScratchFolders,           // the scratch folders this process owns
};
inline constexpr std::size_t processExitStepCount = 3;

struct ProcessExitSteps {
  using Action = void (*)();

  // Sets what the step does (a later call for the same step replaces it) and,
  // on the first call, registers the steps with std::atexit and
  // std::at_quick_exit. Any thread.
  static void install(ProcessExitStep step, Action action);

  // Takes the installed steps in their order, each at most once over the
  // life of the process; a step that throws does not keep the later ones
  // from running. The exit hooks call this.
  static void run() noexcept;
};

}  // namespace dedava
