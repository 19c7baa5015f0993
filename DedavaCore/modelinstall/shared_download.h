// One download shared by every caller that asks an installer for the same
// thing while it runs: the first caller starts it, later callers wait for
// the same outcome, and it is cancelled only when every waiting caller has
// been cancelled.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace dedava {

template <typename T>
class SharedDownload {
 public:
  using Work = std::function<T(const std::stop_token&)>;

  // Runs the work on a thread of its own, with a stop token that is stopped
  // when the last waiting caller is cancelled. The download owns the thread
  // and joins it when it goes (the outcome is in by then: whoever drops the
  // download has waited for it, or cancels and waits). The caller that starts
  // it is its first waiter from here on, so that a caller who joins and is
  // cancelled before the starter waits (starterValue) does not stop it.
  static std::shared_ptr<SharedDownload> start(Work work) {
    std::shared_ptr<SharedDownload> shared(new SharedDownload());
    shared->waiters_ = 1;
    std::promise<T> promise;
    shared->result_ = promise.get_future().share();
    shared->thread_ = std::thread([promise = std::move(promise), work = std::move(work),
                                   token = shared->stop_.get_token()]() mutable {
      try {
        promise.set_value(work(token));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return shared;
  }

  SharedDownload(const SharedDownload&) = delete;
  SharedDownload& operator=(const SharedDownload&) = delete;
  ~SharedDownload() {
    if (!thread_.joinable()) return;
    stop_.request_stop();
    thread_.join();
  }

  // Joins as a waiter and returns the download's value or throws its error.
  // A caller cancelled through its token stops counting as a waiter (the
  // last one cancels the download) and still waits for the outcome.
  T value(const std::stop_token& caller) {
    {
      std::lock_guard lock(lock_);
      ++waiters_;
    }
    return starterValue(caller);
  }

  // value() for the caller that started the download, already counted.
  T starterValue(const std::stop_token& caller) {
    {
      std::stop_callback leave(caller, [this] {
        std::lock_guard lock(lock_);
        if (--waiters_ == 0) stop_.request_stop();
      });
      result_.wait();
    }
    return result_.get();
  }

  bool isCancelled() const { return stop_.stop_requested(); }
  void cancel() { stop_.request_stop(); }
  void waitUntilFinished() const { result_.wait(); }

 private:
  SharedDownload() = default;

  std::stop_source stop_;
  std::shared_future<T> result_;
  std::mutex lock_;
  int waiters_ = 0;
  std::thread thread_;  // last: joined before the members above go away
};

// The in-flight slot of one installer: what its concurrent callers share.
template <typename T>
class SharedDownloadSlot {
 public:
  SharedDownloadSlot() = default;
  SharedDownloadSlot(const SharedDownloadSlot&) = delete;
  SharedDownloadSlot& operator=(const SharedDownloadSlot&) = delete;
  // An installer going away cancels its download and waits for it to end.
  ~SharedDownloadSlot() {
    std::shared_ptr<SharedDownload<T>> running;
    {
      std::lock_guard lock(mutex_);
      running = inFlight_;
    }
    if (running) {
      running->cancel();
      running->waitUntilFinished();
    }
  }

  // Joins the download in flight; else returns what `present` finds;
  // else starts `work` as the shared download and waits for it. A download
  // that was cancelled is waited out and a fresh one started.
  T ensure(const std::function<std::optional<T>()>& present, typename SharedDownload<T>::Work work,
           const std::stop_token& caller) {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (auto running = inFlight_) {
        if (running->isCancelled()) {
          lock.unlock();
          running->waitUntilFinished();
          lock.lock();
          if (inFlight_ == running) inFlight_.reset();
          continue;
        }
        lock.unlock();
        return running->value(caller);
      }
      if (auto found = present()) return *found;
      auto started = SharedDownload<T>::start(work);
      inFlight_ = started;
      lock.unlock();
      struct Clear {
        SharedDownloadSlot& slot;
        const std::shared_ptr<SharedDownload<T>>& started;
        ~Clear() {
          std::lock_guard lock(slot.mutex_);
          if (slot.inFlight_ == started) slot.inFlight_.reset();
        }
      } clear{*this, started};
      return started->starterValue(caller);
    }
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<SharedDownload<T>> inFlight_;
};

}  // namespace dedava
