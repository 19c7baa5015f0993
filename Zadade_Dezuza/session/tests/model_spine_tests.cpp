// The session model's run control: starting a run, swapping its operation,
// tearing it down and draining what it started before the next run touches
// a package, and the language-model services' notices.
#include "model_test_support.h"

#include "appmodel/quit_teardown.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace dedava::dezuza {

namespace {

using testing::EventLog;
using testing::SessionFixture;
using testing::StandInEditor;
using Phase = DezuzaFlow::Phase;

// Work that logs its start, its cancellation and its return, and returns
// only when its gate opens, whether cancelled or not.
Task<void> standIn(EventLog log, std::string name, std::shared_ptr<FirstResume> gate, bool fails = false) {
  const TaskContext& context = co_await currentContext();
  // A stop callback runs inside the call that requests the stop, so the entries appear in the
  // order the jobs were cancelled, not in the order they later wake. It is removed when the
  // coroutine ends, and a cancel after that logs nothing.
  std::stop_callback onStop(context.stopToken, [log, name] { log->push_back(name + " cancelled"); });
  log->push_back(name + " started");
  co_await *gate;
  log->push_back(name + " returned");
  // Thrown after the return is logged, so a test sees both that the work ended and that whoever
  // waits for it copes with the error.
  if (fails) throw std::runtime_error("The save failed.");
}

struct Gates {
  std::map<std::string, std::shared_ptr<FirstResume>> byName;
  // Makes the gate on first use, so the work that waits and the test that opens it share one gate
  // by using the same name.
  std::shared_ptr<FirstResume> operator[](const std::string& name) {
    auto& gate = byName[name];
    if (!gate) gate = std::make_shared<FirstResume>();
    return gate;
  }
  void open(const std::string& name) { (*this)[name]->resume(true); }
};

// Hands over the entries and empties the shared list, so the next comparison sees only what
// happened since.
std::vector<std::string> taken(const EventLog& log) { return std::exchange(*log, {}); }

DezuzaModel::FlowOperation nothingToDo() {
  return [](std::weak_ptr<DezuzaModel>, std::shared_ptr<DezuzaFlow>) -> Task<void> { co_return; };
}

// Two separate reasons to refuse are tried in turn: a flow in the importing phase, then a complete
// flow whose clip editor has a failed save. A refusal must leave everything as it was, including
// the write lock.
TEST(SessionModelSpineTest, BeginRefusesWhileARunIsLiveOrAnEditIsUnsaved) {
  SessionFixture s;
  const auto first = s.attachSession();
  bool started = false;
  DezuzaModel::FlowOperation operation = [&](std::weak_ptr<DezuzaModel>, std::shared_ptr<DezuzaFlow>) -> Task<void> {
    started = true;
    co_return;
  };

  first->setPhase(Phase::importing);
  s.model->begin(s.model->makeFlow({"/recordings/b.mov"}), operation);
  // Gives an operation that was started by mistake the chance to run and be noticed.
  s.main.runUntilIdle();
  EXPECT_EQ(s.model->flow.get(), first);
  EXPECT_FALSE(s.model->runTask.has_value());

  // Takes away the first reason to refuse, so the next refusal can only come from the editor.
  first->setPhase(Phase::complete);
  auto editor = std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log);
  ASSERT_TRUE(s.model->adoptMomentEditor(editor));
  editor->failSave();
  editor->ready = false;  // so the guard can't save it again
  s.model->begin(s.model->makeFlow({"/recordings/b.mov"}), operation);
  s.main.runUntilIdle();
  EXPECT_EQ(s.model->flow.get(), first);
  EXPECT_FALSE(started);
  EXPECT_TRUE(s.model->writeLock);
}

// Fills the model's task slots by hand, begins a second run, and follows the order of cancelling,
// the emptied slots and the lock. The new run becomes current at once, but its package work has to
// wait until all the old work has ended.
TEST(SessionModelSpineTest, TeardownCancelsInOrderAndTheDrainEndsLastWithTheLock) {
  SessionFixture s;
  Gates gates;
  const auto first = s.attachSession();
  const auto document = s.model->document;
  s.model->runTask = spawn(s.main, standIn(s.log, "run", gates["run"]));
  s.model->progressTask = spawn(s.main, standIn(s.log, "progress mirror", gates["progress mirror"]));
  s.model->clippingWorkerTask = spawn(s.main, standIn(s.log, "clipping worker", gates["clipping worker"]));
  s.model->recordingRecheckTask = spawn(s.main, standIn(s.log, "recording recheck", gates["recording recheck"]));
  s.model->exportTasks.set(
      {{Uuid::random(),
        {spawn(s.main, standIn(s.log, "export", gates["export"])), DezuzaModel::TrackedExportKind::exportFiles}}});
  s.model->noticeRetryTasks[Uuid::random()] = spawn(s.main, standIn(s.log, "notice retry", gates["notice retry"]));
  // The only one of these jobs that fails, and the only one missing from the cancelled entries
  // below: teardown lets this save end by itself, and the drain must get past its error.
  s.model->libraryReturnFlush = spawn(s.main, standIn(s.log, "return save", gates["return save"], true));
  ASSERT_TRUE(s.model->adoptMomentEditor(std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log)));
  // Each job has to run up to its gate first, since its stop callback exists only once its body
  // has started. The start entries are then thrown away.
  s.main.runUntilIdle();
  taken(s.log);

  first->setPhase(Phase::complete);
  const auto next = s.model->makeFlow({"/recordings/b.mov"});
  next->statusDetail.set("Creating the session…");
  s.model->begin(next, [log = s.log](std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> flow) -> Task<void> {
    log->push_back("next run started");
    // The operation starts straight away and does its own waiting here; whatever touches a package
    // belongs after this line.
    co_await weak.lock()->awaitPriorFlowDrain(flow);
    log->push_back("next run's package work");
  });
  s.main.runUntilIdle();
  EXPECT_EQ(taken(s.log), (std::vector<std::string>{
                              "reframe analyses cancelled", "editor detached", "run cancelled",
                              "progress mirror cancelled", "clipping worker cancelled", "recording recheck cancelled",
                              "export cancelled", "notice retry cancelled", "preview copies cancelled",
                              "awake: Transcribing recordings and finding clips", "next run started"}));
  EXPECT_EQ(s.model->flow.get(), next);
  EXPECT_FALSE(s.model->activeMomentEditor.get());
  EXPECT_FALSE(s.model->document);
  EXPECT_FALSE(s.model->writeLock);
  EXPECT_FALSE(s.appModel->documentsByProjectID.get().contains(s.project.id)) << "the document is detached";
  EXPECT_TRUE(s.model->exportTasks.get().empty());
  EXPECT_TRUE(s.model->noticeRetryTasks.empty());
  // The slot is empty although the save is still pending, because the drain now holds it.
  EXPECT_FALSE(s.model->libraryReturnFlush.has_value());
  EXPECT_EQ(next->statusDetail.get(), DezuzaModel::drainWaitingText);

  // Everything but the return save ends, in a scrambled order: the package stays locked.
  for (const char* name :
       {"notice retry", "run", "export", "clipping worker", "progress mirror", "recording recheck"}) {
    gates.open(name);
    s.main.runUntilIdle();
    // Asked after each job ends, so a lock let go early shows which job's end released it.
    EXPECT_FALSE(testing::anotherProcessCanLock(s.package)) << "after " << name;
    EXPECT_FALSE(s.model->flowDrainTask->isDone());
  }
  taken(s.log);
  gates.open("return save");
  s.finish(*s.model->flowDrainTask);
  s.main.runUntilIdle();
  // The order matters: the failed save ends first, then the next run goes on, and the machine may
  // sleep only when that run is over.
  EXPECT_EQ(taken(s.log), (std::vector<std::string>{"return save returned", "next run's package work", "asleep"}));
  EXPECT_TRUE(testing::anotherProcessCanLock(s.package));
  EXPECT_EQ(next->statusDetail.get(), "Creating the session…");
}

// The second teardown finds no work of its own. If its drain ended at once, a run waiting on the
// newest drain alone would go ahead while the first mirror still ran.
TEST(SessionModelSpineTest, EachDrainWaitsForTheOneBefore) {
  SessionFixture s;
  Gates gates;
  s.attachSession();
  s.model->progressTask = spawn(s.main, standIn(s.log, "first mirror", gates["first"]));
  s.main.runUntilIdle();
  s.model->tearDownCurrentFlow();
  // Copied, because the next teardown puts its own drain into the same slot.
  const Job<void> firstDrain = *s.model->flowDrainTask;
  s.model->tearDownCurrentFlow();
  const Job<void> secondDrain = *s.model->flowDrainTask;
  s.main.runUntilIdle();
  EXPECT_FALSE(firstDrain.isDone());
  EXPECT_FALSE(secondDrain.isDone()) << "nothing of its own to wait for, but the first drain";
  gates.open("first");
  s.finish(secondDrain);
  EXPECT_TRUE(firstDrain.isDone());
}

// The waiting text is shown only while a drain runs, and the earlier text comes back only if
// nobody has set another one meanwhile. Cancelling the caller changes how the wait ends but not
// when: it still lasts until the drain is over and then throws CancelledError.
TEST(SessionModelSpineTest, AwaitingThePriorDrain) {
  struct Case {
    const char* name;
    bool drainRuns;
    bool statusChangesMeanwhile;
    bool callerCancelled;
    const char* statusAfter;
  };
  const Case cases[] = {
      {"no drain: at once, nothing shown", false, false, false, "Creating the session…"},
      {"the waiting text goes back", true, false, false, "Creating the session…"},
      {"a newer text stays", true, true, false, "Importing…"},
      {"a cancelled caller still waits, then fails", true, false, true, "Creating the session…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture s;
    Gates gates;
    s.attachSession();
    // Without a teardown the model has no drain at all, which is the first row's case.
    if (c.drainRuns) {
      s.model->progressTask = spawn(s.main, standIn(s.log, "mirror", gates["mirror"]));
      s.main.runUntilIdle();
      s.model->tearDownCurrentFlow();
    }
    const auto waiting = s.model->makeFlow({});
    waiting->statusDetail.set("Creating the session…");
    auto wait = spawn(s.main, s.model->awaitPriorFlowDrain(waiting));
    s.main.runUntilIdle();
    EXPECT_EQ(wait.isDone(), !c.drainRuns);
    if (c.drainRuns) {
      EXPECT_EQ(waiting->statusDetail.get(), DezuzaModel::drainWaitingText);
      if (c.statusChangesMeanwhile) waiting->statusDetail.set("Importing…");
      if (c.callerCancelled) {
        wait.cancel();
        s.main.runUntilIdle();
        EXPECT_FALSE(wait.isDone()) << "cancelling the caller does not shorten the wait";
      }
      gates.open("mirror");
      s.finish(wait);
    }
    EXPECT_EQ(waiting->statusDetail.get(), c.statusAfter);
    if (c.callerCancelled) {
      EXPECT_THROW(wait.result(), CancelledError);
    } else {
      EXPECT_NO_THROW(wait.result());
    }
  }
}

// At any moment only one operation of the run may be working. The replaced one is cancelled at
// once, but its successor starts only after it has really returned.
TEST(SessionModelSpineTest, AReplacementStartsOnlyAfterTheOperationItReplacesReturned) {
  SessionFixture s;
  Gates gates;
  const auto flow = s.model->makeFlow({"/recordings/a.mov"});
  s.model->begin(flow, [&](std::weak_ptr<DezuzaModel>, std::shared_ptr<DezuzaFlow>) {
    return standIn(s.log, "first", gates["first"]);
  });
  s.main.runUntilIdle();
  EXPECT_EQ(taken(s.log),
            (std::vector<std::string>{"reframe analyses cancelled", "preview copies cancelled",
                                      "awake: Transcribing recordings and finding clips", "first started"}));
  flow->clippingFraction.set(0.6);
  // This lambda is no coroutine itself: it calls standIn, whose frame keeps its own copies of the
  // log, name and gate, so the closure need not outlive the call.
  s.model->replaceRunTask([&](std::weak_ptr<DezuzaModel>) { return standIn(s.log, "second", gates["second"]); });
  s.main.runUntilIdle();
  EXPECT_EQ(flow->clippingFraction.get(), 0.0) << "at once";
  // Cancelled but not returned, so there is no entry from the second yet.
  EXPECT_EQ(taken(s.log), (std::vector<std::string>{"first cancelled"}));
  gates.open("first");
  s.main.runUntilIdle();
  gates.open("second");
  s.finish(*s.model->runTask);
  // The first operation gives up its hold on staying awake before the second takes a new one, so
  // the two holds never overlap.
  EXPECT_EQ(taken(s.log),
            (std::vector<std::string>{"first returned", "asleep", "awake: Transcribing recordings and finding clips",
                                      "second started", "second returned", "asleep"}));

  // A replacement cancelled before its turn never starts.
  s.model->replaceRunTask([&](std::weak_ptr<DezuzaModel>) { return standIn(s.log, "third", gates["third"]); });
  // The executor has not run since the replacement, so the operation is still waiting for its
  // turn. Its body never begins, and not even the awake entry is logged.
  s.model->runTask->cancel();
  s.finish(*s.model->runTask);
  EXPECT_TRUE(s.log->empty());
}

// Notices come from other threads and are handed on by the main executor. Which run gets one is
// decided on delivery, so a notice posted during one run can belong to the next.
TEST(SessionModelSpineTest, ServiceNoticesReachTheRunCurrentWhenTheHopRuns) {
  SessionFixture s;
  // Joining at once means the post is complete when the call returns, while its delivery still
  // waits for the main executor.
  auto fromAnotherThread = [](std::function<void()> post) { std::thread(std::move(post)).join(); };

  // No run yet: dropped.
  fromAnotherThread([] { OpenRouterBalance::post(50); });
  s.main.runUntilIdle();
  const auto first = s.model->makeFlow({"/recordings/a.mov"});
  s.model->begin(first, nothingToDo());
  s.main.runUntilIdle();
  EXPECT_EQ(first->spend(), DezuzaRunSpend{}) << "the first run starts with the spend it was made with";

  // A balance of 10 less a charge of 0.30 leaves 9.70. The charge without an amount still counts
  // as an answer, which gives two answers with one unreported, and it leaves the balance alone.
  fromAnotherThread([] {
    OpenRouterBalance::post(10);
    OpenRouterSpend::post(0.30);
    OpenRouterSpend::post(std::nullopt);
    OpenRouterConnectionNotice::post(OpenRouterConnectionNotice::resending("server busy", 2, 5, 8));
  });
  s.main.runUntilIdle();
  EXPECT_EQ(first->spend().answers, 2);
  EXPECT_EQ(first->spend().unreported, 1);
  EXPECT_NEAR(*first->spend().balanceUSD, 9.70, 1e-9);
  EXPECT_EQ(first->connectionNotice.get(), "Server busy; trying again in 8 s (2 of 5)…");
  fromAnotherThread([] { OpenRouterConnectionNotice::post(std::nullopt); });
  s.main.runUntilIdle();
  EXPECT_EQ(first->connectionNotice.get(), std::nullopt);

  // Posted while the first run is current, delivered after the second became current.
  first->setPhase(Phase::complete);
  // The executor is not run until the second flow is current, and that gap is what this part
  // tests.
  fromAnotherThread([] { LLMStreamProgress::post(TaskContext{}, LLMStreamProgress::Reading{40, 0.01}); });
  const auto second = s.model->makeFlow({"/recordings/b.mov"});
  s.model->begin(second, nothingToDo());
  s.main.runUntilIdle();
  EXPECT_EQ(first->streamed, std::nullopt);
  EXPECT_EQ(second->streamed, (LLMStreamProgress::Reading{40, 0.01}));
  EXPECT_NEAR(*second->spend().balanceUSD, 9.70, 1e-9) << "the balance carries over";
  EXPECT_EQ(second->spend().recentCharges, first->spend().recentCharges);
  // The balance and recent charges carry on from run to run, while the totals count one run and
  // begin again at zero.
  EXPECT_EQ(second->spend().answers, 0) << "the totals do not";
  EXPECT_EQ(second->spend().reportedUSD, 0.0);
  EXPECT_TRUE(second->spendLine().has_value());
}

TEST(SessionModelSpineTest, SmallState) {
  SessionFixture s;
  EXPECT_TRUE(s.model->inspectorShown.get());
  EXPECT_FALSE(s.model->isProgramEnding());
  s.model->markProgramEnding();
  s.model->markProgramEnding();
  EXPECT_TRUE(s.model->isProgramEnding());

  s.attachSession();
  ASSERT_NE(s.model->currentProject(), nullptr);
  EXPECT_EQ(s.model->currentProject()->id, s.project.id);
  // The current project is looked up in the application model on each call, so emptying that list
  // is enough to make it null.
  s.appModel->projects.set({});
  EXPECT_EQ(s.model->currentProject(), nullptr);
}

}  // namespace
}  // namespace dedava::dezuza
