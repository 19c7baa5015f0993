// The threads of this process, read from /proc/self/task: a census taken at
// one moment, and the threads started after an earlier census that still
// run. The program takes one as it starts and looks again as it ends, so a
// thread of ours that outlives its owner is named at exit; tests do the same
// around a model they make and drop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dedava {

class ThreadCensus {
 public:
  struct Thread {
    long id = 0;
    // When the thread started, in clock ticks since boot: with the id, it
    // tells a new thread from an ended one whose id came round again.
    std::uint64_t startTicks = 0;
    std::string name;
  };

  // The threads running now (the caller's included).
  static ThreadCensus take();

  // The threads of this census that `earlier` did not hold.
  std::vector<Thread> startedSince(const ThreadCensus& earlier) const;

  // The threads started after `earlier` (those `counts` accepts, if given)
  // that still run once `grace` has passed: a joined thread may linger a
  // moment before it leaves the list.
  static std::vector<Thread> stillRunningSince(const ThreadCensus& earlier, std::chrono::milliseconds grace,
                                               const std::function<bool(const Thread&)>& counts = {});

  // "2 threads: 4711 "zareve-veduri", 4712 "worker"".
  static std::string describe(const std::vector<Thread>& threads);

  const std::vector<Thread>& threads() const { return threads_; }

 private:
  std::vector<Thread> threads_;
};

}  // namespace dedava
