// The main executors: order, timers, nested pumping, the real run loop.
#include "async/loop_executors.h"
#include "foundation/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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
  // Only the two posted jobs count: the clock still stands at zero, so neither timer is due.
  EXPECT_EQ(main.runUntilIdle(), 2u);
  main.advance(5s);
  // The job posted by the 1s timer comes before the 3s timer because advance() empties the queue
  // before it moves the clock again. The later timer reads 3, its own deadline, and not the 5 that
  // advance() ends at.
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
    // The outer job is already off the queue and the mutex is free, so this inner pump can take
    // the second job. The 5s limit is real time and only keeps a failure from hanging the test.
    EXPECT_TRUE(main.pumpUntil([&] { return closed; }, 5s));
    ran.push_back("modal closes");
  });
  main.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"modal opens", "posted while the modal loop runs", "modal closes"}));
}

TEST(ManualExecutor, PumpingWaitsForJobsPostedFromOtherThreadsAndStopsAtItsLimit) {
  ManualMainExecutor main;
  // A plain bool is enough: the other thread only posts the job, and the pump runs it on the
  // test's own thread.
  bool arrived = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    main.post([&] { arrived = true; });
  });
  EXPECT_TRUE(main.pumpUntil([&] { return arrived; }, 10s));
  poster.join();
  // The limit runs on the steady clock even though the virtual clocks stand still, so this pump
  // ends after about 20ms with `done` still false.
  EXPECT_FALSE(main.pumpUntil([] { return false; }, 20ms));
}

TEST(ManualExecutor, JobsThatThrowAreDroppedAndTheLoopGoesOn) {
  ManualMainExecutor main;
  bool after = false;
  main.post([] { throw std::runtime_error("broken job"); });
  main.post([&] { after = true; });
  // The job that throws counts as run, since runOne() answers true once the error has been caught.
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
  // The thread is compared inside the job, after run() has adopted the loop's thread; on the
  // test's thread the answer would be different.
  main.post([&] { ran.push_back(main.isMainThread() ? "job on the loop's thread" : "job elsewhere"); });
  main.postAfter(200ms, [&] {
    timerAt = std::chrono::steady_clock::now() - started;
    ran.push_back("timer");
    main.requestTermination();
  });
  // The join ends only because the timer requests termination, and it also makes `ran` and
  // `timerAt` readable here without a lock.
  loop.join();
  EXPECT_TRUE(main.isTerminationRequested());
  EXPECT_EQ(ran, (std::vector<std::string>{"job on the loop's thread", "timer"}));
  // `started` is taken before the timer is set, so the measured time cannot fall below the delay.
  EXPECT_GE(timerAt, 200ms);
}

TEST(RunLoopExecutor, RunOnMainThreadWithWaitReturnsAfterTheJobRan) {
  RunLoopMainExecutor main;
  std::thread loop([&] { main.run(); });
  // Until run() adopts the loop's thread, the constructing thread counts as the main one. Waiting
  // for a first job to run makes sure the hand-off below really crosses threads.
  std::atomic<bool> looping = false;
  main.post([&] { looping = true; });
  while (!looping) std::this_thread::sleep_for(1ms);
  int value = 0;
  // The wait makes the plain `value` readable on the next line; 1 means the job ran on the loop's
  // thread, 2 that it ran elsewhere, and 0 that it never ran.
  main.runOnMainThread([&] { value = main.isMainThread() ? 1 : 2; }, true);
  EXPECT_EQ(value, 1);
  main.requestTermination();
  loop.join();
}

// A thread waiting for a main thread that serves nothing any more (its loop
// has ended) is released by a stop or by the close, and the job never runs.
TEST(RunLoopExecutor, AWaitForTheMainThreadIsReleasedByAStopOrTheCloseAndItsJobNeverRuns) {
  RunLoopMainExecutor main;  // its loop is never run: the main thread has gone
  std::atomic<int> ran = 0;
  const auto released = [&](std::stop_token token) {
    // A thread of its own is needed: the test's thread constructed the executor and so counts as
    // its main thread.
    return std::async(std::launch::async, [&main, &ran, token] {
      try {
        main.runOnMainThread([&ran] { ++ran; }, true, token);
        return std::string("returned");
      } catch (const CancelledError&) {
        return std::string("cancelled");
      }
    });
  };
  std::stop_source stop;
  auto stopped = released(stop.get_token());
  // An empty token can never be stopped, so this waiter shows that the close alone releases it.
  auto closed = released({});
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready) << "a stop left the waiting thread blocked";
  EXPECT_EQ(stopped.get(), "cancelled");
  // The stop belongs to the other waiter's token, so this one must still be blocked.
  EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
  main.closeHandOffs();
  ASSERT_EQ(closed.wait_for(2s), std::future_status::ready) << "the close left the waiting thread blocked";
  EXPECT_EQ(closed.get(), "cancelled");
  EXPECT_TRUE(main.areHandOffsClosed());
  // A later hand-off is refused at once; the abandoned jobs never run.
  EXPECT_EQ(released({}).get(), "cancelled");
  // Runs the loop after all to prove that the abandoned jobs stay dead. Jobs run in posting order,
  // so anything a hand-off had left in the queue would come before the termination job and raise
  // `ran`.
  std::thread loop([&] { main.run(); });
  main.post([&] { main.requestTermination(); });
  loop.join();
  EXPECT_EQ(ran.load(), 0);
}

// A stop that comes while the job runs on the main thread waits for its end:
// the job holds the waiting thread's references.
TEST(RunLoopExecutor, AStopWhileTheJobRunsWaitsForItsEnd) {
  RunLoopMainExecutor main;
  std::thread loop([&] { main.run(); });
  std::stop_source stop;
  std::atomic<bool> running = false;
  std::atomic<bool> finished = false;
  std::thread waiter([&] {
    main.runOnMainThread(
        [&] {
          // Tells the test that the job has begun, so the stop arrives in the middle of it and not
          // while it is still queued.
          running = true;
          while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
          // Keeps the job going for a while after the stop; a waiter that left at the stop itself
          // would find `finished` still false.
          std::this_thread::sleep_for(50ms);
          finished = true;
        },
        true, stop.get_token());
    EXPECT_TRUE(finished.load()) << "the waiter left while its job still ran";
  });
  while (!running) std::this_thread::sleep_for(1ms);
  stop.request_stop();
  waiter.join();
  main.post([&] { main.requestTermination(); });
  loop.join();
}

TEST(Deadlines, ADelayBeyondTheClockWaitsForEverInsteadOfOverflowing) {
  using Clock = MainExecutor::SteadyClock;
  const auto now = Clock::time_point(10s);
  EXPECT_EQ(saturatingDeadline(now, 5s), Clock::time_point(15s));
  EXPECT_EQ(saturatingDeadline(now, Clock::duration::max()), Clock::time_point::max());
  // A negative delay is cut to zero, so the deadline is now and not 5s in the past.
  EXPECT_EQ(saturatingDeadline(now, -5s), now);

  ManualMainExecutor main;
  bool fired = false;
  main.postAfter(Clock::duration::max(), [&] { fired = true; });
  // The timer's deadline is the largest time point, so even a year of virtual time does not reach
  // it; a sum that wrapped round to the past would have fired at once.
  main.advance(std::chrono::hours(24 * 365));
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace dedava
