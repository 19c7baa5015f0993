// The owner-thread checks of a Lifetime, in a program built with them on in
// every build type (elsewhere only Debug and instrumented builds have them):
// each look at the object from a thread other than the one that made its
// Lifetime stops the program and names the use; the same uses on the
// owner's thread, and a worker's report posted there first, run as usual.
#include "async/job.h"
#include "async/lifetime.h"
#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dedava {
namespace {

static_assert(Lifetime::checksOwnerThread, "this program is built with the owner-thread checks on");

constexpr const char* misused = "ran on a thread that does not own the object";

// Runs `use` on a thread of its own and waits for it.
void onAnotherThread(const std::function<void()>& use) { std::thread(use).join(); }

// Resumes the awaiting task on a thread of its own, as an awaiter that
// forgot to go back to the task's executor would.
struct ResumedOnAWorker {
  std::thread* worker = nullptr;
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    *worker = std::thread([awaiting] { awaiting.resume(); });
  }
  void await_resume() const {}
};

Task<void> awaitResumedOnAWorker(const Lifetime& owner, std::thread& worker) {
  ResumedOnAWorker resumed{&worker};
  co_await guarded(owner, resumed);
}

class LifetimeOwnerThread : public ::testing::Test {
 protected:
  // The program runs threads of its own: each death test starts afresh.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LifetimeOwnerThread, EachLookAtTheObjectFromAnotherThreadStopsTheProgramNamingTheUse) {
  struct Case {
    std::string name;
    std::function<void()> use;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a guarded callback run by a worker",
       [] {
         Lifetime lifetime;
         auto callback = lifetime.guard([] {});
         onAnotherThread(callback);
       },
       "a guarded callback, a guarded await or whileAlive looking at its object"},
      {"a guarded await resumed on a worker",
       [] {
         ManualMainExecutor main;
         Lifetime lifetime;
         std::thread worker;
         auto job = spawn(main, awaitResumedOnAWorker(lifetime, worker));
         main.runUntilIdle();
         worker.join();
       },
       "a guarded callback, a guarded await or whileAlive looking at its object"},
      {"a task begun by whileAlive on a worker",
       [] {
         ManualMainExecutor main;
         Lifetime lifetime;
         auto job = spawn(main, whileAlive(lifetime.watch(), []() -> Task<int> { co_return 1; }));
         onAnotherThread([&main] { main.runUntilIdle(); });
       },
       "a guarded callback, a guarded await or whileAlive looking at its object"},
      {"a watch looked at by a worker",
       [] {
         Lifetime lifetime;
         const Lifetime::Watch watch = lifetime.watch();
         onAnotherThread([watch] { (void)watch.isAlive(); });
       },
       "a guarded callback, a guarded await or whileAlive looking at its object"},
      {"a guarded callback made on a worker",
       [] {
         Lifetime lifetime;
         onAnotherThread([&lifetime] { (void)lifetime.guard([] {}); });
       },
       "a Lifetime's watch or guarded callback being made"},
      {"a lifetime ended by a worker",
       [] {
         Lifetime lifetime;
         onAnotherThread([&lifetime] { lifetime.end(); });
       },
       "a Lifetime being ended"},
      {"an object destroyed by a worker",
       [] {
         auto lifetime = std::make_unique<Lifetime>();
         onAnotherThread([&lifetime] { lifetime.reset(); });
       },
       "a Lifetime ended by its object's destructor"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_DEATH(each.use(), each.said + " " + misused);
  }
}

TEST_F(LifetimeOwnerThread, AWorkersReportPostedToTheOwnersThreadIsGuardedThere) {
  ManualMainExecutor main;
  auto lifetime = std::make_unique<Lifetime>();
  std::vector<double> shown;
  auto show = lifetime->guard([&shown](double fraction) { shown.push_back(fraction); });
  auto report = [&main, show](double fraction) { main.post([show, fraction]() mutable { show(fraction); }); };
  onAnotherThread([&report] { report(0.25); });
  main.runUntilIdle();
  onAnotherThread([&report] { report(0.5); });
  lifetime.reset();
  main.runUntilIdle();
  EXPECT_EQ(shown, std::vector<double>{0.25}) << "the report that arrived after the object went shows nothing";
}

TEST_F(LifetimeOwnerThread, EveryUseOnTheOwnersThreadRunsAsUsual) {
  ManualMainExecutor main;
  auto lifetime = std::make_unique<Lifetime>();
  int calls = 0;
  auto count = lifetime->guard([&calls] { ++calls; });
  count();
  auto made = spawn(main, whileAlive(lifetime->watch(), []() -> Task<int> { co_return 7; }));
  auto sleeping = [](const Lifetime& owner) -> Task<bool> {
    auto sleep = sleepFor(std::chrono::seconds(1));
    co_return co_await guarded(owner, sleep);
  };
  auto slept = spawn(main, sleeping(*lifetime));
  main.runUntilIdle();
  main.advance(std::chrono::seconds(1));
  ASSERT_TRUE(made.isDone());
  ASSERT_TRUE(slept.isDone());
  EXPECT_EQ(made.result(), 7);
  EXPECT_TRUE(slept.result());
  lifetime.reset();
  count();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace dedava
