// Tasks, jobs, background work and sleeps on the manual executor.
#include "async/background_pool.h"
#include "async/job.h"
#include "async/loop_executors.h"
#include "project/processing_timeline.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace dedava {
namespace {

using namespace std::chrono_literals;

// Serves the main loop until the job is done, giving up after 10s, then returns its value or
// throws its error. Serving it here is what lets work from a pool thread come back to the main
// executor.
template <typename T>
T finish(ManualMainExecutor& main, const Job<T>& job) {
  EXPECT_TRUE(main.pumpUntil([&] { return job.isDone(); }, 10s));
  return job.result();
}

Task<int> addLater(int a, int b) { co_return a + b; }

Task<std::string> labelOfContext() {
  const TaskContext& context = co_await currentContext();
  co_return context.journalLabel;
}

Task<int> failing() {
  throw std::runtime_error("the inner task failed");
  // Never reached; it makes the function a coroutine, so the error travels in the task to whoever
  // awaits it.
  co_return 0;
}

// With the label "pass 1" the parts are 2 + 3 = 5, the label read by an inner task, and the caught
// error's text: "5 pass 1 / the inner task failed".
Task<std::string> nested() {
  int sum = co_await addLater(2, 3);
  std::string label = co_await labelOfContext();
  try {
    co_await failing();
  } catch (const std::runtime_error& error) {
    label += std::string(" / ") + error.what();
  }
  co_return std::to_string(sum) + " " + label;
}

TEST(Tasks, AwaitedTasksReturnValuesPassErrorsAndShareTheirAwaitersContext) {
  ManualMainExecutor main;
  TaskContext context;
  context.journalLabel = "pass 1";
  auto job = spawn(main, nested(), context);
  EXPECT_FALSE(job.isDone()) << "a job starts after spawn returns";
  EXPECT_EQ(finish(main, job), "5 pass 1 / the inner task failed");
}

Task<std::string> labelsAroundAnotherContext() {
  TaskContext other;
  other.journalLabel = "pass 2";
  // `other` is a local of this coroutine's frame, so it lives on while the inner task is awaited.
  std::string inner = co_await withContext(other, labelOfContext());
  // Awaited without withContext, so this one reads the label given at spawn: "pass 2" from the
  // line above, then "pass 1".
  co_return inner + " " + co_await labelOfContext();
}

TEST(Tasks, ATaskAwaitedWithAnotherContextSeesThatOneAndItsAwaiterKeepsItsOwn) {
  ManualMainExecutor main;
  TaskContext context;
  context.journalLabel = "pass 1";
  EXPECT_EQ(finish(main, spawn(main, labelsAroundAnotherContext(), context)), "pass 2 pass 1");
}

Task<bool> backgroundRoundTrip(BackgroundPool& pool, MainExecutor& main, std::thread::id* workThread) {
  // The lambda runs on a pool thread and writes through the pointer. The test reads the thread's
  // id after the job is done, so the write has happened by then.
  int value = co_await runInBackground(pool, [workThread](const TaskContext&) {
    *workThread = std::this_thread::get_id();
    return 21 * 2;
  });
  // Checked right after the await: the value 42 has arrived and the task is on the main thread
  // again.
  bool backOnMain = main.isMainThread() && value == 42;
  try {
    co_await runInBackground(pool, [](const TaskContext&) { throw std::runtime_error("disk full"); });
    // Reached only if the error thrown on the pool got lost on its way back.
    co_return false;
  } catch (const std::runtime_error& error) {
    // Tested again in the handler, since a failing job must also bring its awaiter back to the
    // main thread.
    co_return backOnMain && std::string(error.what()) == "disk full" && main.isMainThread();
  }
}

TEST(Tasks, BackgroundWorkRunsOffTheMainThreadAndResumesOnIt) {
  ManualMainExecutor main;
  BackgroundPool pool(2);
  std::thread::id workThread;
  auto job = spawn(main, backgroundRoundTrip(pool, main, &workThread));
  EXPECT_TRUE(finish(main, job));
  EXPECT_NE(workThread, std::this_thread::get_id());
}

// True when the whole duration passed, false when a cancel cut it short.
Task<bool> sleeper(std::chrono::seconds duration) { co_return co_await sleepFor(duration); }

TEST(Tasks, SleepsFollowTheInjectedClockAndEndEarlyWhenCancelled) {
  ManualMainExecutor main;
  auto full = spawn(main, sleeper(5s));
  auto cut = spawn(main, sleeper(5s));
  main.runUntilIdle();
  // 4s of 5s: both sleepers still wait, so the one cancelled next ends early while the other needs
  // the last second.
  main.advance(4s);
  EXPECT_FALSE(full.isDone());
  cut.cancel();
  // The cancelled sleeper is resumed by the loop, so it is done after this run and not before.
  main.runUntilIdle();
  ASSERT_TRUE(cut.isDone());
  EXPECT_FALSE(cut.result()) << "a cancelled sleep answers false";
  main.advance(1s);
  ASSERT_TRUE(full.isDone());
  EXPECT_TRUE(full.result());

  // Already cancelled before it sleeps: no wait at all.
  std::stop_source stopped;
  // Stopped before the spawn, and the clock is not advanced afterwards: the job can end only
  // because the sleep sees the stop at once.
  stopped.request_stop();
  TaskContext context;
  context.stopToken = stopped.get_token();
  auto never = spawn(main, sleeper(1000s), context);
  main.runUntilIdle();
  ASSERT_TRUE(never.isDone());
  EXPECT_FALSE(never.result());
}

Task<int> slowValue(int value) {
  // The sleep's answer is ignored, so a cancelled slowValue still returns its value instead of
  // throwing.
  co_await sleepFor(10s);
  co_return value;
}

Task<int> waitFor(Job<int> job, std::atomic<int>* handlerRuns) {
  // The handler counts its runs, which tells a waiter that was cancelled from one that got the
  // value.
  co_return co_await job.wait([handlerRuns] { ++*handlerRuns; });
}

TEST(Jobs, SeveralWaitersGetTheValueAndACancelledWaiterRunsItsHandler) {
  ManualMainExecutor main;
  auto job = spawn(main, slowValue(7));
  std::atomic<int> handlerRuns = 0;
  auto first = spawn(main, waitFor(job, &handlerRuns));
  auto second = spawn(main, waitFor(job, &handlerRuns));
  auto impatient = spawn(main, waitFor(job, &handlerRuns));
  // Brings the job into its sleep and the three waiters into their waits, so that the cancel below
  // meets a waiter already suspended.
  main.runUntilIdle();
  impatient.cancel();
  main.runUntilIdle();
  ASSERT_TRUE(impatient.isDone());
  EXPECT_THROW(impatient.result(), CancelledError);
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_FALSE(job.isDone()) << "the job outlives a cancelled waiter";

  // Ends the job's 10s sleep; the two remaining waiters then both get 7 and the handler count
  // stays at 1.
  main.advance(10s);
  EXPECT_EQ(finish(main, first), 7);
  EXPECT_EQ(finish(main, second), 7);
  EXPECT_EQ(handlerRuns, 1);
  // A waiter that comes after the end gets the value at once.
  auto late = spawn(main, waitFor(job, &handlerRuns));
  EXPECT_EQ(finish(main, late), 7);
}

Task<int> cancelledSleeper() {
  bool slept = co_await sleepFor(100s);
  // Turns the sleep's false into an error, so that result() throws after a cancel, unlike
  // sleeper(), which ends normally with false.
  if (!slept) throw CancelledError();
  co_return 1;
}

TEST(Jobs, CancellingAJobStopsItsTokenAndAParentStopReachesIt) {
  ManualMainExecutor main;
  auto job = spawn(main, cancelledSleeper());
  main.runUntilIdle();
  job.cancel();
  main.runUntilIdle();
  ASSERT_TRUE(job.isDone());
  EXPECT_TRUE(job.isCancelled());
  EXPECT_THROW(job.result(), CancelledError);

  std::stop_source parent;
  TaskContext context;
  // The child is never cancelled through its own handle: the stop reaches it from the token it was
  // spawned with.
  context.stopToken = parent.get_token();
  auto child = spawn(main, cancelledSleeper(), context);
  main.runUntilIdle();
  parent.request_stop();
  main.runUntilIdle();
  ASSERT_TRUE(child.isDone());
  EXPECT_THROW(child.result(), CancelledError);
}

// What the ending program relies on: every job counts from its spawn until
// its frame goes (run to its end, or dropped unstarted with the executor it
// was posted to), and one call stops them all, so serving the loop ends them.
TEST(Jobs, TheMainExecutorCountsItsLiveJobsAndStopsThemAll) {
  ManualMainExecutor main;
  std::atomic<int> handlerRuns = 0;
  auto sleeping = spawn(main, sleeper(100s));
  // Two jobs in one line, the slow one and its waiter; with the sleeper above that makes three.
  auto waiting = spawn(main, waitFor(spawn(main, slowValue(1)), &handlerRuns));
  EXPECT_EQ(main.liveJobCount(), 3u);
  {
    ManualMainExecutor elsewhere;
    // Starts on `elsewhere` but counts with `main`. `elsewhere` is never run, so the end of the
    // block drops the job unstarted and the count goes from 4 back to 3.
    auto unstarted = spawn(elsewhere, main, addLater(1, 2));
    EXPECT_EQ(main.liveJobCount(), 4u);
  }
  EXPECT_EQ(main.liveJobCount(), 3u) << "a job dropped unstarted still counts";
  auto quick = spawn(main, addLater(1, 2));
  main.runUntilIdle();
  EXPECT_EQ(finish(main, quick), 3);
  EXPECT_EQ(main.liveJobCount(), 3u) << "the suspended ones count";

  main.cancelLiveJobs();
  // The cancel alone ends no frame; the jobs have to be resumed here to run to their ends before
  // the count can reach 0.
  main.runUntilIdle();
  EXPECT_EQ(main.liveJobCount(), 0u);
  ASSERT_TRUE(sleeping.isDone());
  // The jobs end in different ways: the sleeper returns false, while the cancelled waiter runs its
  // handler once and throws.
  EXPECT_FALSE(sleeping.result());
  ASSERT_TRUE(waiting.isDone());
  EXPECT_THROW(waiting.result(), CancelledError);
  EXPECT_EQ(handlerRuns, 1);
}

struct Model {
  int touched = 0;
};

TEST(Jobs, WeaklyHeldModelJobsSkipAModelThatIsGone) {
  ManualMainExecutor main;
  auto model = std::make_shared<Model>();
  auto body = [](std::weak_ptr<Model> weak) -> Task<void> {
    // The model is held just for this statement, so the job does not keep it alive any longer than
    // that.
    if (auto strong = weak.lock()) ++strong->touched;
    co_return;
  };
  auto kept = spawnWeak(main, std::weak_ptr<Model>(model), body);
  main.runUntilIdle();
  EXPECT_EQ(model->touched, 1);

  auto gone = std::make_shared<Model>();
  std::weak_ptr<Model> weak = gone;
  auto job = spawnWeak(main, weak, [](std::weak_ptr<Model>) -> Task<void> {
    ADD_FAILURE() << "ran for a model that is gone";
    co_return;
  });
  // Dropped after the spawn and before the first run, so the job finds no model when it starts; it
  // must still end as done, without running the body.
  gone.reset();
  main.runUntilIdle();
  EXPECT_TRUE(job.isDone());
  EXPECT_TRUE(kept.isDone());
}

Task<std::vector<std::string>> timedStages(BackgroundPool& pool, std::filesystem::path package) {
  // Takes its own copy of the path, as it runs on a pool thread.
  auto work = [package](const TaskContext& context) {
    // Returns three ids: the outer stage's own, the root the inner stage sees, and the inner
    // stage's own. `outer` can be captured by reference because the inner stage runs to its end
    // inside the outer one's call.
    return ProcessingTimeline::recording(context, package, "analysis", std::nullopt, [](const TaskContext& outer) {
      return ProcessingTimeline::recording(outer, "analysis.transcribe", [&outer](const TaskContext& inner) {
        return std::vector<std::string>{outer.timingScope->id.text(), inner.timingScope->rootID.text(),
                                        inner.timingScope->id.text()};
      });
    });
  };
  auto ids = co_await runInBackground(pool, std::move(work));
  co_return ids;
}

TEST(Tasks, TheTaskContextCarriesTheTimingScopeSoStagesNest) {
  ManualMainExecutor main;
  BackgroundPool pool(1);
  testing::ScratchFolder package("async-timeline");
  auto ids = finish(main, spawn(main, timedStages(pool, package.path())));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], ids[1]) << "the nested stage's root is the outer stage";
  // The inner stage has an id of its own; equal ids would mean that no second stage was opened.
  EXPECT_NE(ids[1], ids[2]);
}

}  // namespace
}  // namespace dedava
