// Keeps quitting bounded in time: waits for clean-up work with a deadline,
// from a task or by blocking the calling thread, and runs a reply on the main
// thread even while a modal loop holds it. The quit handling waits up to 10
// seconds for the project flush and up to helperStopDeadline for helper
// processes; the final quit notification blocks up to 2 seconds for each.
#pragma once

#include "async/executor.h"
#include "async/task.h"

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace dedava {

// Lets exactly one of several racing jobs wake one waiter with a Boolean;
// later values are ignored. Any thread may resume; the waiter resumes on its
// own executor.
class FirstResume {
 public:
  void resume(bool value);

  struct Awaiter {
    FirstResume& first;
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> awaiting) {
      return first.suspend(awaiting, *detail::basePromise(awaiting).executor);
    }
    bool await_resume() const;
  };
  Awaiter operator co_await() { return Awaiter{*this}; }

 private:
  bool suspend(std::coroutine_handle<> awaiting, Executor& home);

  mutable std::mutex mutex_;
  std::optional<bool> value_;
  std::coroutine_handle<> waiter_;
  Executor* home_ = nullptr;
};

struct QuitTeardown {
  QuitTeardown() = delete;

  static constexpr double helperStopDeadline = 2.5;
  using Operation = std::function<Task<void>()>;

  // A deadline in whole nanoseconds; none for "no deadline": zero, negative,
  // not a number, and infinity (which waits for the operation as zero does).
  // Finite values past what the clock holds are clamped, never overflowed.
  static std::optional<std::chrono::nanoseconds> deadline(double seconds);

  // True when the operation finished before the deadline, false when the
  // deadline came first; the operation then goes on in the background. The
  // operation and the timer run as jobs on the awaiting task's executor with
  // its context but not its stop token: cancelling the waiter neither stops
  // them nor ends the wait early. Without a deadline the operation is awaited
  // to its end and the answer is true. An operation that fails counts as
  // finished.
  static Task<bool> runWithDeadline(double seconds, Operation operation);

  // Blocks the calling thread until the operation, started as a job on
  // `background`, finishes or the deadline passes. An operation that needs the
  // blocked thread (main-thread work while the main thread waits) cannot
  // finish meanwhile, so the wait then lasts the full deadline. Zero, negative
  // and not-a-number return at once; infinity waits for the end.
  static void waitSynchronously(MainExecutor& main, Executor& background, double seconds, Operation operation);

  // Posts the block to the main executor; it runs at the loop's next pass,
  // a nested (modal) loop's included. Returns at once; callable from any thread.
  static void performOnWaitingMainRunLoop(MainExecutor& main, std::function<void()> block);
  // The same on the installed main executor; dropped (and logged) when none is installed.
  static void performOnWaitingMainRunLoop(std::function<void()> block);
};

}  // namespace dedava
