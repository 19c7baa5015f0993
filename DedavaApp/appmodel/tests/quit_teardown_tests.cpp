// Bounded waits of the quit handling, on real and on virtual clocks, and a
// reply posted to a main thread that a modal loop holds.
#include "appmodel/quit_teardown.h"
#include "async/job.h"
#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace dedava {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both parameters are taken by value, so the coroutine frame keeps its own share of the flag and
// the write stays valid however late it comes. The flag is set after the sleep, so a false flag
// means that the operation has not ended.
Task<void> sleepThenMark(std::chrono::milliseconds duration, std::shared_ptr<std::atomic<bool>> done) {
  co_await sleepFor(duration);
  *done = true;
}

// Builds the operation without starting it: the sleep begins when runWithDeadline calls the
// lambda.
QuitTeardown::Operation sleeping(std::chrono::milliseconds duration, std::shared_ptr<std::atomic<bool>> done) {
  return [duration, done] { return sleepThenMark(duration, done); };
}

// Wraps the awaited call in a Task that spawn can run. The operation is moved into this frame's
// parameter, which lives until the wait ends. The result is true when the operation ended first
// and false when the deadline did.
Task<bool> bounded(double seconds, QuitTeardown::Operation operation) {
  co_return co_await QuitTeardown::runWithDeadline(seconds, std::move(operation));
}

TEST(QuitTeardown, DeadlinesNeverOverflow) {
  const double infinity = std::numeric_limits<double>::infinity();
  // An empty deadline means waiting without a limit, which is what zero, negative, NaN and
  // infinite seconds come to.
  EXPECT_EQ(QuitTeardown::deadline(0), std::nullopt);
  EXPECT_EQ(QuitTeardown::deadline(-3), std::nullopt);
  EXPECT_EQ(QuitTeardown::deadline(std::nan("")), std::nullopt);
  EXPECT_EQ(QuitTeardown::deadline(infinity), std::nullopt) << "infinity waits for the operation as zero does";
  EXPECT_EQ(QuitTeardown::deadline(2.5), std::chrono::nanoseconds(2'500'000'000));
  // 1e300 s lies far beyond the roughly 292 years that 64-bit nanoseconds can hold, so the value
  // is capped at the maximum instead of being converted.
  EXPECT_EQ(QuitTeardown::deadline(1e300), std::chrono::nanoseconds::max());
}

TEST(QuitTeardown, RealTimeOneSecondFinishesUnderTheDeadlineAndFiveSecondsTimesOutButCompletes) {
  constexpr double helperStopDeadline = 2.5;  // the quit's for the helper processes
  RunLoopMainExecutor main;
  auto quick = std::make_shared<std::atomic<bool>>(false);
  auto started = Clock::now();
  auto job = spawn(main, bounded(helperStopDeadline, sleeping(1000ms, quick)));
  ASSERT_TRUE(main.pumpUntil([&] { return job.isDone(); }, 30s));
  auto took = Clock::now() - started;
  EXPECT_TRUE(job.result());
  EXPECT_GE(took, 1s);
  // Staying under 2 s shows that the wait ended with the operation after about 1 s and did not use
  // up the 2.5 s.
  EXPECT_LT(took, 2s);

  auto slow = std::make_shared<std::atomic<bool>>(false);
  started = Clock::now();
  job = spawn(main, bounded(helperStopDeadline, sleeping(5000ms, slow)));
  ASSERT_TRUE(main.pumpUntil([&] { return job.isDone(); }, 30s));
  took = Clock::now() - started;
  EXPECT_FALSE(job.result());
  EXPECT_GE(took, 2500ms);
  // The upper bound is below the operation's 5 s, so a wait that ended with the operation would
  // fail here.
  EXPECT_LT(took, 4s);
  EXPECT_FALSE(*slow);
  ASSERT_TRUE(main.pumpUntil([&] { return slow->load(); }, 30s)) << "the operation goes on after the time-out";
  EXPECT_GE(Clock::now() - started, 5s);
}

TEST(QuitTeardown, WithoutADeadlineTheOperationRunsToItsEnd) {
  const double infinity = std::numeric_limits<double>::infinity();
  for (double seconds : {0.0, -1.0, infinity, std::nan("")}) {
    SCOPED_TRACE(seconds);
    ManualMainExecutor main;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto job = spawn(main, bounded(seconds, sleeping(100'000ms, done)));
    // 99 s leave the 100 s sleep one second short. The next step reaches it exactly, so the job is
    // done neither sooner nor later.
    main.advance(99s);
    EXPECT_FALSE(job.isDone());
    main.advance(1s);
    ASSERT_TRUE(job.isDone());
    EXPECT_TRUE(job.result());
  }
}

TEST(QuitTeardown, CancellingTheWaiterNeitherStopsTheJobsNorEndsTheWaitEarly) {
  ManualMainExecutor main;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto job = spawn(main, bounded(5, sleeping(10'000ms, done)));
  // Starts the job first, so that the cancel meets a waiter already inside the bounded wait and
  // not a job that never began.
  main.runUntilIdle();
  job.cancel();
  // 4 s and 1 s reach the 5 s deadline. The last 5 s bring the clock to 10 s, where the sleeping
  // operation sets its flag.
  main.advance(4s);
  EXPECT_FALSE(job.isDone());
  main.advance(1s);
  ASSERT_TRUE(job.isDone());
  EXPECT_FALSE(job.result());
  main.advance(5s);
  EXPECT_TRUE(*done);
}

TEST(QuitTeardown, ABlockPostedDuringNestedPumpingRunsInsideIt) {
  auto main = std::make_shared<ManualMainExecutor>();
  installMainExecutor(main);
  std::vector<std::string> ran;
  main->post([&] {
    ran.push_back("modal panel opens");
    bool replied = false;
    // The reply is posted from a second thread, while the plain bool is written and read on the
    // main thread. That is why it needs no atomic.
    std::thread other([&] {
      installedMainExecutor()->post([&] {
        ran.push_back(main->isMainThread() ? "reply on the main thread" : "reply elsewhere");
        replied = true;
      });
    });
    EXPECT_TRUE(main->pumpUntil([&] { return replied; }, 10s));
    // Joined before the block returns: the thread refers to the block's locals, and destroying a
    // joinable thread would end the program.
    other.join();
    ran.push_back("modal panel closes");
  });
  main->runUntilIdle();
  // Takes the process-wide executor away again, so that later tests do not post to this one.
  installMainExecutor(nullptr);
  EXPECT_EQ(ran, (std::vector<std::string>{"modal panel opens", "reply on the main thread", "modal panel closes"}));
}

}  // namespace
}  // namespace dedava
