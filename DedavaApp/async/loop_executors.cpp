/*
 * Keeps posted jobs in a queue and timers in a map by deadline, both under one mutex, and pumps
 * them on the calling thread. Posting adds an entry under the lock and then notifies the condition
 * variable, which wakes a waiting pump. A pump moves due timers behind the jobs already queued,
 * then runs the front job with the lock released, so that job may itself post or pump. The manual
 * executor steps its clock from deadline to deadline, while the run loop waits on the steady clock
 * until termination.
 */
#include "async/loop_executors.h"


namespace dedava {

QueuedMainExecutor::QueuedMainExecutor() : mainThread_(std::this_thread::get_id()) {}

void QueuedMainExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void QueuedMainExecutor::postAfter(SteadyClock::duration delay, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // now() is called with mutex_ held here and in runOne(), so an override that locks the mutex
    // would deadlock.
    timers_.emplace(saturatingDeadline(now(), delay), std::move(job));
  }
  wake_.notify_all();
}

void QueuedMainExecutor::requestTermination() {
  {
    std::lock_guard lock(mutex_);
    terminationRequested_ = true;
  }
  wake_.notify_all();
}

bool QueuedMainExecutor::isTerminationRequested() const {
  std::lock_guard lock(mutex_);
  return terminationRequested_;
}

bool QueuedMainExecutor::isMainThread() const {
  std::lock_guard lock(mutex_);
  return mainThread_ == std::this_thread::get_id();
}

void QueuedMainExecutor::adoptCurrentThread() {
  std::lock_guard lock(mutex_);
  mainThread_ = std::this_thread::get_id();
}

std::size_t QueuedMainExecutor::pendingTimerCount() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::size_t QueuedMainExecutor::pendingJobCount() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void QueuedMainExecutor::wakeWaiters() { wake_.notify_all(); }

void QueuedMainExecutor::releaseDueTimers(SteadyClock::time_point at) {
  // Caller holds mutex_.
  while (!timers_.empty() && timers_.begin()->first <= at) {
    jobs_.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
}

std::optional<MainExecutor::SteadyClock::time_point> QueuedMainExecutor::nextTimer() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first;
}

bool QueuedMainExecutor::runOne() {
  std::function<void()> job;
  {
    std::lock_guard lock(mutex_);
    releaseDueTimers(now());
    if (jobs_.empty()) return false;
    // The job leaves the queue before it runs, so a nested pump inside it goes on with the next
    // job and cannot start this one again.
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  runCatchingErrors(job, "MainExecutor");
  return true;
}

bool QueuedMainExecutor::pumpUntil(const std::function<bool()>& done,
                                   std::optional<SteadyClock::duration> realTimeLimit) {
  const auto limit = realTimeLimit ? std::optional(saturatingDeadline(SteadyClock::now(), *realTimeLimit))
                                   : std::nullopt;
  // After termination only the last serving, which has a limit, runs.
  const bool isLastServing = isTerminationRequested();
  if (isLastServing && !limit) return done();
  while (true) {
    if (done()) return true;
    if (!isLastServing && isTerminationRequested()) return false;
    // One job per turn, so `done` and termination are looked at between jobs; the time limit is
    // reached only when no job is ready.
    if (runOne()) continue;
    std::unique_lock lock(mutex_);
    // A job posted after runOne() released the lock sent its notification before this wait began,
    // so the queue is checked again under the lock.
    if (!jobs_.empty() || (!isLastServing && terminationRequested_)) continue;
    auto wakeAt = limit;
    if (timersFireWhileWaiting()) {
      if (auto timer = nextTimer(); timer && (!wakeAt || *timer < *wakeAt)) {
        if (*timer <= now()) continue;
        // Real clocks: the executor's clock is the steady clock.
        wakeAt = *timer;
      }
    }
    if (limit && SteadyClock::now() >= *limit) return done();
    // Sliced: `done` may turn true through another thread (a background job
    // ending) without anything being posted here.
    auto until = SteadyClock::now() + doneCheckInterval;
    if (wakeAt && *wakeAt < until) until = *wakeAt;
    wake_.wait_until(lock, until);
  }
}

ManualMainExecutor::ManualMainExecutor() : wallNow_(WallClock::time_point(std::chrono::seconds(1767225600))) {}

MainExecutor::SteadyClock::time_point ManualMainExecutor::now() const {
  // Read under mutex_ by the queue; advance() writes it under the same lock.
  return steadyNow_;
}

MainExecutor::WallClock::time_point ManualMainExecutor::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallNow_;
}

std::size_t ManualMainExecutor::runUntilIdle() {
  std::size_t ran = 0;
  while (runOne()) ++ran;
  return ran;
}

void ManualMainExecutor::advance(SteadyClock::duration by) {
  runUntilIdle();
  SteadyClock::time_point target;
  {
    std::lock_guard lock(mutex_);
    target = saturatingDeadline(steadyNow_, by);
  }
  while (true) {
    {
      std::lock_guard lock(mutex_);
      auto timer = nextTimer();
      // With timers at 1s and 3s, advance(5s) from zero steps to 1s, 3s and then 5s.
      auto step = (timer && *timer <= target) ? *timer : target;
      // An already due timer gives no forward step, so the clocks never move back.
      if (step > steadyNow_) {
        wallNow_ += std::chrono::duration_cast<WallClock::duration>(step - steadyNow_);
        steadyNow_ = step;
      }
      if (!timer || *timer > target) {
        break;
      }
    }
    // Runs the timers due at this step with the lock free; a timer they set before the target is
    // found on the next turn.
    runUntilIdle();
  }
  runUntilIdle();
}

void RunLoopMainExecutor::run() {
  adoptCurrentThread();
  // Without a limit, a termination requested before run() makes it return at once, leaving queued
  // jobs unrun.
  pumpUntil([] { return false; });
}

}  // namespace dedava
