#include "appmodel/quit_teardown.h"

#include "async/job.h"
#include "foundation/core_log.h"

#include <cmath>
#include <limits>
#include <semaphore>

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
  if (waiter) home->post([waiter] { waiter.resume(); });
}

bool FirstResume::suspend(std::coroutine_handle<> awaiting, Executor& home) {
  std::lock_guard lock(mutex_);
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

Task<void> finishThenSignal(QuitTeardown::Operation operation, std::shared_ptr<std::binary_semaphore> finished) {
  try {
    co_await operation();
  } catch (...) {
    CoreLog::info("QuitTeardown: a clean-up operation failed.");
  }
  finished->release();
}

}  // namespace

std::optional<std::chrono::nanoseconds> QuitTeardown::deadline(double seconds) {
  if (!(seconds > 0) || std::isinf(seconds)) return std::nullopt;
  const double nanoseconds = std::floor(seconds * 1e9);
  constexpr auto largest = std::chrono::nanoseconds::max();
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

void QuitTeardown::waitSynchronously(MainExecutor& main, Executor& background, double seconds, Operation operation) {
  auto finished = std::make_shared<std::binary_semaphore>(0);
  spawn(background, main, finishThenSignal(std::move(operation), finished));
  const bool waitsForTheEnd = std::isinf(seconds) && seconds > 0;
  const auto limit = deadline(seconds);
  if (!waitsForTheEnd && !limit) return;
  const auto until = waitsForTheEnd ? std::chrono::steady_clock::time_point::max()
                                    : saturatingDeadline(std::chrono::steady_clock::now(), *limit);
  // Sliced waits: a far deadline never reaches the semaphore's own arithmetic.
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    const auto slice = std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::seconds(1));
    if (finished->try_acquire_for(slice)) return;
  }
}

void QuitTeardown::performOnWaitingMainRunLoop(MainExecutor& main, std::function<void()> block) {
  main.post(std::move(block));
}

void QuitTeardown::performOnWaitingMainRunLoop(std::function<void()> block) {
  if (auto main = installedMainExecutor()) {
    main->post(std::move(block));
  } else {
    CoreLog::error("QuitTeardown: no main executor is installed; the reply was dropped.");
  }
}

}  // namespace dedava
