// A fixed set of worker threads for blocking core work (file writes, hashing,
// child processes) that must stay off the main thread. Jobs start in the
// order posted; destroying the pool finishes the jobs already posted.
#pragma once

#include "async/executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace dedava {

class BackgroundPool final : public Executor {
 public:
  explicit BackgroundPool(unsigned threadCount = 4);
  ~BackgroundPool() override;
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;

  void post(std::function<void()> job) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace dedava
