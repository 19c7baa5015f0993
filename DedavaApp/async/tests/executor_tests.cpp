// The main executors: order, timers, nested pumping, the real run loop.
#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace dedava {
namespace {

using namespace std::chrono_literals;

TEST(ManualExecutor, RunsJobsInOrderAndTimersAtTheirDeadlinesOnVirtualClocks) {
  ManualMainExecutor main;
  std::vector<std::string> ran;
  const auto wallStart = main.wallNow();
  main.postAfter(3s, [&] { ran.push_back("timer 3s at " + std::to_string((main.now().time_since_epoch()) / 1s)); });
  main.postAfter(1s, [&] {
    ran.push_back("timer 1s");
    main.post([&] { ran.push_back("posted by timer 1s"); });
  });
  main.post([&] { ran.push_back("job a"); });
  main.post([&] { ran.push_back("job b"); });
  EXPECT_EQ(main.runUntilIdle(), 2u);
  main.advance(5s);
  EXPECT_EQ(ran, (std::vector<std::string>{"job a", "job b", "timer 1s", "posted by timer 1s", "timer 3s at 3"}));
  EXPECT_EQ(main.now().time_since_epoch(), 5s);
  EXPECT_EQ(main.wallNow() - wallStart, 5s);
}

TEST(ManualExecutor, AJobPostedDuringNestedPumpingRunsInsideIt) {
  ManualMainExecutor main;
  std::vector<std::string> ran;
  main.post([&] {
    ran.push_back("modal opens");
    bool closed = false;
    main.post([&] {
      ran.push_back("posted while the modal loop runs");
      closed = true;
    });
    EXPECT_TRUE(main.pumpUntil([&] { return closed; }, 5s));
    ran.push_back("modal closes");
  });
  main.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"modal opens", "posted while the modal loop runs", "modal closes"}));
}

TEST(ManualExecutor, PumpingWaitsForJobsPostedFromOtherThreadsAndStopsAtItsLimit) {
  ManualMainExecutor main;
  bool arrived = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    main.post([&] { arrived = true; });
  });
  EXPECT_TRUE(main.pumpUntil([&] { return arrived; }, 10s));
  poster.join();
  EXPECT_FALSE(main.pumpUntil([] { return false; }, 20ms));
}

TEST(ManualExecutor, JobsThatThrowAreDroppedAndTheLoopGoesOn) {
  ManualMainExecutor main;
  bool after = false;
  main.post([] { throw std::runtime_error("broken job"); });
  main.post([&] { after = true; });
  EXPECT_EQ(main.runUntilIdle(), 2u);
  EXPECT_TRUE(after);
}

TEST(RunLoopExecutor, ServesJobsAndRealTimersUntilTerminationIsRequested) {
  RunLoopMainExecutor main;
  std::vector<std::string> ran;
  std::thread::id loopThread;
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration timerAt{};
  std::thread loop([&] {
    main.run();
    loopThread = std::this_thread::get_id();
  });
  main.post([&] { ran.push_back(main.isMainThread() ? "job on the loop's thread" : "job elsewhere"); });
  main.postAfter(200ms, [&] {
    timerAt = std::chrono::steady_clock::now() - started;
    ran.push_back("timer");
    main.requestTermination();
  });
  loop.join();
  EXPECT_TRUE(main.isTerminationRequested());
  EXPECT_EQ(ran, (std::vector<std::string>{"job on the loop's thread", "timer"}));
  EXPECT_GE(timerAt, 200ms);
}

TEST(RunLoopExecutor, RunOnMainThreadWithWaitReturnsAfterTheJobRan) {
  RunLoopMainExecutor main;
  std::thread loop([&] { main.run(); });
  std::atomic<bool> looping = false;
  main.post([&] { looping = true; });
  while (!looping) std::this_thread::sleep_for(1ms);
  int value = 0;
  main.runOnMainThread([&] { value = main.isMainThread() ? 1 : 2; }, true);
  EXPECT_EQ(value, 1);
  main.requestTermination();
  loop.join();
}

TEST(Deadlines, ADelayBeyondTheClockWaitsForEverInsteadOfOverflowing) {
  using Clock = MainExecutor::SteadyClock;
  const auto now = Clock::time_point(10s);
  EXPECT_EQ(saturatingDeadline(now, 5s), Clock::time_point(15s));
  EXPECT_EQ(saturatingDeadline(now, Clock::duration::max()), Clock::time_point::max());
  EXPECT_EQ(saturatingDeadline(now, -5s), now);

  ManualMainExecutor main;
  bool fired = false;
  main.postAfter(Clock::duration::max(), [&] { fired = true; });
  main.advance(std::chrono::hours(24 * 365));
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace dedava
