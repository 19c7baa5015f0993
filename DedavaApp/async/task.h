// Coroutine tasks of the application model. A Task<T> is lazy: it starts when
// awaited (or spawned as a job, see job.h) and runs on its executor, the main
// executor for model work. Each task carries the TaskContext of the work it
// belongs to (stop token, timing scope of the processing timeline); an awaited
// task takes its awaiter's context, executor and clocks, so timed stages nest.
// Blocking core work goes to a background executor with runInBackground and
// the task resumes on its own executor afterwards.
#pragma once

#include "async/executor.h"
#include "foundation/cancellation.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace dedava {

// What every task frame of this library carries.
struct TaskPromiseBase {
  TaskContext context;
  Executor* executor = nullptr;  // where the task runs and resumes
  MainExecutor* main = nullptr;  // the main thread and the clocks of sleeps
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
};

namespace detail {

template <typename Promise>
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
    auto next = handle.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

template <typename T>
struct ValuePromise : TaskPromiseBase {
  std::optional<T> value;
  template <typename U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

struct VoidPromise : TaskPromiseBase {
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

template <typename Promise>
TaskPromiseBase& basePromise(std::coroutine_handle<Promise> handle) {
  static_assert(std::is_base_of_v<TaskPromiseBase, Promise>,
                "tasks and helpers of async/ are awaited from tasks of async/ only");
  return handle.promise();
}

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : std::conditional_t<std::is_void_v<T>, detail::VoidPromise, detail::ValuePromise<T>> {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    detail::FinalAwaiter<promise_type> final_suspend() noexcept { return {}; }
    void unhandled_exception() { this->error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool isValid() const { return static_cast<bool>(handle_); }

  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> awaiting) {
      TaskPromiseBase& parent = detail::basePromise(awaiting);
      auto& child = handle.promise();
      child.context = parent.context;
      child.executor = parent.executor;
      child.main = parent.main;
      child.continuation = awaiting;
      return handle;
    }
    T await_resume() { return handle.promise().take(); }
  };
  Awaiter operator co_await() && { return Awaiter{handle_}; }

  // For the job driver: the frame, still owned by this task.
  Handle handle() const { return handle_; }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

namespace detail {

// Reads something of the awaiting task's frame without suspending it.
template <typename Read>
struct FrameRead {
  TaskPromiseBase* promise = nullptr;
  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) noexcept {
    promise = &basePromise(awaiting);
    return false;
  }
  decltype(auto) await_resume() const noexcept { return Read{}(*promise); }
};

struct ReadContext {
  const TaskContext& operator()(TaskPromiseBase& promise) const { return promise.context; }
};
struct ReadMainExecutor {
  MainExecutor& operator()(TaskPromiseBase& promise) const { return *promise.main; }
};
struct ReadExecutor {
  Executor& operator()(TaskPromiseBase& promise) const { return *promise.executor; }
};

// Resumes a suspended task once, on its own executor, with a Boolean; the
// first wake wins. Until arm() (called when the awaiter has finished
// suspending) a wake is held back, so no other thread resumes the task while
// its awaiter still runs.
struct OneShotResume : std::enable_shared_from_this<OneShotResume> {
  std::mutex mutex;
  bool woken = false;
  bool armed = false;
  bool value = false;
  std::coroutine_handle<> awaiting;
  Executor* home = nullptr;
  std::function<void(bool)> beforeResume;  // runs on `home` first

  void wake(bool wakeValue) {
    {
      std::lock_guard lock(mutex);
      if (woken) return;
      woken = true;
      value = wakeValue;
      if (!armed) return;
    }
    resume();
  }
  void arm() {
    {
      std::lock_guard lock(mutex);
      armed = true;
      if (!woken) return;
    }
    resume();
  }
  bool result() {
    std::lock_guard lock(mutex);
    return value;
  }

 private:
  void resume() {
    auto self = shared_from_this();
    home->post([self] {
      if (self->beforeResume) self->beforeResume(self->value);
      self->awaiting.resume();
    });
  }
};

// Awaits a task as Task's own awaiter does, with another context.
template <typename T>
struct ContextAwait {
  Task<T> task;
  TaskContext context;
  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> awaiting) {
    std::coroutine_handle<> next = typename Task<T>::Awaiter{task.handle()}.await_suspend(awaiting);
    task.handle().promise().context = std::move(context);
    return next;
  }
  T await_resume() { return typename Task<T>::Awaiter{task.handle()}.await_resume(); }
};

}  // namespace detail

// `co_await withContext(context, task)`: awaits the task as any task is
// awaited (at once, on the awaiter's executor), but with `context` in place
// of the awaiter's own; a timed stage hands its work its timing scope so.
template <typename T>
detail::ContextAwait<T> withContext(TaskContext context, Task<T> task) {
  return detail::ContextAwait<T>{std::move(task), std::move(context)};
}

// `const TaskContext& context = co_await currentContext();`
inline detail::FrameRead<detail::ReadContext> currentContext() { return {}; }
// The main executor (and clocks) of the awaiting task.
inline detail::FrameRead<detail::ReadMainExecutor> currentMainExecutor() { return {}; }
// The executor the awaiting task runs on.
inline detail::FrameRead<detail::ReadExecutor> currentExecutor() { return {}; }

// Moves the awaiting task onto another executor; it stays there until the
// next hop. `co_await resumeOn(main)` brings background work back to the
// main thread.
struct ResumeOn {
  Executor& target;
  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  void await_suspend(std::coroutine_handle<Promise> awaiting) {
    detail::basePromise(awaiting).executor = &target;
    target.post([awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}
};
inline ResumeOn resumeOn(Executor& target) { return ResumeOn{target}; }

// Runs work(context) on the background executor and resumes the awaiting
// task on its own executor with the result, or with the error work threw.
// The work sees the task's context (stop token, timing scope).
// GCC 12 destroys some temporaries of a co_await expression twice: name a
// lambda that captures values with destructors before handing it over
// (`auto work = [path](...) {...}; co_await runInBackground(pool, std::move(work));`).
template <typename Work>
class BackgroundAwaiter {
 public:
  using Result = std::invoke_result_t<Work&, const TaskContext&>;

  BackgroundAwaiter(Executor& background, Work work) : background_(background), work_(std::move(work)) {}

  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  void await_suspend(std::coroutine_handle<Promise> awaiting) {
    TaskPromiseBase& promise = detail::basePromise(awaiting);
    Executor* home = promise.executor;
    const TaskContext* context = &promise.context;
    background_.post([this, awaiting, home, context] {
      try {
        if constexpr (std::is_void_v<Result>) {
          work_(*context);
        } else {
          result_.emplace(work_(*context));
        }
      } catch (...) {
        error_ = std::current_exception();
      }
      home->post([awaiting] { awaiting.resume(); });
    });
  }
  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Result>) return std::move(*result_);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  Executor& background_;
  Work work_;
  std::optional<Stored> result_;
  std::exception_ptr error_;
};

template <typename Work>
BackgroundAwaiter<Work> runInBackground(Executor& background, Work work) {
  return BackgroundAwaiter<Work>(background, std::move(work));
}

// Sleeps on the main executor's clock; a stop of the task's token ends the
// sleep early. Answers true when the full time passed, false when cut short.
// The task resumes on its own executor either way.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(MainExecutor::SteadyClock::duration duration) : duration_(duration) {}

  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) {
    TaskPromiseBase& promise = detail::basePromise(awaiting);
    if (promise.context.stopToken.stop_requested()) {
      completed_ = false;
      return false;
    }
    auto wake = std::make_shared<detail::OneShotResume>();
    wake->awaiting = awaiting;
    wake->home = promise.executor;
    wake_ = wake;
    promise.main->postAfter(duration_, [wake] { wake->wake(true); });
    stopCallback_.emplace(promise.context.stopToken, StopWake{wake});
    // From here on another thread may resume the task: touch nothing of this awaiter.
    wake->arm();
    return true;
  }
  bool await_resume() {
    stopCallback_.reset();
    if (wake_) completed_ = wake_->result();
    return completed_;
  }

 private:
  struct StopWake {
    std::shared_ptr<detail::OneShotResume> wake;
    void operator()() const { wake->wake(false); }
  };

  MainExecutor::SteadyClock::duration duration_;
  bool completed_ = true;
  std::shared_ptr<detail::OneShotResume> wake_;
  std::optional<std::stop_callback<StopWake>> stopCallback_;
};

inline SleepAwaiter sleepFor(MainExecutor::SteadyClock::duration duration) { return SleepAwaiter(duration); }

}  // namespace dedava
