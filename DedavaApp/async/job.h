// Jobs: tasks started on an executor on their own, with a handle. The handle
// cancels the job (a stop of its TaskContext's token), tells whether it has
// ended, and can be awaited by several tasks at once. A waiter that is itself
// cancelled stops waiting with CancelledError, after the handler it gave runs;
// the job goes on unless that handler cancels it. Dropping every handle does
// not cancel a job: it runs to its end; an owner keeps an OwnedJob, which
// does. Jobs that work on the application model take it weakly (spawnWeak),
// so a job never keeps a model alive.
#pragma once

#include "async/task.h"
#include "foundation/core_log.h"

#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace dedava {

namespace detail {

struct StopForward {
  std::stop_source* target;
  void operator()() const { target->request_stop(); }
};

template <typename T>
struct JobState {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  std::stop_source stop;
  std::optional<std::stop_callback<StopForward>> parentLink;  // declared after `stop`: goes first
  std::mutex mutex;
  bool done = false;
  std::optional<Stored> value;
  std::exception_ptr error;
  std::vector<std::shared_ptr<OneShotResume>> waiters;

  void finish(std::optional<Stored> result, std::exception_ptr failure) {
    std::vector<std::shared_ptr<OneShotResume>> waking;
    {
      std::lock_guard lock(mutex);
      value = std::move(result);
      error = failure;
      done = true;
      waking.swap(waiters);
    }
    for (auto& waiter : waking) waiter->wake(false);
  }

  // Caller holds `mutex` and has checked `done`.
  T resultLocked() const {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return *value;
  }
};

struct JobDriver {
  struct promise_type : TaskPromiseBase {
    JobDriver get_return_object() { return JobDriver{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { CoreLog::error("Job: an error escaped a job."); }
  };
  std::coroutine_handle<promise_type> handle;
};

// The start of a job, posted to its executor. Run, it starts the job;
// dropped without running (the executor went away first), it destroys the
// job's frame, and with it the task and its state, instead of leaking them.
class JobStart {
 public:
  explicit JobStart(std::coroutine_handle<> handle) : handle_(handle) {}
  JobStart(const JobStart&) = delete;
  JobStart& operator=(const JobStart&) = delete;
  ~JobStart() {
    if (handle_) handle_.destroy();
  }
  void run() { std::exchange(handle_, {}).resume(); }

 private:
  std::coroutine_handle<> handle_;
};

// `live` counts the job on its main executor for as long as this frame lives.
template <typename T>
JobDriver driveJob(Task<T> task, std::shared_ptr<JobState<T>> state, [[maybe_unused]] MainExecutor::LiveJob live) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->finish(true, nullptr);
    } else {
      state->finish(co_await std::move(task), nullptr);
    }
  } catch (...) {
    state->finish(std::nullopt, std::current_exception());
  }
}

}  // namespace detail

template <typename T = void>
class Job {
 public:
  Job() = default;
  // Made by spawn().
  explicit Job(std::shared_ptr<detail::JobState<T>> state) : state_(std::move(state)) {}

  bool isValid() const { return static_cast<bool>(state_); }
  void cancel() const {
    if (state_) state_->stop.request_stop();
  }
  bool isCancelled() const { return state_ && state_->stop.stop_requested(); }
  bool isDone() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }
  // The ended job's value, or its error rethrown. Only after isDone().
  T result() const {
    std::lock_guard lock(state_->mutex);
    return state_->resultLocked();
  }

  class WaitAwaiter {
   public:
    WaitAwaiter(std::shared_ptr<detail::JobState<T>> state, std::function<void()> onCancelled,
                bool followsWaiterStop = true)
        : state_(std::move(state)), onCancelled_(std::move(onCancelled)), followsWaiterStop_(followsWaiterStop) {}

    bool await_ready() const {
      std::lock_guard lock(state_->mutex);
      return state_->done;
    }
    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> awaiting) {
      TaskPromiseBase& promise = detail::basePromise(awaiting);
      // The waiter wakes with true when its own wait was cancelled.
      auto waiter = std::make_shared<detail::OneShotResume>();
      waiter->awaiting = awaiting;
      waiter->home = promise.executor;
      waiter->beforeResume = [onCancelled = std::move(onCancelled_)](bool cancelled) {
        if (!cancelled || !onCancelled) return;
        try {
          onCancelled();
        } catch (...) {
          CoreLog::error("Job: the handler of a cancelled wait failed.");
        }
      };
      {
        std::lock_guard lock(state_->mutex);
        if (state_->done) return false;
        state_->waiters.push_back(waiter);
      }
      waiter_ = waiter;
      if (followsWaiterStop_) stopCallback_.emplace(promise.context.stopToken, CancelWait{waiter});
      // Another thread may resume the waiter from here on.
      waiter->arm();
      return true;
    }
    T await_resume() {
      stopCallback_.reset();
      if (waiter_ && waiter_->result()) throw CancelledError();
      std::lock_guard lock(state_->mutex);
      return state_->resultLocked();
    }

   private:
    struct CancelWait {
      std::shared_ptr<detail::OneShotResume> waiter;
      void operator()() const { waiter->wake(true); }
    };
    std::shared_ptr<detail::JobState<T>> state_;
    std::function<void()> onCancelled_;
    bool followsWaiterStop_ = true;
    std::shared_ptr<detail::OneShotResume> waiter_;
    std::optional<std::stop_callback<CancelWait>> stopCallback_;
  };

  // `co_await job.wait()`: the job's value or error. When the waiting task is
  // cancelled first, `onWaiterCancelled` runs on the waiter's executor and the
  // wait throws CancelledError.
  WaitAwaiter wait(std::function<void()> onWaiterCancelled = {}) const {
    return WaitAwaiter(state_, std::move(onWaiterCancelled));
  }
  // `co_await job.waitToEnd()`: waits for the job's end even when the waiting
  // task is cancelled meanwhile.
  WaitAwaiter waitToEnd() const { return WaitAwaiter(state_, {}, false); }

  // Handles of the same job.
  friend bool operator==(const Job& first, const Job& second) { return first.state_ == second.state_; }

 private:
  std::shared_ptr<detail::JobState<T>> state_;
};

// The handle an owner keeps of a job it started: the job is cancelled when
// the handle goes or is given another job, so no work of the owner's runs on
// unasked past it. A default handle holds no job.
template <typename T = void>
class OwnedJob {
 public:
  OwnedJob() = default;
  OwnedJob(Job<T> job) : job_(std::move(job)) {}  // `OwnedJob<> work = spawn(...);`
  OwnedJob(OwnedJob&& other) noexcept : job_(std::exchange(other.job_, {})) {}
  OwnedJob& operator=(OwnedJob&& other) noexcept {
    if (this != &other) {
      job_.cancel();
      job_ = std::exchange(other.job_, {});
    }
    return *this;
  }
  OwnedJob(const OwnedJob&) = delete;
  OwnedJob& operator=(const OwnedJob&) = delete;
  ~OwnedJob() { job_.cancel(); }

  const Job<T>& job() const { return job_; }
  const Job<T>* operator->() const { return &job_; }

 private:
  Job<T> job_;
};

// Starts the task as a job on `executor` (it begins after this call returns).
// The job's context is `context` with a stop token of its own, which a stop
// of the given token also stops.
template <typename T>
Job<T> spawn(Executor& executor, MainExecutor& main, Task<T> task, TaskContext context = {}) {
  auto state = std::make_shared<detail::JobState<T>>();
  if (context.stopToken.stop_possible()) state->parentLink.emplace(context.stopToken, detail::StopForward{&state->stop});
  context.stopToken = state->stop.get_token();
  auto driver = detail::driveJob(std::move(task), state, MainExecutor::LiveJob(main, state->stop));
  auto& promise = driver.handle.promise();
  promise.context = std::move(context);
  promise.executor = &executor;
  promise.main = &main;
  executor.post([start = std::make_shared<detail::JobStart>(driver.handle)] { start->run(); });
  return Job<T>(std::move(state));
}

// A job on the main executor.
template <typename T>
Job<T> spawn(MainExecutor& main, Task<T> task, TaskContext context = {}) {
  return spawn(static_cast<Executor&>(main), main, std::move(task), std::move(context));
}

namespace detail {

template <typename Model, typename Body>
Task<void> weaklyHeld(std::weak_ptr<Model> model, Body body) {
  if (model.expired()) co_return;
  co_await body(std::move(model));
}

}  // namespace detail

// A main-executor job on a model it holds weakly: when the model is gone by
// the time the job starts, it does nothing; otherwise body(weakModel) runs
// and locks the model only for as long as it needs it at a time.
template <typename Model, typename Body>
Job<void> spawnWeak(MainExecutor& main, std::weak_ptr<Model> model, Body body, TaskContext context = {}) {
  return spawn(main, detail::weaklyHeld(std::move(model), std::move(body)), std::move(context));
}

}  // namespace dedava
