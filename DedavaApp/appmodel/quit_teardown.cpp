/*
 * Races an operation against a timer and reports which came first. runWithDeadline starts both as
 * jobs that share one FirstResume, then suspends on it; the first job to call resume stores the
 * answer and posts the waiter back to its executor. The loser's call finds a value already there
 * and does nothing.
 */
#include "appmodel/quit_teardown.h"

#include "async/job.h"
#include "foundation/core_log.h"

#include <cmath>
#include <limits>

namespace dedava {

void FirstResume::resume(bool value) {
  std::coroutine_handle<> waiter;
  Executor* home = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (value_) return;
    value_ = value;
    waiter = std::exchange(waiter_, {});
    home = home_;
  }
  // Posted after the mutex is released, since await_resume locks it again. With no waiter yet, the
  // stored value is enough: suspend will find it.
  if (waiter) home->post([waiter] { waiter.resume(); });
}

bool FirstResume::suspend(std::coroutine_handle<> awaiting, Executor& home) {
  std::lock_guard lock(mutex_);
  // Returning false lets the awaiting coroutine go on at once. Checking under the mutex closes the
  // gap in which a value arrives just before the wait begins.
  if (value_) return false;
  waiter_ = awaiting;
  home_ = &home;
  return true;
}

bool FirstResume::Awaiter::await_resume() const {
  std::lock_guard lock(first.mutex_);
  return first.value_.value_or(false);
}

namespace {

// Taking operation by value keeps the callable, with its captures, alive in this coroutine's frame
// after the waiter has moved on.
Task<void> finishThenResume(QuitTeardown::Operation operation, std::shared_ptr<FirstResume> first) {
  try {
    co_await operation();
  } catch (const std::exception& error) {
    CoreLog::info(std::string("QuitTeardown: a clean-up operation failed: ") + error.what());
  } catch (...) {
    CoreLog::info("QuitTeardown: a clean-up operation failed.");
  }
  first->resume(true);
}

Task<void> timeOut(std::chrono::nanoseconds limit, std::shared_ptr<FirstResume> first) {
  co_await sleepFor(limit);
  first->resume(false);
}

}  // namespace

std::optional<std::chrono::nanoseconds> QuitTeardown::deadline(double seconds) {
  // Written as a negated comparison so that NaN, which compares false, also lands here.
  if (!(seconds > 0) || std::isinf(seconds)) return std::nullopt;
  const double nanoseconds = std::floor(seconds * 1e9);
  constexpr auto largest = std::chrono::nanoseconds::max();
  // Checked before the cast, which would be undefined for a value out of range: 1.5 seconds gives
  // 1500000000, while 1e10 seconds is 1e19 nanoseconds and gets the largest count.
  if (nanoseconds >= static_cast<double>(largest.count())) return largest;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

Task<bool> QuitTeardown::runWithDeadline(double seconds, Operation operation) {
  const auto limit = deadline(seconds);
  if (!limit) {
    co_await operation();
    co_return true;
  }
  TaskContext context = co_await currentContext();
  context.stopToken = {};
  MainExecutor& main = co_await currentMainExecutor();
  Executor& home = co_await currentExecutor();
  auto first = std::make_shared<FirstResume>();
  spawn(home, main, finishThenResume(std::move(operation), first), context);
  const Job<void> timer = spawn(home, main, timeOut(*limit, first), context);
  const bool finished = co_await *first;
  // A met deadline's timer ends now: left asleep, its task would still be
  // waiting when the program's loop has gone, and nothing would end it.
  if (finished) timer.cancel();
  co_return finished;
}

}  // namespace dedava
