/*
 * Runs queued coroutine jobs on the main executor in arrival order, as long as the limit leaves
 * room. Enqueueing and the end of a job both lead to pump, which moves jobs from the pending queue
 * into the map of running tasks; the wrapper around a job takes it out of that map again. Stopping
 * is one-way: it empties the queue, cancels what runs and sets a deadline that drain checks while
 * it polls.
 */
#include "appmodel/analysis_chain_scheduler.h"

namespace dedava {

AnalysisChainScheduler::AnalysisChainScheduler(MainExecutor& main, std::function<int()> limit,
                                               std::function<bool()> runIsCancelled)
    : main_(main), limit_(std::move(limit)), runIsCancelled_(std::move(runIsCancelled)) {}

void AnalysisChainScheduler::carryContext(TaskContext context) {
  context.stopToken = {};
  carried_ = std::move(context);
}

void AnalysisChainScheduler::enqueue(PendingJob job) {
  if (stopped_) return;
  pending_.push_back(std::move(job));
  pump();
}

bool AnalysisChainScheduler::mayStartAnother() {
  // With a limit of 2 and one job running, 1 < 2 allows a start; with a limit of 0 a start needs
  // an empty map, so the queue still moves.
  const int limit = limit_();
  // The pool never drops below one slot.
  if (limit <= 0) return runningTasks_.empty();
  return static_cast<int>(runningTasks_.size()) < limit;
}

void AnalysisChainScheduler::pump() {
  if (stopped_) return;
  while (!pending_.empty() && mayStartAnother()) {
    PendingJob job = std::move(pending_.front());
    pending_.pop_front();
    const int number = ++nextJobID_;
    runningTasks_[number] = spawn(main_, runJob(weak_from_this(), number, std::move(job)), carried_);
  }
}

Task<void> AnalysisChainScheduler::runJob(std::weak_ptr<AnalysisChainScheduler> scheduler, int number,
                                          PendingJob job) {
  try {
    co_await job();
  } catch (...) {
    // Stages report their own failures; a cancelled job simply ends.
  }
  if (auto self = scheduler.lock()) {
    // Erasing comes before pump, so that the freed slot counts when the running tasks are compared
    // with the limit.
    self->runningTasks_.erase(number);
    self->pump();
  }
}

void AnalysisChainScheduler::stop() {
  if (stopped_) return;
  stopped_ = true;
  unwindDeadline_ = saturatingDeadline(main_.now(), unwindTime);
  pending_.clear();
  for (auto& [number, job] : runningTasks_) job.cancel();
}

Task<AnalysisChainScheduler::DrainOutcome> AnalysisChainScheduler::drain() {
  auto self = shared_from_this();
  while (true) {
    if (!stopped_) {
      const TaskContext& context = co_await currentContext();
      if (context.stopToken.stop_requested() || runIsCancelled_()) stop();
    }
    // Tested before the deadline, so jobs that end just as the deadline passes still count as
    // drained.
    if (runningTasks_.empty() && pending_.empty()) co_return DrainOutcome::drained(stopped_);
    if (unwindDeadline_ && main_.now() >= *unwindDeadline_) {
      co_return DrainOutcome::unwindTimedOut(static_cast<int>(runningTasks_.size()));
    }
    // Once the drain itself is cancelled, the loop must still pause between rounds while the jobs
    // unwind.
    co_await sleepIgnoringCancellation(main_, drainPollInterval);
  }
}

namespace {

Task<void> sleepOnClock(MainExecutor::SteadyClock::duration duration) { co_await sleepFor(duration); }

}  // namespace

Task<void> AnalysisChainScheduler::sleepIgnoringCancellation(MainExecutor& main,
                                                             MainExecutor::SteadyClock::duration duration) {
  // A job of its own, with a stop token nobody holds.
  auto sleeper = spawn(main, sleepOnClock(duration));
  co_await sleeper.waitToEnd();
}

}  // namespace dedava
