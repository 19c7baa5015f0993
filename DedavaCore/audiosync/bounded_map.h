// A map over items that keeps at most a fixed number of transforms running,
// each on a thread of its own, and hands the results back in item order
// whatever order they finish in. The first error stops the map: the running
// transforms are asked to stop (through their stop token) and awaited, and
// the error is rethrown.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace dedava {

// `transform(index, item, stopToken)` gives one result. `onItemCompleted`
// (optional) receives the number of items finished so far, from the calling
// thread, one call at a time. A stop of `stopToken` reaches every transform.
// Parallelism below 1 counts as 1.
template <typename Item, typename Transform>
auto mapBounded(int parallelism, const std::vector<Item>& items, const std::function<void(std::size_t)>& onItemCompleted,
                Transform transform, const std::stop_token& stopToken = {})
    -> std::vector<std::invoke_result_t<Transform&, std::size_t, const Item&, std::stop_token>> {
  using Result = std::invoke_result_t<Transform&, std::size_t, const Item&, std::stop_token>;
  struct Outcome {
    std::size_t index;
    std::optional<Result> result;
    std::exception_ptr error;
  };
  if (items.empty()) return {};
  std::stop_source group;
  std::stop_callback forwardStop(stopToken, [&group] { group.request_stop(); });
  std::mutex mutex;
  std::condition_variable finishedChanged;
  std::deque<Outcome> finished;
  std::vector<std::thread> threads(items.size());
  std::vector<std::optional<Result>> gathered(items.size());
  const std::size_t limit = parallelism < 1 ? 1 : static_cast<std::size_t>(parallelism);
  std::size_t next = 0, running = 0, completed = 0;
  std::exception_ptr firstError;

  auto launch = [&](std::size_t index) {
    threads[index] = std::thread([&, index] {
      Outcome outcome{index, std::nullopt, nullptr};
      try {
        outcome.result.emplace(transform(index, items[index], group.get_token()));
      } catch (...) {
        outcome.error = std::current_exception();
      }
      std::lock_guard lock(mutex);
      finished.push_back(std::move(outcome));
      finishedChanged.notify_one();
    });
    ++running;
  };

  while (next < items.size() && running < limit) launch(next++);
  while (running > 0) {
    Outcome outcome{0, std::nullopt, nullptr};
    {
      std::unique_lock lock(mutex);
      finishedChanged.wait(lock, [&] { return !finished.empty(); });
      outcome = std::move(finished.front());
      finished.pop_front();
    }
    threads[outcome.index].join();
    --running;
    if (!firstError && outcome.error) {
      firstError = outcome.error;
      group.request_stop();
    }
    if (firstError) continue;
    gathered[outcome.index] = std::move(outcome.result);
    ++completed;
    try {
      if (onItemCompleted) onItemCompleted(completed);
    } catch (...) {
      firstError = std::current_exception();
      group.request_stop();
      continue;
    }
    if (next < items.size()) launch(next++);
  }
  if (firstError) std::rethrow_exception(firstError);
  std::vector<Result> results;
  results.reserve(gathered.size());
  for (auto& result : gathered) results.push_back(std::move(*result));
  return results;
}

}  // namespace dedava
