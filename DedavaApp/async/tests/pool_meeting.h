// Waits in tests until a background pool has ended what was posted to it.
#pragma once

#include "async/background_pool.h"
#include "async/loop_executors.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace dedava::testing {

// Returns once everything posted to `pool` before the call has ended: the
// pool starts jobs in order, so when one meeting job per thread runs, nothing
// posted earlier still does. `whileWaiting` runs now and then meanwhile, for
// pool work that waits on the caller's thread (a main executor to serve).
inline void meetOnEveryPoolThread(BackgroundPool& pool, unsigned threads,
                                  const std::function<void()>& whileWaiting = {}) {
  struct Meeting {
    std::mutex mutex;
    std::condition_variable met;
    unsigned arrived = 0;
  };
  const auto meeting = std::make_shared<Meeting>();
  for (unsigned i = 0; i < threads; ++i) {
    pool.post([meeting, threads] {
      std::unique_lock lock(meeting->mutex);
      ++meeting->arrived;
      meeting->met.notify_all();
      meeting->met.wait(lock, [&] { return meeting->arrived >= threads; });
    });
  }
  std::unique_lock lock(meeting->mutex);
  while (!meeting->met.wait_for(lock, QueuedMainExecutor::doneCheckInterval,
                                [&] { return meeting->arrived >= threads; })) {
    if (!whileWaiting) continue;
    lock.unlock();
    whileWaiting();
    lock.lock();
  }
}

}  // namespace dedava::testing
