/*
 * Words the analyser's failures and keeps the process-wide list of workers whose callers stopped
 * waiting. A worker enters through leaveBehind and leaves when a later leaveBehind or
 * joinWorkersLeftBehind finds it ended and joins it, or when the exit hook detaches it. One mutex
 * guards the list, and joins happen after it is released so that other callers are not held up.
 */
#include "reframing/analyzer_time_limit.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "reframing/detector_worker_threads.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace dedava::ReframeAnalyzer {

std::string timeInWords(double seconds) {
  // 59 gives "59 seconds" and 150 gives 2.5, rounded to "3 minutes".
  if (seconds >= 60) return std::to_string(std::llround(seconds / 60)) + " minutes";
  return std::to_string(std::llround(seconds)) + " seconds";
}

AnalyzeError AnalyzeError::allFramesFailed(const std::string& lastFailure) {
  return AnalyzeError(Kind::allFramesFailed, "No frame of the clip could be analysed: " + lastFailure, 0);
}

AnalyzeError AnalyzeError::stalled(double limitSeconds) {
  return AnalyzeError(Kind::stalled,
                      "This computer did not finish looking at a frame of the clip in " + timeInWords(limitSeconds) +
                          ", so it could not be framed. Try again; if it happens again, restart this computer.",
                      limitSeconds);
}

AnalyzeError AnalyzeError::noVideoTrack() {
  return AnalyzeError(Kind::noVideoTrack, "The clip has no picture to frame.", 0);
}

namespace {

struct LeftBehind {
  // Must be joined, detached or moved out before the entry is destroyed, since destroying a
  // joinable std::thread terminates the process.
  std::thread worker;
  std::function<bool()> ended;
  std::string name;
};

struct LeftBehindWorkers {
  std::mutex mutex;
  std::vector<LeftBehind> workers;
  bool exitHookRegistered = false;
};

LeftBehindWorkers& leftBehindWorkers() {
  // Allocated and never deleted, so the mutex and the list still exist whenever the hook runs
  // during exit.
  static auto* workers = new LeftBehindWorkers();  // used by the exit hook
  return *workers;
}

// Static objects of the libraries the workers run in go after this: a
// worker still running then is left to them.
void joinAtExit() {
  if (joinWorkersLeftBehind(leftBehindExitGrace) == 0) return;
  auto& state = leftBehindWorkers();
  std::lock_guard lock(state.mutex);
  const std::size_t running = state.workers.size();
  // Clearing the list with joinable threads in it would terminate the process, so each is detached
  // first.
  for (auto& left : state.workers) left.worker.detach();
  state.workers.clear();
  CoreLog::error("ReframeAnalyzer: " + std::to_string(running) +
                 " frame detector(s) asked to stop did not end in time and were left running");
}

// Moves the workers that have ended out of the list (under its lock).
std::vector<std::thread> takeEnded(std::vector<LeftBehind>& workers) {
  std::vector<std::thread> ended;
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->ended()) {
      // The move leaves an empty thread behind, which erase may destroy; erase then returns the
      // next entry, so the iterator is not advanced here.
      ended.push_back(std::move(it->worker));
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

}  // namespace

void detail::nameDetectorThread() {
  // On Linux a new thread inherits its creator's name, so the pool must start before this thread
  // is renamed.
  startPoolWorkers();
  ::pthread_setname_np(::pthread_self(), detectorThreadName);
}

void detail::leaveBehind(std::thread worker, std::function<bool()> ended, std::string name) {
  auto& state = leftBehindWorkers();
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(state.mutex);
    finished = takeEnded(state.workers);
    state.workers.push_back({std::move(worker), std::move(ended), std::move(name)});
    if (!state.exitHookRegistered) {
      state.exitHookRegistered = true;
      // Exit handlers and static destructors run in reverse order of registration, so statics
      // built before this first call outlive the hook. The flag, set under the lock, keeps it to
      // one registration.
      std::atexit(joinAtExit);
    }
  }
  for (auto& thread : finished) thread.join();
}

std::size_t workersLeftBehind() {
  auto& state = leftBehindWorkers();
  std::lock_guard lock(state.mutex);
  return state.workers.size();
}

std::size_t joinWorkersLeftBehind(std::chrono::steady_clock::duration grace) {
  auto& state = leftBehindWorkers();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    std::vector<std::thread> finished;
    bool empty = false;
    {
      std::lock_guard lock(state.mutex);
      finished = takeEnded(state.workers);
      empty = state.workers.empty();
    }
    // These workers have already reported their end, so the join waits only for the thread to wind
    // down.
    for (auto& thread : finished) thread.join();
    if (empty) return 0;
    // Tested after a pass over the list, so even a grace of zero joins the workers that have
    // ended.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(state.mutex);
  const std::string waited = formatFixed(std::chrono::duration<double>(grace).count(), 1);
  for (const auto& left : state.workers) {
    CoreLog::info("ReframeAnalyzer: " + left.name + " was asked to stop and did not end within the " + waited +
                  " s waited for it; it is left to end on its own.");
  }
  return state.workers.size();
}

std::size_t runningWorkersLeftBehind() {
  auto& state = leftBehindWorkers();
  std::lock_guard lock(state.mutex);
  // Asks each worker afresh, so ended ones still waiting for their join are not counted, unlike in
  // workersLeftBehind.
  return static_cast<std::size_t>(
      std::count_if(state.workers.begin(), state.workers.end(), [](const LeftBehind& left) { return !left.ended(); }));
}

bool isWorkerLeftBehindRunning() { return runningWorkersLeftBehind() > 0; }

}  // namespace dedava::ReframeAnalyzer
