// One process-wide observer slot: a callback that code deep inside a worker
// tells about something (progress, spend, a connection notice) without knowing
// whether anyone listens. The slot is read and replaced under its own lock; the
// observer is always called after the lock is released, so an observer may
// itself read or replace any slot without deadlocking.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace dedava {

template <typename Value>
class ObserverSlot {
 public:
  using Observer = std::function<void(const Value&)>;

  // A copy of the observer in place (empty when none).
  Observer get() const {
    std::lock_guard lock(mutex_);
    return observer_;
  }

  // Installs `observer` (an empty one removes it) and returns the one it replaced.
  Observer exchange(Observer observer) {
    std::lock_guard lock(mutex_);
    return std::exchange(observer_, std::move(observer));
  }

  // The replaced observer is destroyed outside the lock.
  void set(Observer observer) { (void)exchange(std::move(observer)); }

  // Calls the observer in place, if any. A failing observer never fails the
  // work that reports to it.
  void post(const Value& value) const noexcept { call(get(), value); }

  static void call(const Observer& observer, const Value& value) noexcept {
    if (!observer) return;
    try {
      observer(value);
    } catch (...) {
    }
  }

  // Runs the operation with `observer` installed process-wide, then puts back
  // the observer that was there before, whether the operation returned or threw.
  template <typename Operation>
  decltype(auto) observing(Observer observer, Operation&& operation) {
    struct Restore {
      ObserverSlot& slot;
      Observer previous;
      ~Restore() { slot.set(std::move(previous)); }
    } restore{*this, exchange(std::move(observer))};
    return std::forward<Operation>(operation)();
  }

 private:
  mutable std::mutex mutex_;
  Observer observer_;
};

}  // namespace dedava
