// Keeps quitting bounded in time: a task waits for clean-up work with a
// deadline (the quit handling's for the session's save and for the helper
// processes), and the work goes on past it.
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
};

}  // namespace dedava
