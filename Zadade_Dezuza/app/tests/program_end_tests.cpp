// The program's bounded end without a window, as session-run ends after its
// run, over the session model as the program makes it on a real-time loop:
// a helper stop and a run's task that never end hold it for the quit's
// helper-stop deadline and the one limit of the loop's last serving, and no
// longer; the helpers are stopped once.
#include "app/dezuza_program_end.h"
#include "app/dezuza_program_wiring.h"
#include "app/dezuza_quit_controller.h"
#include "appmodel/quit_teardown.h"
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dedava::dezuza {
namespace {

using namespace std::chrono_literals;

// A task that answers no stop: it ends once `held` is resumed.
Task<void> heldUntilResumed(std::shared_ptr<FirstResume> held) { co_await *held; }

// Resumes what it holds when it goes, or after `limit` at the latest, so that
// an end that waits for them without a bound fails the test instead of
// hanging it.
class Release {
 public:
  Release(std::vector<std::shared_ptr<FirstResume>> held, std::chrono::seconds limit)
      : held_(std::move(held)), thread_([this, limit](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          changed_.wait_for(lock, stop, limit, [] { return false; });
          for (const auto& each : held_) each->resume(true);
        }) {}

 private:
  std::vector<std::shared_ptr<FirstResume>> held_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::jthread thread_;
};

TEST(ProgramEnd, AHelperStopAndADrainThatNeverEndHoldTheEndAfterARunOnlyForTheirBounds) {
  // The user's settings file is found once per process: in a folder of this run.
  static dedava::testing::ScratchFolder home("program-end-home");
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  dedava::testing::ScratchFolder scratch("program-end");
  dedava::testing::ScopedEnvironmentValue mocks("DEDAVA_USE_MOCKS", "1");
  dedava::testing::ScopedEnvironmentValue library("DEDAVA_LIBRARY_ROOT",
                                                  (scratch.path() / "Library" / "Projects").string());
  RunLoopMainExecutor main;
  BackgroundPool background(2);
  auto made = DezuzaProgramWiring::makeApplicationModel(main, background, {"session-run"});
  const auto model = DezuzaProgramWiring::makeSessionModel(std::move(made), {});

  // A task of the run that answers no stop (the teardown's drain waits for
  // it), and a helper stop that never ends.
  const auto heldTask = std::make_shared<FirstResume>();
  const auto heldStop = std::make_shared<FirstResume>();
  const Job<void> task = spawn(main, heldUntilResumed(heldTask));
  model->noticeRetryTasks.emplace(Uuid::random(), task);
  int stops = 0;
  std::function<Task<void>()> stopper = [&stops, heldStop] {
    ++stops;
    return heldUntilResumed(heldStop);
  };
  const auto bound = std::chrono::duration<double>(DezuzaQuitController::helperStopDeadlineSeconds) +
                     DezuzaProgramEnd::liveJobsLimit + 1s;
  std::size_t left = 0;
  std::chrono::steady_clock::duration took{};
  {
    Release release({heldTask, heldStop}, 15s);
    const auto started = std::chrono::steady_clock::now();
    left = DezuzaProgramEnd::endAfterRun(main, model, stopper);
    took = std::chrono::steady_clock::now() - started;
  }
  EXPECT_LT(took, bound) << "the end waited for the stop or the drain past its bounds";
  EXPECT_GE(took, DezuzaProgramEnd::liveJobsLimit) << "the end did not wait for its tasks";
  EXPECT_EQ(stops, 1) << "the helpers were not stopped once";
  EXPECT_GE(left, 1u) << "the held task was not counted as left";

  // Released, what was left ends before the loop goes.
  EXPECT_TRUE(main.pumpUntil([&] { return main.liveJobCount() == 0; }, 10s)) << main.liveJobCount();
}

}  // namespace
}  // namespace dedava::dezuza
