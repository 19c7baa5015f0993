// Cancellation for long work. Each long operation takes a std::stop_token
// (usually inside a TaskContext); waits are sliced so that a stop is noticed
// within a short time, and a stopped operation throws CancelledError.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace dedava {

// Defined by the language-model serving layer; carried here by pointer only.
struct LlamaCompletionAttemptTrace;
// Where the progress readings of this work's language-model answers go.
struct LLMStreamProgressScope;
// The enclosing timed stage of the processing timeline; opaque here.
struct ProcessingTimelineScope;

class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("The operation was cancelled.") {}
};

// What travels with one piece of long work. Later layers add fields (timing
// scope, attempt observers); it is passed explicitly, never kept thread-local.
struct TaskContext {
  std::stop_token stopToken;
  // The language-model draw this work belongs to: the re-roll generation of
  // the current request, and whether its caller re-rolls failed answers itself
  // (the local client then makes a single attempt).
  std::int64_t drawGeneration = 0;
  bool producerOwnsRetries = false;
  // Told about every wire attempt of a language-model request (the reasoning
  // journal installs it around a stage); none: nobody listens.
  std::shared_ptr<const LlamaCompletionAttemptTrace> attemptTrace{};
  // Set by LLMStreamProgress::observing for the work it watches; none: the
  // readings go to the process-wide progress observer.
  std::shared_ptr<const LLMStreamProgressScope> progressScope{};
  // Set by ProcessingTimeline::recording for the work it times; copies of the
  // context handed to nested stages and child tasks carry it along.
  std::shared_ptr<const ProcessingTimelineScope> timingScope{};
  // The reasoning-journal label of the language-model requests made for this
  // work ("pass 1 order draw 1"); empty: unlabelled.
  std::string journalLabel{};

  bool isCancelled() const { return stopToken.stop_requested(); }
  void checkCancellation() const {
    if (stopToken.stop_requested()) throw CancelledError();
  }
};

// Sleeps for the duration unless the token is stopped first.
// Returns false when the sleep was cut short by a stop request.
bool cancellableSleep(std::chrono::steady_clock::duration duration, const std::stop_token& token);

// Runs submitted jobs one at a time, in order, on its own thread: the
// replacement for a service that serialises its own work. Destroying the
// queue finishes the jobs already submitted.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  template <typename F>
  auto submit(F&& job) -> std::future<std::invoke_result_t<F>> {
    using Result = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(job));
    auto future = task->get_future();
    enqueue([task] { (*task)(); });
    return future;
  }

 private:
  void enqueue(std::function<void()> job);
  void run(std::stop_token token);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::jthread worker_;
};

}  // namespace dedava
