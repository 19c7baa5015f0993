// The answer of one asynchronous engine operation (a load, a seek), handed
// over once from whichever thread finishes the work and awaited by a task of
// the application model, which resumes on its own executor. An answer given
// before anybody awaits is kept; a second answer is ignored.
#pragma once

#include "async/task.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dedava::dezuza::preview {

template <typename T>
class PreviewCompletion {
 public:
  PreviewCompletion() : state_(std::make_shared<State>()) {}

  // The finishing side: true when this call gave the answer.
  bool complete(T value) const {
    std::shared_ptr<detail::OneShotResume> waiter;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) return false;
      state_->value.emplace(std::move(value));
      waiter = std::move(state_->waiter);
    }
    if (waiter) waiter->wake(true);
    return true;
  }
  bool isComplete() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  // The answer, when given.
  std::optional<T> peek() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<typename PreviewCompletion::State> state) : state_(std::move(state)) {}
    bool await_ready() const {
      std::lock_guard lock(state_->mutex);
      return state_->value.has_value();
    }
    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> awaiting) {
      TaskPromiseBase& promise = detail::basePromise(awaiting);
      auto waiter = std::make_shared<detail::OneShotResume>();
      waiter->awaiting = awaiting;
      waiter->home = promise.executor;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->value) return false;
        state_->waiter = waiter;
      }
      waiter->arm();
      return true;
    }
    T await_resume() {
      std::lock_guard lock(state_->mutex);
      return *state_->value;
    }

   private:
    std::shared_ptr<typename PreviewCompletion::State> state_;
  };
  Awaiter operator co_await() const { return Awaiter(state_); }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    std::shared_ptr<detail::OneShotResume> waiter;
  };
  std::shared_ptr<State> state_;
};

}  // namespace dedava::dezuza::preview
