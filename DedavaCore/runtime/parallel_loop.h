// Loops spread over a few threads. Each index is handled by one call that
// writes only what belongs to that index, so a loop gives the bits of a
// single thread however its indices are shared out. The helper threads of a
// loop are joined before the loop returns.
#pragma once

#include "foundation/cancellation.h"
#include "runtime/system_conditions.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace dedava {

// How far one piece of long work may spread: over at most `threads` threads
// (the calling one among them), checking `stopToken` between its pieces.
struct ParallelWork {
  int threads = 1;
  std::stop_token stopToken;

  // Throws CancelledError once a stop is requested.
  void checkStop() const {
    if (stopToken.stop_requested()) throw CancelledError();
  }
  // The same work with at most `most` threads (at least 1).
  ParallelWork withThreads(int most) const { return {std::clamp(most, 1, std::max(threads, 1)), stopToken}; }
};

}  // namespace dedava

namespace dedava::ParallelLoop {

// Threads for a loop of `count` items: the processors this process may run
// on, at most `count` and `most`, at least 1.
inline int threadsFor(std::size_t count, int most = 8) {
  const auto limit = std::min<std::size_t>({count, static_cast<std::size_t>(std::max(most, 1)),
                                            static_cast<std::size_t>(activeProcessorCount())});
  return static_cast<int>(std::max<std::size_t>(limit, 1));
}

// What a loop may do besides its items: stop a source when an item fails,
// so that the items still running on other threads (which watch its token)
// give up at their next check instead of finishing their work.
struct LoopOptions {
  std::stop_source* stopOnFailure = nullptr;
};

// Calls task(i) for every i in [0, count) on up to `threads` threads, the
// calling one among them, handing the indices out one at a time. The first
// exception thrown stops the handing out (and the options' stop source) and
// is rethrown once every thread has finished; exceptions that follow it are
// dropped.
template <typename Task>
void forEachIndex(std::size_t count, int threads, Task&& task, LoopOptions options = {}) {
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(failureMutex);
        if (!failure) {
          failure = std::current_exception();
          if (options.stopOnFailure) options.stopOnFailure->request_stop();
        }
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
void forEachRun(std::size_t count, int threads, Task&& task, LoopOptions options = {}) {
  const std::size_t runs = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                                   std::max<std::size_t>(count, 1));
  forEachIndex(
      runs, static_cast<int>(runs), [&](std::size_t run) { task(run * count / runs, (run + 1) * count / runs); },
      options);
}

// Cuts [0, count) into consecutive blocks of `blockSize` items (the last one
// shorter) and calls task(first, end) for each block, on up to `threads`
// threads. The blocks do not depend on the thread count, so work that keeps
// per-block state (buffers, a stop check per block) splits the same way on
// any number of threads. Exceptions as forEachIndex.
template <typename Task>
void forEachBlock(std::size_t count, std::size_t blockSize, int threads, Task&& task, LoopOptions options = {}) {
  blockSize = std::max<std::size_t>(blockSize, 1);
  const std::size_t blocks = (count + blockSize - 1) / blockSize;
  forEachIndex(
      blocks, threads,
      [&](std::size_t block) { task(block * blockSize, std::min(count, (block + 1) * blockSize)); }, options);
}

}  // namespace dedava::ParallelLoop
