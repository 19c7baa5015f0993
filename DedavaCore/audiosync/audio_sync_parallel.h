// Loops of audio sync spread over a few threads. Each index is handled by
// one call that writes only what belongs to that index, so a loop gives the
// bits of a single thread however its indices are shared out.
#pragma once

#include "runtime/system_conditions.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace dedava::AudioSyncParallel {

// Threads for a loop of `count` items: the processors this process may run
// on, at most `count` and `most`, at least 1.
inline int threadsFor(std::size_t count, int most = 8) {
  const auto limit = std::min<std::size_t>({count, static_cast<std::size_t>(std::max(most, 1)),
                                            static_cast<std::size_t>(activeProcessorCount())});
  return static_cast<int>(std::max<std::size_t>(limit, 1));
}

// Calls task(i) for every i in [0, count) on up to `threads` threads, the
// calling one among them, handing the indices out one at a time. The first
// exception thrown stops the handing out and is rethrown once every thread
// has finished.
template <typename Task>
void forEachIndex(std::size_t count, int threads, Task&& task) {
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        next = count;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t extra =
        count == 0 ? 0 : std::min<std::size_t>(count, static_cast<std::size_t>(std::max(threads, 1))) - 1;
    for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

// Cuts [0, count) into `threads` runs of nearly equal length and calls
// task(first, end) for each run on a thread of its own, the calling one
// among them, for loops whose items share buffers within a run. Exceptions
// as forEachIndex.
template <typename Task>
void forEachRun(std::size_t count, int threads, Task&& task) {
  const std::size_t runs = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                                   std::max<std::size_t>(count, 1));
  forEachIndex(runs, static_cast<int>(runs),
               [&](std::size_t run) { task(run * count / runs, (run + 1) * count / runs); });
}

}  // namespace dedava::AudioSyncParallel
