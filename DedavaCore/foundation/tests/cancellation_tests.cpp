/*
 * Checks that sleeps and task contexts notice a stop request, and that SerialQueue runs its jobs
 * singly and in order and passes results and exceptions through futures.
 */
#include "foundation/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace dedava {
namespace {

using namespace std::chrono_literals;

TEST(Cancellation, SleepEndsEarlyOnStop) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(cancellableSleep(30s, stop.get_token()));
  // The stop comes after about 50 ms; 5 s leaves room for a slow machine yet stays far below the
  // full 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // A default token has no stop source, so this sleep runs its full time.
  EXPECT_TRUE(cancellableSleep(1ms, std::stop_token()));
}

TEST(Cancellation, ContextThrowsOnceStopped) {
  std::stop_source stop;
  TaskContext context{stop.get_token()};
  EXPECT_NO_THROW(context.checkCancellation());
  stop.request_stop();
  EXPECT_TRUE(context.isCancelled());
  EXPECT_THROW(context.checkCancellation(), CancelledError);
}

TEST(SerialQueue, RunsJobsOneAtATimeInOrder) {
  SerialQueue queue;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> overlap{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 50; ++i) {
    done.push_back(queue.submit([&, i] {
      // A previous value other than 0 means that another job was still inside.
      if (running.fetch_add(1) != 0) overlap++;
      order.push_back(i);
      running.fetch_sub(1);
    }));
  }
  // Every job has ended after this, so `order` can be read without a lock.
  for (auto& f : done) f.get();
  EXPECT_EQ(overlap.load(), 0);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, ExceptionsReachTheFuture) {
  SerialQueue queue;
  auto failing = queue.submit([]() -> int { throw std::runtime_error("boom"); });
  // Submitted after the throwing job to show that the queue goes on.
  auto fine = queue.submit([] { return 7; });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(fine.get(), 7);
}

}  // namespace
}  // namespace dedava
