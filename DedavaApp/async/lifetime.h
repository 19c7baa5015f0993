// The lifetime of an object whose work may outlive it: a task that waits for
// an engine's answer or a background step, a callback posted to the loop or
// handed to another object. The object holds a Lifetime (declared last, so it
// ends before the members its work touches, or ended first in its
// destructor); its work never checks by hand whether the object is still
// there:
//   - `co_await guarded(lifetime_, awaitable)` resumes only while the object
//     lives; once it has gone, the awaiting task ends with CancelledError and
//     touches nothing of it (its caller sees the same error, as if cancelled);
//   - `lifetime_.guard(callback)` is the callback that does nothing once the
//     object has gone;
//   - `whileAlive(lifetime_.watch(), makeTask)` makes and begins a task only
//     while the object lives.
// Main thread only: the object goes on the thread that resumes its tasks and
// runs its callbacks, so a task that resumed finds it there until its next
// await. A callback that runs on a worker (a progress report, a decoder's
// signal) posts to the owner's thread first and is guarded there:
//   `main.post([report = lifetime_.guard(...), fraction] { report(fraction); })`.
// The owner's thread is the one that made the Lifetime. Debug and
// instrumented builds (ZAREVE_CHECK_OWNER_THREAD) check every look at the
// object (a guarded callback, a guarded await's resumption, whileAlive, a
// watch taken or looked at, the end) runs there, and stop the program with
// the use named otherwise, so a misuse fails its test instead of racing with
// the object's destruction.
#pragma once

#include "async/task.h"
#include "foundation/cancellation.h"

#include <coroutine>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#if !defined(ZAREVE_CHECK_OWNER_THREAD)
#define ZAREVE_CHECK_OWNER_THREAD 0
#endif

namespace dedava {

namespace detail {

// Stops the program: `use` ran on a thread that does not own the object.
[[noreturn]] void ownerThreadMisused(const char* use);

// The thread that made an object's Lifetime.
class OwnerThread {
 public:
  bool isCurrent() const { return id_ == std::this_thread::get_id(); }
  // Stops the program, naming `use`, when called on another thread.
  void require(const char* use) const {
    if (!isCurrent()) ownerThreadMisused(use);
  }

 private:
  std::thread::id id_ = std::this_thread::get_id();
};

// The awaiter an awaitable stands for: its `operator co_await` when it has
// one, else the awaitable itself (held by reference when it is a named one).
template <typename Awaitable>
decltype(auto) awaiterOf(Awaitable&& awaitable) {
  if constexpr (requires { std::forward<Awaitable>(awaitable).operator co_await(); }) {
    return std::forward<Awaitable>(awaitable).operator co_await();
  } else {
    return std::forward<Awaitable>(awaitable);
  }
}

template <typename Awaitable>
using AwaiterOf = std::conditional_t<std::is_rvalue_reference_v<decltype(awaiterOf(std::declval<Awaitable>()))>,
                                     std::remove_cvref_t<decltype(awaiterOf(std::declval<Awaitable>()))>,
                                     decltype(awaiterOf(std::declval<Awaitable>()))>;

}  // namespace detail

// Checked and unchecked builds name their lifetimes apart, so that a test
// program built with the checks on may link libraries built without them.
#if ZAREVE_CHECK_OWNER_THREAD
inline namespace owner_thread_checked {
#else
inline namespace owner_thread_unchecked {
#endif

class Lifetime {
 public:
  // Whether this build checks that the object is only looked at on its owner's thread.
  static constexpr bool checksOwnerThread = ZAREVE_CHECK_OWNER_THREAD != 0;

  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  ~Lifetime() { checkOwnerThread(owner_, "a Lifetime ended by its object's destructor"); }

  // Follows the lifetime without extending it. Copied and dropped anywhere;
  // looked at on the owner's thread only.
  class Watch {
   public:
    Watch() = default;
    bool isAlive() const {
      checkOwnerThread(owner_, "a guarded callback, a guarded await or whileAlive looking at its object");
      return !token_.expired();
    }

   private:
    friend class Lifetime;
    Watch(std::weak_ptr<const void> token, detail::OwnerThread owner) : token_(std::move(token)), owner_(owner) {}
    std::weak_ptr<const void> token_;
    detail::OwnerThread owner_;
  };

  Watch watch() const {
    checkOwnerThread(owner_, "a Lifetime's watch or guarded callback being made");
    return Watch(token_, owner_);
  }
  bool hasEnded() const { return !token_; }
  // Ends it before the object's destructor goes on to tear its members down.
  void end() {
    checkOwnerThread(owner_, "a Lifetime being ended");
    token_.reset();
  }

  // The callback that runs `callback(arguments...)` only while the object
  // lives (a callback with a result answers its default once it has gone).
  template <typename Callback>
  auto guard(Callback callback) const {
    return [watch = watch(), callback = std::move(callback)](auto&&... arguments) mutable {
      using Result = std::invoke_result_t<Callback&, decltype(arguments)...>;
      if (!watch.isAlive()) return Result();
      return callback(std::forward<decltype(arguments)>(arguments)...);
    };
  }

 private:
  static void checkOwnerThread(const detail::OwnerThread& owner, const char* use) {
    if constexpr (checksOwnerThread) owner.require(use);
  }

  std::shared_ptr<const void> token_ = std::make_shared<const char>(0);
  detail::OwnerThread owner_;
};

template <typename Inner>
class GuardedAwaiter {
 public:
  template <typename Awaitable>
  GuardedAwaiter(Lifetime::Watch owner, Awaitable&& awaitable)
      : owner_(std::move(owner)), inner_(detail::awaiterOf(std::forward<Awaitable>(awaitable))) {}

  bool await_ready() { return inner_.await_ready(); }
  template <typename Promise>
  decltype(auto) await_suspend(std::coroutine_handle<Promise> awaiting) {
    return inner_.await_suspend(awaiting);
  }
  decltype(auto) await_resume() {
    if (!owner_.isAlive()) throw CancelledError();
    return inner_.await_resume();
  }

 private:
  Lifetime::Watch owner_;
  Inner inner_;
};

// Awaits the awaitable on behalf of the object whose lifetime is given (see
// above). GCC 12 destroys some temporaries of a co_await expression twice:
// name the awaited task or awaiter first (`auto loading = load(...);
// co_await guarded(lifetime_, std::move(loading));`).
template <typename Awaitable>
GuardedAwaiter<detail::AwaiterOf<Awaitable&&>> guarded(const Lifetime& owner, Awaitable&& awaitable) {
  return {owner.watch(), std::forward<Awaitable>(awaitable)};
}
template <typename Awaitable>
GuardedAwaiter<detail::AwaiterOf<Awaitable&&>> guarded(Lifetime::Watch owner, Awaitable&& awaitable) {
  return {std::move(owner), std::forward<Awaitable>(awaitable)};
}

// The task makeTask() makes, made and begun only while the object lives and
// awaited as by guarded(): for a job of the object's that may begin after the
// object went (`spawn(main, whileAlive(lifetime_.watch(), [this] { return work(); }))`).
template <typename MakeTask>
auto whileAlive(Lifetime::Watch owner, MakeTask makeTask) -> decltype(makeTask()) {
  if (!owner.isAlive()) throw CancelledError();
  auto task = makeTask();
  co_return co_await guarded(std::move(owner), std::move(task));
}

}  // namespace owner_thread_checked or owner_thread_unchecked

}  // namespace dedava
