/*
 * Provides a sleep that a stop request cuts short, and a queue whose one worker thread takes jobs
 * in order and empties the deque before it ends.
 */
#include "foundation/cancellation.h"

namespace dedava {

bool cancellableSleep(std::chrono::steady_clock::duration duration, const std::stop_token& token) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so a spurious wake does not end the sleep early.
  return !wake.wait_for(lock, token, duration, [] { return false; }) && !token.stop_requested();
}

SerialQueue::SerialQueue() : worker_([this](std::stop_token token) { run(token); }) {}

SerialQueue::~SerialQueue() {
  worker_.request_stop();
  wake_.notify_all();
}

void SerialQueue::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::run(std::stop_token token) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, token, [this] { return !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopped with nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so other threads can enqueue meanwhile.
    job();  // packaged_task keeps the job's exception for its future
  }
}

}  // namespace dedava
