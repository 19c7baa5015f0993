// The first-run gate on fake probes and downloads: the manual main executor
// runs the model, the held background executor lets each probe and download
// finish when the test says.
#include "firstrun/dezuza_first_run_model.h"

#include "async/loop_executors.h"
#include "firstrun/tests/fake_machine.h"
#include "firstrun/tests/held_executor.h"
#include "foundation/cancellation.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::dezuza {

// Readable states in test failures.
void PrintTo(const DezuzaFirstRunModel::State& state, std::ostream* out) {
  *out << toString(state.kind) << "(" << state.completedBytes << "/" << state.totalBytes << " \"" << state.text << "\""
       << (state.advice ? " advice" : "") << ")";
}

namespace {

using State = DezuzaFirstRunModel::State;
using Kind = State::Kind;
using testing::FakeMachine;

// Drives the gate by hand through two executors: `main` runs the model's own steps, while
// `background` holds probes and downloads until a test releases them. That lets a test stop
// between the start and the end of a job and change the machine, start another check or cancel.
// `start()` leaves a download held, `settle()` lets everything finish, and `seen` keeps the states
// passed through, so that a brief wrong state is caught as well as a wrong final one.
class FirstRunModel : public ::testing::Test {
 protected:
  void SetUp() override {
    model = DezuzaFirstRunModel::make(main, background, machine.dependencies());
    observation = model->observe([this](ObservedChange change) {
      // Only `didChange` counts, because that is when `state()` holds the new value.
      if (change == ObservedChange::didChange) seen.push_back(model->state());
    });
  }

  // Starts the task and runs the main executor, then every held background
  // job and what follows it, until nothing is left.
  void run(Task<void> task) {
    spawn(main, std::move(task));
    settle();
  }
  void settle() {
    main.runUntilIdle();
    // A loop, because finishing one job can lead to another: a download that ends may start a
    // check, whose server probe is held in turn.
    while (background.heldCount() > 0) {
      background.runAll();
      main.runUntilIdle();
    }
  }
  // Runs the main executor only, so the download is held and its `runBody` has not run yet. Call
  // `settle()` or `background.runAll()` to let it go on.
  void start() {
    model->startDownload();
    main.runUntilIdle();
  }
  State state() const { return model->state(); }
  // Searches the whole history, so `seen` has to be cleared when a test moves on to another model.
  bool everFailed() const {
    return std::any_of(seen.begin(), seen.end(), [](const State& s) { return s.kind == Kind::failed; });
  }
  // No reason still active means that each begin was ended; no unmatched end means that none was
  // ended twice.
  void expectKeptAwakeInPairs() const {
    EXPECT_TRUE(machine.awake.activeReasons().empty());
    EXPECT_EQ(machine.awake.unmatchedEnds(), 0);
  }

  // The executors and the machine come before the model, which is built on them, so they are
  // destroyed after it.
  ManualMainExecutor main;
  testing::HeldExecutor background;
  FakeMachine machine;
  std::shared_ptr<DezuzaFirstRunModel> model;
  std::vector<State> seen;
  // Last, so that it is destroyed first: its callback uses `seen` and `model`.
  ObservationToken observation;
};

TEST_F(FirstRunModel, ACheckEndsInTheStateTheMachineCallsFor) {
  const std::int64_t localFull = DezuzaSystemRequirements::firstRunDownloadBytes();
  const std::int64_t headroom = DezuzaSystemRequirements::firstRunDiskHeadroomBytes();
  struct Row {
    const char* name;
    std::function<void(FakeMachine&)> setUp;
    State expected;
    int serverProbes;
  };
  // Together the rows fix the order of the check: the memory floor, models already in place, the
  // server probe (local backend only), files to place by hand, disk space, and then the offer to
  // download. The last number of a row tells how far it got: 0 probes means it was decided before
  // the server was asked, or that the backend is remote.
  const std::vector<Row> rows = {
      {"pack and speech models in place: no server probe", [](FakeMachine& m) { m.resolves = true; }, State::ready(),
       0},
      {"a serving server counts without the pack", [](FakeMachine& m) { m.serverAnswers = {true}; }, State::ready(), 1},
      {"nothing to download, neither pack nor server: continue", [](FakeMachine&) {}, State::confirmingDownload(0), 1},
      {"speech missing with the pack in place",
       [](FakeMachine& m) {
         // The pack alone is not enough while 500 bytes of speech models are missing. The server
         // is then asked, and with no answers queued it counts as unreachable.
         m.resolves = true;
         m.speechBytes = 500;
       },
       State::confirmingDownload(500), 1},
      {"free space not measurable never refuses", [localFull](FakeMachine& m) { m.llmBytes = localFull; },
       State::confirmingDownload(localFull), 1},
      {"room for exactly what is needed",
       [localFull, headroom](FakeMachine& m) {
         // The limit is inclusive: 1000 bytes owed plus the headroom is exactly what is free.
         m.llmBytes = 1000;
         m.freeDisk = 1000 + headroom;
       },
       State::confirmingDownload(1000), 1},
      {"one byte short",
       [localFull, headroom](FakeMachine& m) {
         // Free space of 999 plus the headroom is one byte less than the 1000 plus headroom
         // needed, so the download is refused.
         m.llmBytes = 1000;
         m.freeDisk = 999 + headroom;
       },
       State::refused(*DezuzaSystemRequirements::firstRunDiskRefusalMessage(999 + headroom, 1000, localFull)), 1},
      {"below the local floor", [](FakeMachine& m) { m.memory = std::uint64_t{24} << 30; },
       State::belowMemoryFloor(*DezuzaSystemRequirements::memoryAdvice(std::uint64_t{24} << 30, LLMBackend::local)), 0},
      {"the floor overridden far below it",
       [](FakeMachine& m) {
         m.memory = std::uint64_t{4} << 30;
         m.overridden = true;
         m.resolves = true;
       },
       State::ready(), 0},
      {"remote: nothing missing and a key",
       [](FakeMachine& m) {
         // 24 GiB is below the local floor but enough for OpenRouter, so the floor depends on the
         // chosen backend.
         m.chosen = LLMBackend::openRouter;
         m.memory = std::uint64_t{24} << 30;
         m.key = true;
       },
       State::ready(), 0},
      {"remote: nothing missing, no key", [](FakeMachine& m) { m.chosen = LLMBackend::openRouter; },
       State::confirmingDownload(0), 0},
      {"remote: the tokenizer and speech owed",
       [](FakeMachine& m) {
         // Both parts are added up, 30 + 70 = 100 bytes owed, and the refusal names OpenRouter's
         // full download size instead of the local one.
         m.chosen = LLMBackend::openRouter;
         m.tokenizerBytes = 30;
         m.speechBytes = 70;
         m.freeDisk = 0;
       },
       State::refused(*DezuzaSystemRequirements::firstRunDiskRefusalMessage(
           0, 100, DezuzaSystemRequirements::openRouterDownloadBytes())),
       0},
      {"files no pin can check: said before the disk, no download offered",
       [](FakeMachine& m) {
         // With 1000 bytes owed and no free space this would be a disk refusal if the disk were
         // looked at first.
         m.llmBytes = 1000;
         m.freeDisk = 0;
         m.byHandLocal = "Put README.md in place.";
       },
       State::installByHand("Put README.md in place."), 1},
      {"files no pin can check, but nothing owed: continue",
       [](FakeMachine& m) { m.byHandLocal = "Put README.md in place."; }, State::confirmingDownload(0), 1},
      {"files no pin can check, the pack in place: ready",
       [](FakeMachine& m) {
         // Files to place by hand do not matter once the models resolve.
         m.resolves = true;
         m.byHandLocal = "Put README.md in place.";
       },
       State::ready(), 0},
      {"memory before the pins",
       [](FakeMachine& m) {
         m.memory = std::uint64_t{24} << 30;
         m.llmBytes = 1000;
         m.byHandLocal = "Put README.md in place.";
       },
       State::belowMemoryFloor(*DezuzaSystemRequirements::memoryAdvice(std::uint64_t{24} << 30, LLMBackend::local)), 0},
      {"remote: the tokenizer no pin can check",
       [](FakeMachine& m) {
         // Both texts are set, so taking the one for the wrong backend would show up in the state.
         m.chosen = LLMBackend::openRouter;
         m.tokenizerBytes = 30;
         m.byHandLocal = "the local files";
         m.byHandRemote = "Put tokenizer.json in place.";
       },
       State::installByHand("Put tokenizer.json in place."), 0},
      {"remote below the speech floor",
       [](FakeMachine& m) {
         m.chosen = LLMBackend::openRouter;
         m.memory = std::uint64_t{16} << 30;
       },
       State::belowMemoryFloor(
           *DezuzaSystemRequirements::memoryAdvice(std::uint64_t{16} << 30, LLMBackend::openRouter)),
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Assigned in place, because the dependencies capture the machine's address; the new model
    // then reads the reset values.
    machine = FakeMachine{};
    row.setUp(machine);
    // The observer from `SetUp` belongs to the previous model, so `seen` does not follow this one
    // and the rows compare `state()` directly.
    model = DezuzaFirstRunModel::make(main, background, machine.dependencies());
    EXPECT_EQ(state(), State::checking());
    run(model->check());
    EXPECT_EQ(state(), row.expected);
    EXPECT_EQ(machine.serverProbes, row.serverProbes);
    EXPECT_EQ(model->backend(), machine.chosen);
  }
}

TEST_F(FirstRunModel, ACheckWhileDownloadingForTheSameBackendChangesNothing) {
  run(model->check());
  ASSERT_EQ(state(), State::confirmingDownload(0));
  start();
  ASSERT_EQ(state(), State::downloading(0, 0, "Starting download\u2026"));
  // Taken while the download is held, so that whatever the second check changes is counted.
  const auto changesBefore = seen.size();
  run(model->check());  // runs the held download too
  // Not even the generation moved: the download's reports and its end still count.
  EXPECT_EQ(machine.serverProbes, 1);
  EXPECT_EQ(state(), State::ready());
  // The one change is the download's own end. A check that had really run would have added states
  // and a second probe.
  EXPECT_EQ(seen.size(), changesBefore + 1);
}

TEST_F(FirstRunModel, ProgressIsShownWhileCurrentAndDroppedOnceTheDownloadEnded) {
  run(model->check());
  // The fake reads `runBody` when a download runs, so it can be set after the model was made.
  machine.runBody = [](const DezuzaFirstRunModel::ProgressReport& report) {
    report(10, 100, "Downloading AI model\u2026");
    report(40, 100, "Retrying the download (HTTP 503)\u2026");
  };
  start();
  background.runAll();
  // The reports are queued ahead of the download's end: both show, then ready.
  main.runUntilIdle();
  // Guards the indexing from the end below, which expects 10/100, 40/100 and ready as the last
  // three states.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[seen.size() - 3], State::downloading(10, 100, "Downloading AI model\u2026"));
  EXPECT_EQ(seen[seen.size() - 2], State::downloading(40, 100, "Retrying the download (HTTP 503)\u2026"));
  EXPECT_EQ(state(), State::ready());
  // The fake kept the report callback of the finished run. Calling it now must not bring ready
  // back to downloading.
  machine.lastReport(90, 100, "late");
  main.runUntilIdle();
  EXPECT_EQ(state(), State::ready());
  expectKeptAwakeInPairs();
  EXPECT_EQ(machine.awake.events().front().reason, "Downloading the AI models");
}

TEST_F(FirstRunModel, ASwitchOfBackendCancelsTheDownloadWithoutFailing) {
  // In the first round the cancelled download throws `CancelledError`; in the second it ignores
  // the stop and throws an ordinary error. Neither may surface as a failure, since the download no
  // longer belongs to the current backend.
  for (bool honoursStop : {true, false}) {
    SCOPED_TRACE(honoursStop ? "the download stops when cancelled" : "the download fails late instead");
    machine = FakeMachine{};
    machine.honoursStop = honoursStop;
    machine.runBody = [](const auto&) { throw std::runtime_error("The download failed late."); };
    model = DezuzaFirstRunModel::make(main, background, machine.dependencies());
    seen.clear();
    // Each new model needs its own observation; the one it replaces was watching the old model.
    observation = model->observe([this](ObservedChange change) {
      if (change == ObservedChange::didChange) seen.push_back(model->state());
    });
    run(model->check());
    start();
    machine.chosen = LLMBackend::openRouter;
    machine.key = true;
    spawn(main, model->check());
    // Only the main executor runs, so the old download is still held. The remote check needs no
    // server probe and reaches ready without the background.
    main.runUntilIdle();
    EXPECT_EQ(state(), State::ready());
    EXPECT_EQ(model->backend(), LLMBackend::openRouter);
    settle();  // the superseded download ends
    EXPECT_EQ(state(), State::ready());
    EXPECT_FALSE(everFailed());
    expectKeptAwakeInPairs();
  }
}

TEST_F(FirstRunModel, OfTwoOverlappingChecksTheLaterWinsWhicheverAnswersFirst) {
  for (bool laterAnswersFirst : {false, true}) {
    SCOPED_TRACE(laterAnswersFirst ? "later answers first" : "earlier answers first");
    machine = FakeMachine{};
    // Answers are handed out in the order the probes run, not the order the checks began.
    machine.serverAnswers = {true, false};  // the first probe's answer would make it ready
    machine.llmBytes = 7;
    model = DezuzaFirstRunModel::make(main, background, machine.dependencies());
    seen.clear();
    observation = model->observe([this](ObservedChange change) {
      if (change == ObservedChange::didChange) seen.push_back(model->state());
    });
    spawn(main, model->check());
    main.runUntilIdle();
    spawn(main, model->check());
    main.runUntilIdle();
    // Both probes wait side by side, so starting the later check did not take the earlier probe
    // out of the queue.
    ASSERT_EQ(background.heldCount(), 2u);
    if (laterAnswersFirst) {
      // Swapped because the later check now probes first: it takes false, and the earlier one gets
      // true afterwards. In both rounds the later check hears false and 7 bytes remain owed, so
      // ready could only come from the outdated answer.
      machine.serverAnswers = {false, true};
      background.runNewest();
      main.runUntilIdle();
    }
    settle();
    EXPECT_EQ(state(), State::confirmingDownload(7));
    for (const auto& s : seen) EXPECT_NE(s.kind, Kind::ready);
  }
}

TEST_F(FirstRunModel, ASuccessAfterTheChosenBackendChangedChecksAgain) {
  run(model->check());
  start();
  machine.chosen = LLMBackend::openRouter;  // chosen in Settings; no check yet
  // The local download succeeds, but the gate finds OpenRouter chosen by then, so it checks again
  // instead of reporting ready for the wrong backend.
  settle();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], State::checking());
  EXPECT_EQ(state(), State::confirmingDownload(0));  // no key yet
  EXPECT_EQ(model->backend(), LLMBackend::openRouter);

  // The remote download without a key does not start; with one it does and ends ready.
  start();
  EXPECT_EQ(state(), State::confirmingDownload(0));
  machine.key = true;
  EXPECT_TRUE(model->canStart());
  start();
  EXPECT_EQ(state().kind, Kind::downloading);
  settle();
  EXPECT_EQ(state(), State::ready());
  // One run for each backend: the start without a key never reached the download.
  EXPECT_EQ(machine.provisioned, (std::vector<LLMBackend>{LLMBackend::local, LLMBackend::openRouter}));
}

TEST_F(FirstRunModel, StartDownloadActsOnlyFromConfirmingOrFailed) {
  struct Row {
    const char* name;
    std::function<void(FakeMachine&)> setUp;
    bool starts;
  };
  const std::vector<Row> rows = {
      {"ready", [](FakeMachine& m) { m.resolves = true; }, false},
      {"refused",
       [](FakeMachine& m) {
         // One byte owed and none free is enough for a refusal.
         m.llmBytes = 1;
         m.freeDisk = 0;
       },
       false},
      {"below the memory floor", [](FakeMachine& m) { m.memory = 1; }, false},
      {"files to put in place by hand",
       [](FakeMachine& m) {
         m.llmBytes = 1;
         m.byHandLocal = "Put README.md in place.";
       },
       false},
      {"confirming", [](FakeMachine&) {}, true},
      {"confirming, remote without a key", [](FakeMachine& m) { m.chosen = LLMBackend::openRouter; }, false},
      {"confirming, remote with a key",
       [](FakeMachine& m) {
         m.chosen = LLMBackend::openRouter;
         m.tokenizerBytes = 5;
         m.key = true;
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    machine = FakeMachine{};
    row.setUp(machine);
    model = DezuzaFirstRunModel::make(main, background, machine.dependencies());
    run(model->check());
    // Kept whole, so that a start that must do nothing is shown to leave the byte counts and text
    // alone too.
    const State before = state();
    start();
    EXPECT_EQ(state().kind == Kind::downloading, row.starts);
    if (!row.starts) {
      EXPECT_EQ(state(), before);
    }
    // Not while checking, nor again while downloading.
    const bool downloading = state().kind == Kind::downloading;
    start();
    settle();
    EXPECT_EQ(machine.provisioned.size(), downloading ? 1u : 0u);
  }
  // A new model that was never checked stays in checking, and starting from there does nothing.
  machine = FakeMachine{};
  model = DezuzaFirstRunModel::make(main, background, machine.dependencies());
  start();
  EXPECT_EQ(state(), State::checking());
  EXPECT_TRUE(machine.provisioned.empty());
}

TEST_F(FirstRunModel, AFailedDownloadShowsItsErrorAndRetriesFromThere) {
  run(model->check());
  machine.runBody = [](const auto&) { throw std::runtime_error("The disk filled up while downloading x."); };
  start();
  settle();
  EXPECT_EQ(state(), State::failed("The disk filled up while downloading x."));
  // Only the download's behaviour changes. No check is made in between, so the retry starts from
  // the failed state itself.
  machine.runBody = [](const auto&) {};
  start();
  EXPECT_EQ(state(), State::downloading(0, 0, "Starting download\u2026"));
  settle();
  EXPECT_EQ(state(), State::ready());
  // Two downloads with a begin and an end each make four events, so the failed one let the
  // computer sleep again too.
  EXPECT_EQ(machine.awake.events().size(), 4u);
  expectKeptAwakeInPairs();
}

TEST_F(FirstRunModel, CancellingADownloadChecksAgainAndLateReportsChangeNothing) {
  machine.llmBytes = 100;
  run(model->check());
  start();
  main.runUntilIdle();
  // Cancelling asks the held download to stop. Once released it throws `CancelledError`, and the
  // new check finds the same 100 bytes still owed.
  run(model->cancelDownload());
  EXPECT_EQ(state(), State::confirmingDownload(100));
  EXPECT_FALSE(everFailed());
  machine.lastReport(50, 100, "late");
  main.runUntilIdle();
  EXPECT_EQ(state(), State::confirmingDownload(100));
  expectKeptAwakeInPairs();
  // Not downloading: nothing to cancel, no check.
  const int probes = machine.serverProbes;
  // With no download running this must not turn into a check, which would show as another server
  // probe.
  run(model->cancelDownload());
  EXPECT_EQ(machine.serverProbes, probes);
}

TEST_F(FirstRunModel, OverridingTheFloorRecordsItAndChecksAgain) {
  machine.memory = std::uint64_t{8} << 30;
  machine.resolves = true;
  run(model->check());
  ASSERT_EQ(state().kind, Kind::belowMemoryFloor);
  // 8 GiB is below OpenRouter's floor as well, so the advice must not suggest that switching the
  // backend would help.
  EXPECT_FALSE(state().advice->openRouterLiftsIt);
  run(model->overrideMemoryFloor());
  EXPECT_TRUE(machine.overridden);
  // Memory is still 8 GiB; the recorded override alone lets the new check pass, and the models in
  // place make it ready.
  EXPECT_EQ(state(), State::ready());
}

TEST_F(FirstRunModel, AReleasedModelsDownloadRunsToItsEndAndStillLetsTheComputerSleep) {
  run(model->check());
  machine.runBody = [](const DezuzaFirstRunModel::ProgressReport& report) { report(1, 2, "x"); };
  start();
  std::weak_ptr<DezuzaFirstRunModel> released = model;
  observation.reset();
  model.reset();
  // Expiry shows that the held download does not own the model, so closing the gate is not delayed
  // until a long download ends.
  EXPECT_TRUE(released.expired());
  // The download itself carries the request to stay awake, so it outlives the model.
  EXPECT_EQ(machine.awake.activeReasons(), std::vector<std::string>{"Downloading the AI models"});
  // The body now reports 1 of 2 bytes with no model left to receive it; the run must still reach
  // its end and release the request.
  background.runAll();
  main.runUntilIdle();
  expectKeptAwakeInPairs();
}

TEST_F(FirstRunModel, DownloadFinishedWaitsForTheRunningDownload) {
  run(model->check());
  bool waited = false;
  // The model and the flag are parameters and not captures: a coroutine's frame keeps its
  // parameters, while captures live in the lambda object. The model is held by value, and the flag
  // is a reference that has to outlive the task.
  auto waiter = [](std::shared_ptr<DezuzaFirstRunModel> m, bool& flag) -> Task<void> {
    co_await m->downloadFinished();
    flag = true;
  };
  run(waiter(model, waited));
  EXPECT_TRUE(waited);  // no download: at once
  start();
  waited = false;
  spawn(main, waiter(model, waited));
  main.runUntilIdle();
  // The download is still held, so the waiter stays suspended even though the main executor has
  // nothing left to run.
  EXPECT_FALSE(waited);
  settle();
  EXPECT_TRUE(waited);
  EXPECT_EQ(state(), State::ready());
}

}  // namespace
}  // namespace dedava::dezuza
