// The main executor on Qt's loop: order of jobs and timers, jobs from other
// threads, nested pumps with and without a limit, and termination, which
// ends the application's loop and every nested pump.
#include "look/qt/dezuza_qt_main_executor.h"

#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dedava::dezuza {
namespace {

using namespace std::chrono_literals;
using testing::offscreenApplication;

TEST(QtMainExecutor, RunsJobsAndTimersInOrderFromAnyThread) {
  offscreenApplication();
  QtMainExecutor executor;
  std::vector<std::string> ran;
  executor.postAfter(30ms, [&] { ran.push_back("late"); });
  executor.postAfter(5ms, [&] { ran.push_back("soon"); });
  executor.post([&] { ran.push_back("first"); });
  executor.post([&] { ran.push_back("second"); });
  bool fromThread = false;
  std::thread other([&] { executor.post([&] { fromThread = executor.isMainThread(); }); });
  other.join();
  EXPECT_TRUE(ran.empty());  // never inside the call
  EXPECT_TRUE(executor.pumpUntil([&] { return ran.size() == 4; }, 10s));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "soon", "late"}));
  EXPECT_TRUE(fromThread);
  EXPECT_TRUE(executor.isMainThread());
  executor.post([] { throw std::runtime_error("A job failed."); });  // logged and dropped
  bool after = false;
  executor.post([&] { after = true; });
  EXPECT_TRUE(executor.pumpUntil([&] { return after; }, 10s));
}

TEST(QtMainExecutor, APumpEndsAtItsLimitOrOnTermination) {
  offscreenApplication();
  QtMainExecutor executor;
  EXPECT_FALSE(executor.pumpUntil([] { return false; }, 50ms));
  // Inside the application's loop, a nested pump ends on termination, and so does the loop.
  bool pumped = true;
  executor.post([&] {
    executor.postAfter(20ms, [&] { executor.requestTermination(); });
    pumped = executor.pumpUntil([] { return false; });
  });
  QTimer guard;  // should termination not arrive
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(10s);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(pumped);
  EXPECT_TRUE(executor.isTerminationRequested());
  EXPECT_FALSE(executor.pumpUntil([] { return false; }));  // after termination, no pump waits
}

}  // namespace
}  // namespace dedava::dezuza
