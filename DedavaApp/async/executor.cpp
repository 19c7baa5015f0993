/*
 * Lets other threads hand jobs to the main thread and wait for them, and keeps a register of live
 * jobs so that they can be stopped together. Both rest on blocks held by shared_ptr, each with its
 * own mutex, so a waiter or a job's frame can still use its block after the executor is gone.
 */
#include "async/executor.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dedava {

namespace {

std::mutex installedMutex;
std::shared_ptr<MainExecutor> installed;

}  // namespace

// What the threads waiting for main-thread jobs share with the main thread.
struct MainExecutor::HandOffs {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool closed = false;
};

std::shared_ptr<MainExecutor::HandOffs> MainExecutor::makeHandOffs() { return std::make_shared<HandOffs>(); }

// The jobs alive on one main executor, each with its stop.
struct MainExecutor::LiveJobs {
  mutable std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::stop_source> stops;
};

std::shared_ptr<MainExecutor::LiveJobs> MainExecutor::makeLiveJobs() { return std::make_shared<LiveJobs>(); }

MainExecutor::LiveJob::LiveJob(MainExecutor& main, std::stop_source stop) : jobs_(main.liveJobs_) {
  std::lock_guard lock(jobs_->mutex);
  id_ = jobs_->nextId++;
  jobs_->stops.emplace(id_, std::move(stop));
}

// The source is left with a null jobs_, so its destructor erases nothing and the entry stays until
// the new holder goes.
MainExecutor::LiveJob::LiveJob(LiveJob&& other) noexcept
    : jobs_(std::move(other.jobs_)), id_(std::exchange(other.id_, 0)) {}

MainExecutor::LiveJob::~LiveJob() {
  if (!jobs_) return;
  std::lock_guard lock(jobs_->mutex);
  jobs_->stops.erase(id_);
}

std::size_t MainExecutor::liveJobCount() const {
  std::lock_guard lock(liveJobs_->mutex);
  return liveJobs_->stops.size();
}

void MainExecutor::cancelLiveJobs() {
  // Stopped outside the lock: a stop callback may end a job, and its frame
  // then leaves the count.
  std::vector<std::stop_source> stopping;
  {
    std::lock_guard lock(liveJobs_->mutex);
    // Copies of a stop_source share one stop state, so a copy stays usable if its entry is erased
    // meanwhile.
    for (const auto& [id, stop] : liveJobs_->stops) stopping.push_back(stop);
  }
  for (auto& stop : stopping) stop.request_stop();
}

std::size_t MainExecutor::endLiveJobs(SteadyClock::duration limit) {
  pumpUntil(
      [this] {
        cancelLiveJobs();
        return liveJobCount() == 0;
      },
      limit);
  return liveJobCount();
}

void MainExecutor::runOnMainThread(std::function<void()> job, bool wait, std::stop_token stopToken) {
  if (!wait) {
    post(std::move(job));
    return;
  }
  // Posting and waiting here would block the very thread that has to run the job.
  if (isMainThread()) {
    job();
    return;
  }
  // waiting → running → ran, or waiting → abandoned when the waiter is released first.
  enum class Step { waiting, running, ran, abandoned };
  auto step = std::make_shared<Step>(Step::waiting);
  const std::shared_ptr<HandOffs> handOffs = handOffs_;
  {
    std::lock_guard lock(handOffs->mutex);
    if (handOffs->closed || stopToken.stop_requested()) throw CancelledError();
  }
  // The job and its references stay valid while the waiter waits, and an
  // abandoned job is dropped unrun: only `step` and `handOffs` outlive it.
  post([handOffs, step, job = std::move(job)] {
    {
      std::lock_guard lock(handOffs->mutex);
      if (*step == Step::abandoned) return;
      *step = Step::running;
    }
    // Marks the end from a destructor, so a job that throws still releases its waiter instead of
    // leaving it blocked.
    struct Ran {
      HandOffs& handOffs;
      Step& step;
      ~Ran() {
        {
          std::lock_guard lock(handOffs.mutex);
          step = Step::ran;
        }
        handOffs.changed.notify_all();
      }
    } ran{*handOffs, *step};
    job();
  });
  std::unique_lock lock(handOffs->mutex);
  // A stop can end this wait with the predicate still false, so the step decides what follows, not
  // the wait's result.
  handOffs->changed.wait(lock, stopToken, [&] { return *step == Step::ran || handOffs->closed; });
  // The job must take this same mutex to begin, so once it is marked abandoned here it can't start
  // after the throw.
  if (*step == Step::waiting) {
    *step = Step::abandoned;
    throw CancelledError();
  }
  // The job has begun and may use references into the waiter's frame, so this wait ignores both
  // the stop token and closing.
  handOffs->changed.wait(lock, [&] { return *step == Step::ran; });
}

void MainExecutor::closeHandOffs() {
  {
    std::lock_guard lock(handOffs_->mutex);
    handOffs_->closed = true;
  }
  handOffs_->changed.notify_all();
}

bool MainExecutor::areHandOffsClosed() const {
  std::lock_guard lock(handOffs_->mutex);
  return handOffs_->closed;
}

MainExecutor::SteadyClock::time_point saturatingDeadline(MainExecutor::SteadyClock::time_point now,
                                                          MainExecutor::SteadyClock::duration delay) {
  using TimePoint = MainExecutor::SteadyClock::time_point;
  if (delay <= MainExecutor::SteadyClock::duration::zero()) return now;
  // Compares by subtraction because now + delay could overflow. If the clock ended at 100, now 95
  // with delay 10 gives 95 > 90 and returns 100; delay 3 gives 98.
  if (now.time_since_epoch() > TimePoint::max().time_since_epoch() - delay) return TimePoint::max();
  return now + delay;
}

void installMainExecutor(std::shared_ptr<MainExecutor> executor) {
  std::lock_guard lock(installedMutex);
  installed = std::move(executor);
}

std::shared_ptr<MainExecutor> installedMainExecutor() {
  std::lock_guard lock(installedMutex);
  // The caller gets its own reference, so the executor stays alive while in use even if another is
  // installed.
  return installed;
}

// An exception that left a thread's function would end the program; the second handler takes
// thrown values that carry no what().
void runCatchingErrors(const std::function<void()>& job, std::string_view owner) {
  try {
    job();
  } catch (const std::exception& error) {
    CoreLog::error(std::string(owner) + ": a job failed and was dropped: " + error.what());
  } catch (...) {
    CoreLog::error(std::string(owner) + ": a job failed and was dropped.");
  }
}

}  // namespace dedava
