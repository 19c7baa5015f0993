// Where the application model's work runs. The main executor is the one
// thread that owns the model's state (the window's thread once there is one);
// everything else reaches it by posting a job. Its host is injected: a manual
// executor for tests, a plain run loop for tools, the window toolkit's loop for
// the program. Jobs posted while the main thread pumps a nested (modal) loop
// run inside that loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace dedava {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs the job later, never inside this call; callable from any thread.
  // A job must not throw: the executor logs and drops what escapes.
  virtual void post(std::function<void()> job) = 0;
};

class MainExecutor : public Executor {
 public:
  using SteadyClock = std::chrono::steady_clock;
  using WallClock = std::chrono::system_clock;

  // The executor's clocks: real ones for a real loop, virtual ones in tests.
  virtual SteadyClock::time_point now() const = 0;
  virtual WallClock::time_point wallNow() const = 0;

  // Runs the job on the main thread once `delay` has passed on this
  // executor's clock. A delay too long for the clock waits for ever.
  virtual void postAfter(SteadyClock::duration delay, std::function<void()> job) = 0;

  // The application asked to quit: the loop that runs the host ends after
  // the current job. Callable from any thread; asking twice changes nothing.
  virtual void requestTermination() = 0;
  virtual bool isTerminationRequested() const = 0;

  // A nested loop on the main thread: runs posted jobs and due timers until
  // `done` answers true (true), or the real-time limit passes or termination
  // is requested first (false). Without a limit it waits as long as it takes.
  // Once termination has been requested only a pump with a limit serves the
  // loop: the ending program's last serving, until `done` or the limit; one
  // without a limit returns at once.
  virtual bool pumpUntil(const std::function<bool()>& done,
                         std::optional<SteadyClock::duration> realTimeLimit = std::nullopt) = 0;

  // Whether the calling thread is the one that runs this executor's jobs.
  virtual bool isMainThread() const = 0;

  // The "run on the UI thread" hook: with `wait`, returns after the job ran
  // (at once on the main thread itself); without, posts it and returns.
  // A waiting thread is released with CancelledError, and the job then never
  // runs, when `stopToken` is stopped or the hand-offs are closed before the
  // job has begun; a job already running is waited for (it only touches the
  // main thread's state, so it ends soon).
  void runOnMainThread(std::function<void()> job, bool wait, std::stop_token stopToken = {});

  // The main thread serves no more jobs (its loop has ended for good): every
  // thread waiting in runOnMainThread, now or later, is released with
  // CancelledError. Callable from any thread; closing twice changes nothing.
  void closeHandOffs();
  bool areHandOffsClosed() const;

  // The jobs spawned with this executor as their main one (see job.h) that
  // have not ended yet: a job counts from its spawn until its frame is gone,
  // whether it ran to its end or was dropped unstarted.
  class LiveJob;
  std::size_t liveJobCount() const;
  // Stops every job alive now (its stop token); each one ends as it answers
  // its stop.
  void cancelLiveJobs();
  // The ending program's last serving of the loop: stops every live job and
  // serves the loop (pumpUntil) until none is left or `limit` has passed (a
  // job made meanwhile is stopped too), so that no task stays suspended past
  // the objects it works on. Returns how many jobs were left.
  std::size_t endLiveJobs(SteadyClock::duration limit);

 private:
  struct HandOffs;
  struct LiveJobs;
  std::shared_ptr<HandOffs> handOffs_ = makeHandOffs();
  std::shared_ptr<LiveJobs> liveJobs_ = makeLiveJobs();
  static std::shared_ptr<HandOffs> makeHandOffs();
  static std::shared_ptr<LiveJobs> makeLiveJobs();
};

// One job counted by its main executor, from its spawn until its frame goes
// (the job's frame holds it). Safe to outlive the executor.
class MainExecutor::LiveJob {
 public:
  LiveJob(MainExecutor& main, std::stop_source stop);
  LiveJob(LiveJob&& other) noexcept;
  LiveJob& operator=(LiveJob&&) = delete;
  LiveJob(const LiveJob&) = delete;
  LiveJob& operator=(const LiveJob&) = delete;
  ~LiveJob();

 private:
  std::shared_ptr<LiveJobs> jobs_;
  std::uint64_t id_ = 0;
};

// The deadline `delay` after `now`, held at the clock's end instead of
// overflowing.
MainExecutor::SteadyClock::time_point saturatingDeadline(MainExecutor::SteadyClock::time_point now,
                                                          MainExecutor::SteadyClock::duration delay);

// Runs a job; what it throws is logged under `owner` and dropped.
void runCatchingErrors(const std::function<void()>& job, std::string_view owner);

// The main executor the application installed (the window's loop, a tool's
// run loop); none before one is installed. Installed once at start-up.
void installMainExecutor(std::shared_ptr<MainExecutor> executor);
std::shared_ptr<MainExecutor> installedMainExecutor();

}  // namespace dedava
