// How the program ends, bounded in time, in the window program and in the
// session-run tool alike. Past the quit's save the program's work stops and
// its helper processes are stopped once, within the quit's helper-stop
// deadline (DezuzaQuitController); then its loop is served once more for the
// tasks it cancelled to end (a teardown's drain among them), within one
// limit. A task still running then is said in the log, and its memory stays
// until the process ends.
//
// Main thread only.
#pragma once

#include "async/executor.h"
#include "async/task.h"
#include "session/model.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace dedava::dezuza {

class DezuzaProgramEnd {
 public:
  DezuzaProgramEnd() = delete;

  // How long the ending program serves its loop for the tasks it cancelled.
  static constexpr std::chrono::seconds liveJobsLimit{2};

  // Stops every task alive on `main` and serves the loop until none is left
  // or liveJobsLimit has passed (MainExecutor::endLiveJobs); tasks left are
  // said in the log. Returns how many were left.
  static std::size_t endLiveJobs(MainExecutor& main);

  // The end of a program without a window once its run is over: the quit
  // without a save (the run saved what it made), whose point of no return
  // tears the run down; `helperStopper` stops the helper processes (none:
  // there are none). Then endLiveJobs. A helper stop or a drain that never
  // ends holds it for their bounds only. Returns how many tasks were left.
  static std::size_t endAfterRun(MainExecutor& main, const std::shared_ptr<DezuzaModel>& model,
                                 std::function<Task<void>()> helperStopper);
};

}  // namespace dedava::dezuza
