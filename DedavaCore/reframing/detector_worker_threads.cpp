#include "reframing/detector_worker_threads.h"

#include "foundation/core_log.h"

#include <opencv2/core.hpp>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace dedava::ReframeAnalyzer {

namespace {

// Watches the threads that come to work in the arena of OpenCV's loops (the
// one it was attached in; it lets go by itself when that arena ends): each
// of the pool's workers takes its name the first time it comes, and is
// counted once for each attachment it comes to work under.
class PoolWorkerWatch : public oneapi::tbb::task_scheduler_observer {
 public:
  // Attaches to the arena the calling thread works in, where `concurrency`
  // threads work at once: the caller and that many workers less one.
  void attachHere(int concurrency) {
    workersCome_ = 0;
    workersWanted_ = concurrency - 1;
    attachment_.fetch_add(1);
    observe(true);
  }
  // Whether every worker the arena may use has come to work since it was attached.
  bool hasEveryWorker() const { return is_observing() && workersCome_.load() >= workersWanted_.load(); }

  void on_scheduler_entry(bool isWorker) override {
    if (!isWorker) return;
    thread_local int countedUnder = 0;  // the attachment this thread was last counted under; 0: never
    const int attachment = attachment_.load();
    if (countedUnder == attachment) return;
    if (countedUnder == 0) ::pthread_setname_np(::pthread_self(), poolWorkerThreadName);
    countedUnder = attachment;
    workersCome_.fetch_add(1);
  }

 private:
  std::atomic<int> attachment_ = 0;
  std::atomic<int> workersCome_ = 0;
  std::atomic<int> workersWanted_ = 0;
};

PoolWorkerWatch& poolWorkerWatch() {
  static auto* watch = new PoolWorkerWatch();  // never destroyed: workers may come until the process ends
  return *watch;
}

// The threads that work at once in the arena of the calling thread.
int arenaConcurrency() {
  const auto limit = oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
  return std::min(oneapi::tbb::this_task_arena::max_concurrency(), static_cast<int>(limit));
}

constexpr auto startWait = std::chrono::milliseconds(100);
// Start-ups that ran out of time before the pool gives up on starting its
// workers ahead: a pool that never has them all at once (its workers busy
// in another arena, say) would otherwise cost every detector the wait.
constexpr int startAttempts = 5;

}  // namespace

void startPoolWorkers() {
  static std::atomic<int> attemptsRunOut = 0;
  PoolWorkerWatch& pool = poolWorkerWatch();
  if (pool.hasEveryWorker() || attemptsRunOut.load() >= startAttempts) return;
  static std::mutex starting;
  std::lock_guard lock(starting);
  const int threads = cv::getNumThreads();
  if (pool.hasEveryWorker() || attemptsRunOut.load() >= startAttempts || threads < 2) return;
  const auto deadline = std::chrono::steady_clock::now() + startWait;
  std::atomic<bool> attaching = false;
  try {
    // One piece for each thread the loops may run on, each holding its
    // thread until every worker has come: the loop wants them all at once,
    // and the pool starts every one it has.
    cv::parallel_for_(
        cv::Range(0, threads),
        [&](const cv::Range&) {
          // A loop OpenCV runs on its caller's thread alone has no pool.
          if (oneapi::tbb::this_task_arena::current_thread_index() == oneapi::tbb::task_arena::not_initialized) {
            return;
          }
          if (!pool.is_observing() && !attaching.exchange(true)) pool.attachHere(arenaConcurrency());
          while (!pool.hasEveryWorker() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        },
        threads);
  } catch (const std::exception& error) {
    CoreLog::info(std::string("ReframeAnalyzer: OpenCV's worker threads could not be started ahead: ") + error.what());
  }
  if (pool.hasEveryWorker() || !pool.is_observing()) return;
  if (attemptsRunOut.fetch_add(1) + 1 == startAttempts) {
    CoreLog::info("ReframeAnalyzer: OpenCV's worker threads did not all come to work within " +
                  std::to_string(startWait.count()) + " ms, " + std::to_string(startAttempts) +
                  " times; they are no longer started ahead, so one started later carries the name of the "
                  "detector that started it until it first works");
  }
}

}  // namespace dedava::ReframeAnalyzer
