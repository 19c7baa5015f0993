// A background executor for tests that keeps what is posted until the test
// runs it, on the test's own thread: a probe or a download "finishes" exactly
// when the test says, in the order the test chooses.
#pragma once

#include "async/executor.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dedava::dezuza::testing {

class HeldExecutor final : public Executor {
 public:
  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }

  std::size_t heldCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

  // Runs the oldest held job (or the newest); false when none is held.
  bool runOldest() { return runOne(true); }
  bool runNewest() { return runOne(false); }
  // Runs held jobs, also those they post, until none is left.
  void runAll() {
    while (runOldest()) {
    }
  }

 private:
  bool runOne(bool oldest) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return false;
      if (oldest) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else {
        job = std::move(jobs_.back());
        jobs_.pop_back();
      }
    }
    job();
    return true;
  }

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace dedava::dezuza::testing
