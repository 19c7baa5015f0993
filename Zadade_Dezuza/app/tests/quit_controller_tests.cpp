// The quit path on the virtual clock: what each attempt waits for, when it
// is cancelled and with which message, that a save left running by an
// overdue attempt is waited on (never started again), that the helpers are
// stopped once, and what the ending runs once more and reports when that
// last save fails; and the last save's failure over a real session model,
// read back from the failure log.
#include "app/dezuza_quit_controller.h"
#include "app/dezuza_process_services.h"

#include "async/loop_executors.h"
#include "foundation/core_log.h"
#include "session/tests/model_test_support.h"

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
  std::vector<std::string> unsaved;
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
    hooks.unsavedAtExit = [this](const std::string& message) { unsaved.push_back(message); };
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
  EXPECT_EQ(rig.quit->phase(), DezuzaQuitController::Phase::ended) << "with nothing to save the ending waits no more";
  rig.main.advance(2s);
  EXPECT_TRUE(rig.terminated) << "a stop that overruns does not hold the quit";
  EXPECT_EQ(rig.stopsStarted, 1) << "the helpers are stopped once";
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
  EXPECT_TRUE(rig.terminated);
  EXPECT_EQ(rig.stopsStarted, 1);
  EXPECT_EQ(rig.savesStarted, 2);
  EXPECT_EQ(*rig.savesFinished, 2);
  EXPECT_TRUE(rig.unsaved.empty());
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

// Each source of a quit over a first save that fails or overruns, and a
// retry in the ending that fails, succeeds or finds nothing to save: the
// person's quit is cancelled with the message and the program keeps running;
// the system's (SIGTERM, SIGINT, logout, the scripted quit) stops the
// helpers and ends the program, with what stayed unsaved reported once.
TEST(QuitController, ASaveThatFailsCancelsThePersonsQuitAndNotTheSystems) {
  struct Row {
    const char* name;
    DezuzaQuitSource source;
    std::vector<std::chrono::milliseconds> saves;  // the first save, then the ending's
    bool secondFails;  // whether the ending's save fails too (the first always fails or overruns)
    bool ends;
    std::optional<std::string> unsaved;
  };
  const std::string full = "The disk is full.";
  const std::vector<Row> rows = {
      {"person, failed", DezuzaQuitSource::person, {1s}, false, false, std::nullopt},
      {"person, overdue", DezuzaQuitSource::person, {12s}, false, false, std::nullopt},
      {"system, failed, nothing left to save",
       DezuzaQuitSource::system,
       {1s},
       false,
       true,
       DezuzaQuitController::failedAtExitMessage(full)},
      {"system, failed, the retry fails",
       DezuzaQuitSource::system,
       {1s, 1s},
       true,
       true,
       DezuzaQuitController::failedAtExitMessage(full)},
      {"system, failed, the retry saves", DezuzaQuitSource::system, {1s, 1s}, false, true, std::nullopt},
      {"system, overdue, and still running at the end",
       DezuzaQuitSource::system,
       {30s},
       false,
       true,
       DezuzaQuitController::unfinishedAtExitMessage(2)},
      {"system, overdue, landing in the ending", DezuzaQuitSource::system, {11s}, false, true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QuitRig rig;
    rig.saveDurations = row.saves;
    rig.stopDuration = 500ms;
    // The first save fails unless it overruns; the ending's fails as the row says.
    const bool overdue = row.saves.front() > 10s;
    rig.saveFails = !overdue;
    rig.quit->requestQuit(row.source);
    rig.main.runUntilIdle();
    rig.main.advance(std::min<std::chrono::milliseconds>(row.saves.front(), 10s));
    rig.saveFails = row.secondFails;
    for (int step = 0; step < 40 && !rig.terminated; ++step) rig.main.advance(100ms);
    EXPECT_EQ(rig.terminated, row.ends);
    if (row.ends) {
      EXPECT_TRUE(rig.cancelled.empty()) << rig.cancelled.front();
      EXPECT_EQ(rig.stopsStarted, 1) << "the helpers are stopped on the way out";
      EXPECT_EQ(rig.pointsOfNoReturn, 1);
      EXPECT_EQ(rig.quit->phase(), DezuzaQuitController::Phase::ended);
    } else {
      ASSERT_EQ(rig.cancelled.size(), 1u);
      const std::string reason = overdue ? DezuzaQuitController::overdueReason(10) : full;
      EXPECT_EQ(rig.cancelled.front(), DezuzaQuitController::cancelledMessage(reason));
      EXPECT_EQ(rig.stopsStarted, 0) << "a cancelled quit leaves the helpers running";
      EXPECT_EQ(rig.pointsOfNoReturn, 0);
      EXPECT_EQ(rig.quit->phase(), DezuzaQuitController::Phase::idle);
    }
    if (row.unsaved) {
      EXPECT_EQ(rig.unsaved, std::vector<std::string>{*row.unsaved});
    } else {
      EXPECT_TRUE(rig.unsaved.empty()) << rig.unsaved.front();
    }
  }
}

// A second request while the first attempt waits on a save that then fails:
// SIGTERM during the person's quit makes it go on to the end as the
// system's; the person's Quit during the system's changes nothing. Neither
// starts a second save.
TEST(QuitController, TheSystemsRequestDuringThePersonsSaveMakesItEnd) {
  for (const auto& [first, second] : {std::pair{DezuzaQuitSource::person, DezuzaQuitSource::system},
                                      std::pair{DezuzaQuitSource::system, DezuzaQuitSource::person}}) {
    SCOPED_TRACE(first == DezuzaQuitSource::person ? "the person first" : "the system first");
    QuitRig rig;
    rig.saveDurations = {2s};
    rig.saveFails = true;
    rig.quit->requestQuit(first);
    rig.main.runUntilIdle();
    rig.main.advance(1s);
    rig.quit->requestQuit(second);
    rig.main.advance(1s);
    rig.main.runUntilIdle();
    EXPECT_TRUE(rig.terminated);
    EXPECT_TRUE(rig.cancelled.empty());
    EXPECT_EQ(rig.savesStarted, 1) << "no second save starts for the second request";
    EXPECT_EQ(rig.unsaved, std::vector<std::string>{DezuzaQuitController::failedAtExitMessage("The disk is full.")});
  }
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
  ASSERT_EQ(rig.unsaved.size(), 1u);
  EXPECT_EQ(rig.unsaved.front(), DezuzaQuitController::unfinishedAtExitMessage(2));
  EXPECT_NE(rig.unsaved.front().find("did not finish in 2 seconds"), std::string::npos);

  // A save that needs the loop finishes when the ending gives it time.
  QuitRig quick;
  quick.saveDurations = {1s, 1500ms};
  quick.quit->requestQuit();
  quick.main.runUntilIdle();
  quick.main.advance(2500ms);
  EXPECT_TRUE(quick.terminated);
  EXPECT_EQ(*quick.savesFinished, 2);
  EXPECT_TRUE(quick.unsaved.empty());
}

TEST(QuitController, TheHelpersAreStoppedOnceOnTheWayOut) {
  QuitRig rig;
  rig.saveDurations = {1s, 1s};
  rig.stopDuration = 1s;
  rig.quit->requestQuit();
  rig.main.runUntilIdle();
  rig.main.advance(1s);  // the save
  rig.main.advance(1s);  // the helpers stop
  rig.main.advance(1s);  // the ending's own save
  EXPECT_TRUE(rig.terminated);
  EXPECT_EQ(rig.stopsStarted, 1) << "the ending stopped the helpers again";
  EXPECT_EQ(*rig.stopsFinished, 1);
}

TEST(QuitController, TheEndingsSaveThatFailsIsReportedNotDropped) {
  QuitRig rig;
  rig.saveDurations = {1s, 500ms};
  rig.quit->requestQuit();
  rig.main.runUntilIdle();
  rig.saveFails = true;  // the first save is under way and lands; the ending's fails
  rig.main.advance(1s);
  EXPECT_TRUE(rig.cancelled.empty());
  rig.main.advance(500ms);
  EXPECT_TRUE(rig.terminated) << "a failed last save does not hold the program";
  EXPECT_EQ(*rig.savesFinished, 2);
  ASSERT_EQ(rig.unsaved.size(), 1u) << "the ending's failed save was dropped";
  EXPECT_EQ(rig.unsaved.front(), DezuzaQuitController::failedAtExitMessage("The disk is full."));
}

// The quit over a real session model, wired as the program wires it: an edit
// made while the helpers stop can't be saved, so the ending's last save
// fails; the program still ends, and the failure is in the log and in the
// failure log beside the library.
TEST(QuitController, ALastSaveThatFailsIsLoggedAndWrittenToTheFailureLog) {
  testing::SessionFixture s;
  const auto flow = s.attachSession();
  auto editor = std::make_shared<testing::StandInEditor>(Uuid::random(), s.container, s.log);
  ASSERT_TRUE(s.model->adoptMomentEditor(editor));
  std::vector<std::string> logged;
  CoreLog::setSinkForTesting([&](const std::string& line) { logged.push_back(line); });

  bool terminated = false;
  int stops = 0;
  DezuzaQuitController::Hooks hooks;
  hooks.prepareSave = [&] { return s.model->prepareQuitFlush(); };
  hooks.helperStopper = [&]() -> std::function<Task<void>()> {
    return [&]() -> Task<void> {
      ++stops;
      // The disk refuses the clip's edits from now on (a folder where their
      // file goes), and the person changes the clip.
      std::filesystem::create_directories(s.container / "moment-edits.json");
      editor->persistCurrentRevision();
      co_return;
    };
  };
  hooks.unsavedAtExit = [&](const std::string& message) { s.model->recordUnsavedAtExit(message); };
  hooks.terminate = [&] { terminated = true; };
  const auto quit = DezuzaQuitController::make(s.main, std::move(hooks));
  quit->requestQuit();
  const bool ended = s.main.pumpUntil([&] { return terminated; }, std::chrono::minutes(1));
  CoreLog::setSinkForTesting({});
  ASSERT_TRUE(ended) << "the program did not end; phase " << toString(quit->phase());
  EXPECT_EQ(stops, 1);
  ASSERT_TRUE(editor->saveFailed());

  const std::string message =
      DezuzaQuitController::failedAtExitMessage(std::string(DezuzaModel::unsavedEditAtQuitText));
  EXPECT_EQ(message,
            "The program ended after its last save of the session failed (The latest clip edit could not be saved.); "
            "the latest changes are missing from the session.");
  EXPECT_NE(std::find(logged.begin(), logged.end(), "ERROR: " + message + "\n"), logged.end())
      << ::testing::PrintToString(logged);
  const auto entries = s.model->configuration().failureLog->entries();
  ASSERT_EQ(entries.size(), 1u) << "the failed last save left no record";
  EXPECT_EQ(entries.front().stage, std::string(rawValue(DezuzaFailure::Stage::persistence)));
  EXPECT_EQ(entries.front().message, message);
  ASSERT_TRUE(flow->packageURL.get());
  EXPECT_EQ(entries.front().package, flow->packageURL.get()->string());
}

TEST(QuitController, ATerminationTheModelsAskForBecomesAQuitRequest) {
  ManualMainExecutor loop;
  int requests = 0;
  DezuzaProcessServices services;
  const auto askToQuit = services.quitRequestOn(loop, DezuzaQuitSource::system);
  askToQuit();
  loop.runUntilIdle();
  EXPECT_EQ(requests, 0) << "no quit path yet";
  std::vector<DezuzaQuitSource> sources;
  services.setQuitRequest([&](DezuzaQuitSource source) {
    ++requests;
    sources.push_back(source);
  });
  askToQuit();
  EXPECT_EQ(requests, 0) << "the request runs on the loop";
  loop.runUntilIdle();
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(sources, std::vector<DezuzaQuitSource>{DezuzaQuitSource::system}) << "the scripted quit is the system's";
  EXPECT_FALSE(loop.isTerminationRequested());
  services.quitRequestOn(loop, DezuzaQuitSource::person)();
  loop.runUntilIdle();
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(sources.back(), DezuzaQuitSource::person);
  services.setQuitRequest({});
  askToQuit();
  loop.runUntilIdle();
  EXPECT_EQ(requests, 2) << "the quit path has gone";
}

}  // namespace
}  // namespace dedava::dezuza
