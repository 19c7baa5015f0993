// The quit path on the virtual clock: what each attempt waits for, when it
// is cancelled and with which message, that a save left running by an
// overdue attempt is waited on (never started again), and what the ending
// runs once more.
#include "app/dezuza_quit_controller.h"
#include "app/dezuza_process_services.h"

#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace dedava::dezuza {

namespace {

using namespace std::chrono_literals;

// A save or a stop that takes `duration` on the virtual clock and may fail.
Task<void> work(std::chrono::milliseconds duration, std::shared_ptr<int> finished, bool fails = false) {
  co_await sleepFor(duration);
  ++*finished;
  if (fails) throw std::runtime_error("The disk is full.");
}

struct QuitRig {
  ManualMainExecutor main;
  int savesStarted = 0;
  std::shared_ptr<int> savesFinished = std::make_shared<int>(0);
  std::shared_ptr<int> stopsFinished = std::make_shared<int>(0);
  int stopsStarted = 0;
  int pointsOfNoReturn = 0;
  std::vector<std::string> cancelled;
  std::vector<std::string> unfinished;
  bool terminated = false;
  std::vector<std::chrono::milliseconds> saveDurations;  // one per save asked for; none left: nothing to save
  std::optional<std::chrono::milliseconds> stopDuration;
  bool saveFails = false;
  std::shared_ptr<DezuzaQuitController> quit;

  QuitRig() {
    DezuzaQuitController::Hooks hooks;
    hooks.prepareSave = [this]() -> std::optional<Job<void>> {
      if (saveDurations.empty()) return std::nullopt;
      const auto duration = saveDurations.front();
      saveDurations.erase(saveDurations.begin());
      ++savesStarted;
      return spawn(main, work(duration, savesFinished, saveFails));
    };
    hooks.pointOfNoReturn = [this] { ++pointsOfNoReturn; };
    hooks.helperStopper = [this]() -> std::function<Task<void>()> {
      if (!stopDuration) return nullptr;
      return [this] {
        ++stopsStarted;
        return work(*stopDuration, stopsFinished);
      };
    };
    hooks.quitCancelled = [this](const std::string& message) { cancelled.push_back(message); };
    hooks.unfinishedAtExit = [this](const std::string& message) { unfinished.push_back(message); };
    hooks.terminate = [this] { terminated = true; };
    quit = DezuzaQuitController::make(main, std::move(hooks));
  }
  // A save or stop that overran its deadline, and the timer of a deadline
  // that was met, still sleep on the virtual clock when a test ends: they run
  // to their end here, or their frames would outlive the executor.
  ~QuitRig() {
    for (int second = 0; second < 600 && main.pendingTimerCount() > 0; ++second) main.advance(1s);
    main.runUntilIdle();
    EXPECT_EQ(main.pendingTimerCount(), 0u) << "work still sleeps when the quit's rig ends";
  }
};

TEST(QuitController, WithNothingToSaveAndNoHelpersTheProgramEndsAtOnce) {
  QuitRig rig;
  rig.quit->requestQuit();
  rig.main.runUntilIdle();
  EXPECT_TRUE(rig.terminated);
  EXPECT_EQ(rig.quit->phase(), DezuzaQuitController::Phase::ended);
  EXPECT_EQ(rig.main.now(), MainExecutor::SteadyClock::time_point{}) << "no waiting";
  EXPECT_EQ(rig.pointsOfNoReturn, 1);
}

TEST(QuitController, TheLibraryShowingStopsTheHelpersWithinTheirDeadlineAndEnds) {
  EXPECT_EQ(DezuzaQuitController::helperStopDeadlineSeconds, 2.5);
  QuitRig rig;
  rig.stopDuration = 10s;  // overruns both deadlines
  rig.quit->requestQuit();
  rig.main.runUntilIdle();
  rig.main.advance(2400ms);
  EXPECT_FALSE(rig.terminated);
  EXPECT_EQ(rig.quit->phase(), DezuzaQuitController::Phase::stoppingHelpers);
  rig.main.advance(100ms);
  EXPECT_EQ(rig.quit->phase(), DezuzaQuitController::Phase::ending);
  rig.main.advance(2s);
  EXPECT_TRUE(rig.terminated) << "a stop that overruns does not hold the quit";
  EXPECT_EQ(rig.stopsStarted, 2) << "the ending stops the helpers once more";
  EXPECT_TRUE(rig.cancelled.empty());
}

TEST(QuitController, AHangingSaveCancelsTheQuitAfterTenSecondsAndTheNextAttemptWaitsOnTheSameSave) {
  QuitRig rig;
  rig.saveDurations = {15s, 100ms};
  rig.stopDuration = 1s;
  rig.quit->requestQuit();
  rig.main.runUntilIdle();
  rig.quit->requestQuit();  // already under way: changes nothing
  rig.main.advance(9900ms);
  EXPECT_TRUE(rig.cancelled.empty());
  rig.main.advance(100ms);
  ASSERT_EQ(rig.cancelled.size(), 1u);
  EXPECT_EQ(rig.cancelled.front(),
            "Quit was cancelled \u2014 saving the session failed (the save did not finish in 10 seconds). Nothing has "
            "been lost from the screen; fix the disk or retry quitting.");
  EXPECT_EQ(rig.quit->phase(), DezuzaQuitController::Phase::idle);
  EXPECT_FALSE(rig.terminated);
  EXPECT_EQ(rig.stopsStarted, 0) << "a cancelled quit leaves the helpers running";
  EXPECT_EQ(rig.pointsOfNoReturn, 0);

  // Quit again while the first save still runs: no second save starts; the
  // attempt waits on the first with a fresh deadline.
  rig.main.advance(1s);
  rig.quit->requestQuit();
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.savesStarted, 1);
  rig.main.advance(4s);  // the first save lands at 15 s
  EXPECT_EQ(*rig.savesFinished, 1);
  EXPECT_EQ(rig.cancelled.size(), 1u);
  rig.main.advance(1s);     // the helpers stop
  rig.main.advance(100ms);  // the ending's own save
  rig.main.advance(1s);     // the helpers once more
  EXPECT_TRUE(rig.terminated);
  EXPECT_EQ(rig.savesStarted, 2);
  EXPECT_EQ(*rig.savesFinished, 2);
  EXPECT_TRUE(rig.unfinished.empty());
}

TEST(QuitController, AFailedSaveCancelsWithItsOwnReason) {
  QuitRig rig;
  rig.saveDurations = {1s};
  rig.saveFails = true;
  rig.quit->requestQuit();
  rig.main.runUntilIdle();
  rig.main.advance(1s);
  ASSERT_EQ(rig.cancelled.size(), 1u);
  EXPECT_EQ(rig.cancelled.front(),
            "Quit was cancelled \u2014 saving the session failed (The disk is full.). Nothing has been lost from the "
            "screen; fix the disk or retry quitting.");
  EXPECT_FALSE(rig.terminated);
}

TEST(QuitController, TheEndingRunsTheSaveOnTheLoopAndReportsOneThatDidNotFinish) {
  QuitRig rig;
  rig.saveDurations = {1s, 5s};  // the ending's save overruns its 2 seconds
  rig.quit->requestQuit();
  rig.main.runUntilIdle();
  rig.main.advance(1s);
  EXPECT_EQ(rig.quit->phase(), DezuzaQuitController::Phase::ending);
  rig.main.advance(1900ms);
  EXPECT_FALSE(rig.terminated);
  rig.main.advance(100ms);
  EXPECT_TRUE(rig.terminated);
  ASSERT_EQ(rig.unfinished.size(), 1u);
  EXPECT_EQ(rig.unfinished.front(), DezuzaQuitController::unfinishedAtExitMessage(2));
  EXPECT_NE(rig.unfinished.front().find("did not finish in 2 seconds"), std::string::npos);

  // A save that needs the loop finishes when the ending gives it time.
  QuitRig quick;
  quick.saveDurations = {1s, 1500ms};
  quick.quit->requestQuit();
  quick.main.runUntilIdle();
  quick.main.advance(2500ms);
  EXPECT_TRUE(quick.terminated);
  EXPECT_EQ(*quick.savesFinished, 2);
  EXPECT_TRUE(quick.unfinished.empty());
}

TEST(QuitController, ATerminationTheModelsAskForBecomesAQuitRequest) {
  ManualMainExecutor loop;
  int requests = 0;
  DezuzaProcessServices services;
  const auto askToQuit = services.quitRequestOn(loop);
  askToQuit();
  loop.runUntilIdle();
  EXPECT_EQ(requests, 0) << "no quit path yet";
  services.setQuitRequest([&] { ++requests; });
  askToQuit();
  EXPECT_EQ(requests, 0) << "the request runs on the loop";
  loop.runUntilIdle();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(loop.isTerminationRequested());
  services.setQuitRequest({});
  askToQuit();
  loop.runUntilIdle();
  EXPECT_EQ(requests, 1) << "the quit path has gone";
}

}  // namespace
}  // namespace dedava::dezuza
