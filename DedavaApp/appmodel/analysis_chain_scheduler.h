// The small pool of chained jobs of one analysis run: speaker identification
// and audio-source selection of recordings run here, first in first out, at
// most `limit()` at a time (asked anew before each start, never below one).
// A stopped pool drops its pending jobs, cancels the running ones and gives
// them a bounded time to unwind. Main thread only.
#pragma once

#include "async/job.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace dedava {

class AnalysisChainScheduler : public std::enable_shared_from_this<AnalysisChainScheduler> {
 public:
  using PendingJob = std::function<Task<void>()>;
  static constexpr std::chrono::seconds unwindTime{30};
  static constexpr std::chrono::milliseconds drainPollInterval{50};

  struct DrainOutcome {
    enum class Kind { drained, unwindTimedOut };
    Kind kind = Kind::drained;
    bool wasStopped = false;  // drained
    int stillRunning = 0;     // unwindTimedOut
    static DrainOutcome drained(bool wasStopped) { return {Kind::drained, wasStopped, 0}; }
    static DrainOutcome unwindTimedOut(int jobs) { return {Kind::unwindTimedOut, false, jobs}; }
    bool operator==(const DrainOutcome&) const = default;
  };

  AnalysisChainScheduler(MainExecutor& main, std::function<int()> limit, std::function<bool()> runIsCancelled);

  // What the jobs started from now on carry in their context (a timing
  // scope, for one), without its stop token: the pool cancels its jobs itself.
  void carryContext(TaskContext context);
  // Appends a job and starts what the limit allows; dropped once stopped.
  void enqueue(PendingJob job);
  void pump();
  // Drops the pending jobs, cancels the running ones and sets the unwind
  // deadline; only the first call does anything.
  void stop();
  // Polls until nothing is pending or running (drained, carrying whether the
  // pool was stopped) or the unwind deadline of a stop has passed
  // (unwindTimedOut, carrying the jobs still running; they finish on their
  // own). A cancelled drain, or a run cancelled from outside, stops the pool.
  Task<DrainOutcome> drain();
  // A sleep on the main executor's clock that a cancellation does not cut short.
  static Task<void> sleepIgnoringCancellation(MainExecutor& main, MainExecutor::SteadyClock::duration duration);

  bool isStopped() const { return stopped_; }
  std::size_t pendingCount() const { return pending_.size(); }
  std::size_t runningCount() const { return runningTasks_.size(); }

 private:
  bool mayStartAnother();
  static Task<void> runJob(std::weak_ptr<AnalysisChainScheduler> scheduler, int number, PendingJob job);

  MainExecutor& main_;
  std::function<int()> limit_;
  std::function<bool()> runIsCancelled_;
  TaskContext carried_;
  std::deque<PendingJob> pending_;
  std::map<int, Job<void>> runningTasks_;
  int nextJobID_ = 0;
  bool stopped_ = false;
  std::optional<MainExecutor::SteadyClock::time_point> unwindDeadline_;
};

}  // namespace dedava
