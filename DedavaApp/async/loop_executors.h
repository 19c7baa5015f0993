// The two main executors this library brings: a manual one for tests, whose
// clocks move only when the test says so, and a plain run loop on real clocks
// for tools. Both keep posted jobs in order and timers by deadline (ties in
// the order they were set), and both run jobs posted from other threads.
#pragma once

#include "async/executor.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace dedava {

// The queue and timers both executors share; the clock is the subclass's.
class QueuedMainExecutor : public MainExecutor {
 public:
  void post(std::function<void()> job) override;
  void postAfter(SteadyClock::duration delay, std::function<void()> job) override;
  void requestTermination() override;
  bool isTerminationRequested() const override;
  bool pumpUntil(const std::function<bool()>& done,
                 std::optional<SteadyClock::duration> realTimeLimit = std::nullopt) override;
  bool isMainThread() const override;

  // Makes the calling thread the main thread (a loop run on a thread of its own).
  void adoptCurrentThread();
  // Timers set and not yet due to run (a test waits for a sleeping task).
  std::size_t pendingTimerCount() const;
  // Jobs posted and not yet run (a test waits for another thread's post).
  std::size_t pendingJobCount() const;

  // How often a waiting pump looks at its `done` condition again.
  static constexpr std::chrono::milliseconds doneCheckInterval{10};

 protected:
  QueuedMainExecutor();
  // Whether a pump may sleep until the next timer: true on real clocks; on
  // virtual clocks time stands still while the loop waits.
  virtual bool timersFireWhileWaiting() const = 0;

  // Runs one due timer or posted job; false when none was ready.
  bool runOne();
  // Moves timers that are due at `at` onto the posted jobs, in deadline order.
  void releaseDueTimers(SteadyClock::time_point at);
  std::optional<SteadyClock::time_point> nextTimer() const;
  void wakeWaiters();

  mutable std::mutex mutex_;

 private:
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::multimap<SteadyClock::time_point, std::function<void()>> timers_;
  bool terminationRequested_ = false;
  std::thread::id mainThread_;
};

// Virtual clocks: steady time starts at zero, wall time at a fixed date, and
// both move only through advance(). Nested pumping works as on a real loop.
class ManualMainExecutor final : public QueuedMainExecutor {
 public:
  // The wall clock starts at 2026-01-01 00:00:00 UTC.
  ManualMainExecutor();

  SteadyClock::time_point now() const override;
  WallClock::time_point wallNow() const override;

  // Runs posted jobs until none is left; does not wait for other threads
  // and does not move the clocks. Returns how many jobs ran.
  std::size_t runUntilIdle();
  // Moves both clocks forward, firing each timer at its own deadline and
  // running what it posts before the clock moves on.
  void advance(SteadyClock::duration by);

 protected:
  bool timersFireWhileWaiting() const override { return false; }

 private:
  SteadyClock::time_point steadyNow_{};
  WallClock::time_point wallNow_;
};

// Real clocks. run() serves jobs on the calling thread until termination is
// requested.
class RunLoopMainExecutor final : public QueuedMainExecutor {
 public:
  SteadyClock::time_point now() const override { return SteadyClock::now(); }
  WallClock::time_point wallNow() const override { return WallClock::now(); }

  void run();

 protected:
  bool timersFireWhileWaiting() const override { return true; }
};

}  // namespace dedava
