/*
 * Workers share one mutex-guarded queue and run each job with the mutex released, so jobs can
 * overlap and may post others.
 */
#include "async/background_pool.h"

namespace dedava {

BackgroundPool::BackgroundPool(unsigned threadCount) {
  if (threadCount == 0) threadCount = 1;
  threads_.reserve(threadCount);
  for (unsigned i = 0; i < threadCount; ++i) threads_.emplace_back([this] { work(); });
}

BackgroundPool::~BackgroundPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BackgroundPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void BackgroundPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tests the queue and not stopping_: with three jobs queued at shutdown, the workers take
      // all three before any wait ends in a return.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    runCatchingErrors(job, "BackgroundPool");
  }
}

}  // namespace dedava
