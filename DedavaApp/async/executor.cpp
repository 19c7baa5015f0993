#include "async/executor.h"

#include "foundation/core_log.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

namespace dedava {

namespace {

std::mutex installedMutex;
std::shared_ptr<MainExecutor> installed;

}  // namespace

void MainExecutor::runOnMainThread(std::function<void()> job, bool wait) {
  if (!wait) {
    post(std::move(job));
    return;
  }
  if (isMainThread()) {
    job();
    return;
  }
  std::mutex mutex;
  std::condition_variable ran;
  bool finished = false;
  post([&] {
    job();
    std::lock_guard lock(mutex);
    finished = true;
    ran.notify_all();
  });
  std::unique_lock lock(mutex);
  ran.wait(lock, [&] { return finished; });
}

MainExecutor::SteadyClock::time_point saturatingDeadline(MainExecutor::SteadyClock::time_point now,
                                                          MainExecutor::SteadyClock::duration delay) {
  using TimePoint = MainExecutor::SteadyClock::time_point;
  if (delay <= MainExecutor::SteadyClock::duration::zero()) return now;
  if (now.time_since_epoch() > TimePoint::max().time_since_epoch() - delay) return TimePoint::max();
  return now + delay;
}

void installMainExecutor(std::shared_ptr<MainExecutor> executor) {
  std::lock_guard lock(installedMutex);
  installed = std::move(executor);
}

std::shared_ptr<MainExecutor> installedMainExecutor() {
  std::lock_guard lock(installedMutex);
  return installed;
}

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
