// How a run ends: the analysis halt and its messages, the final save, and
// finishing clipping again after a change of a complete run.
#include "run_test_support.h"

#include "appmodel/quit_teardown.h"
#include "appmodel/tests/app_model_test_support.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;
using Analysis = SourceAsset::AnalysisState;

// Defaults to no failure message, so a row can show what the halt says when a recording gives no
// reason of its own.
SourceAsset recordingIn(const std::string& name, Analysis state, std::optional<std::string> failureMessage = {}) {
  SourceAsset recording = dedava::testing::recording(name);
  recording.analysisState = state;
  recording.failureMessage = std::move(failureMessage);
  return recording;
}

// Each row sets up one project and names the message expected on the flow. The project's own
// analysis problems outrank the state of its recordings. Otherwise the run halts only when no
// recording is left to use: failed and unreadable both count as unusable, while transcribed and
// noSpeech do not. With several unusable recordings the text gives their number and then the first
// message found in recording order, so messages of none, "A." and "B." end in "None of the 3
// recordings could be read. A."
TEST(SessionSettling, WhenAnalysisHaltedAndWithWhatMessage) {
  struct Row {
    const char* name;
    std::vector<SourceAsset> recordings;
    std::vector<std::string> analysisProblems;  // of the project, in order
    bool projectGone;
    // The expected failure text; nullopt means the run may go on and the flow must carry no
    // failure.
    std::optional<std::string> halt;
  };
  const std::vector<Row> rows{
      {"a problem of the project wins, the last one",
       {recordingIn("a", Analysis::transcribed)},
       {"First.", "Last."},
       false,
       "Last."},
      {"project gone", {recordingIn("a", Analysis::transcribed)}, {}, true, "The project disappeared during analysis."},
      {"no recordings", {}, {}, false, "No recordings were imported."},
      {"one failed with a message", {recordingIn("a", Analysis::failed, "No sound.")}, {}, false, "No sound."},
      {"one failed without", {recordingIn("a", Analysis::unreadable)}, {}, false, "The recording could not be read."},
      {"all failed",
       {recordingIn("a", Analysis::failed), recordingIn("b", Analysis::unreadable, "A."),
        recordingIn("c", Analysis::failed, "B.")},
       {},
       false,
       "None of the 3 recordings could be read. A."},
      {"all failed without messages",
       {recordingIn("a", Analysis::failed), recordingIn("b", Analysis::failed)},
       {},
       false,
       "None of the 2 recordings could be read."},
      {"one of two failed",
       {recordingIn("a", Analysis::failed, "A."), recordingIn("b", Analysis::transcribed)},
       {},
       false,
       std::nullopt},
      {"no speech is no failure", {recordingIn("a", Analysis::noSpeech)}, {}, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SessionFixture s;
    const auto flow = s.attachSession();
    s.setRecordings(row.recordings);
    for (const std::string& message : row.analysisProblems) {
      s.appModel->reportProblem(ProjectProblem::Category::analysis, message, s.project.id);
    }
    // Reported after the row's own problems, so it is the newest one. A halt that took the last
    // problem without matching the project id would show this text in the rows.
    s.appModel->reportProblem(ProjectProblem::Category::analysis, "Another project's.", Uuid::random());
    // Removed only after setRecordings and the reports, because setRecordings changes the project
    // through the application model and needs it there.
    if (row.projectGone) s.appModel->projects.set({});
    EXPECT_EQ(s.model->failIfAnalysisHalted(*flow, s.project.id, {}), row.halt.has_value());
    if (row.halt) {
      EXPECT_EQ(flow->failure.get(), DezuzaFailure(Stage::analysis, *row.halt));
    } else {
      EXPECT_FALSE(flow->failure.get());
    }
  }
}

// The save's outcome has to land on the flow. The run helper hands on whatever the task throws, so
// a writer's exception leaving finalize would fail the test instead of showing up as a persistence
// failure.
TEST(SessionSettling, TheFinalSaveCompletesOrFailsTheRun) {
  for (const bool saves : {true, false}) {
    SCOPED_TRACE(saves);
    SessionFixture s;
    const auto flow = s.attachSession();
    SourceAsset recording = recordingIn("a.wav", Analysis::transcribed);
    // This single clip is what makes the status read "1 clip ready".
    recording.clips = {ClipCandidate::llm(Uuid::random(), 1, 2, std::nullopt, "", "", "One")};
    s.setRecordings({recording});
    flow->setPhase(Phase::clipping);
    if (!saves) {
      // attachSession has already written the package without going through this hook, so only the
      // save made by finalize meets the full disk. The exception's text is expected after the
      // fixed beginning of the failure message.
      s.appModel->packageWriter = [](const Project&, const std::filesystem::path&, bool, bool) {
        throw std::runtime_error("The disk is full.");
      };
    }
    s.run(s.model->finalize(flow));
    if (saves) {
      EXPECT_EQ(flow->phase(), Phase::complete);
      EXPECT_EQ(flow->statusDetail.get(), "1 clip ready");
      EXPECT_EQ(flow->sourceReports.get().size(), 1u);
    } else {
      EXPECT_EQ(flow->failure.get(),
                DezuzaFailure(Stage::persistence, "Saving the project package failed: The disk is full."));
    }
  }
  // With the project gone there is nothing to write, and this gets its own message under the same
  // persistence stage.
  SessionFixture s;
  const auto flow = s.attachSession();
  s.appModel->projects.set({});
  s.run(s.model->finalize(flow));
  EXPECT_EQ(flow->failure.get(),
            DezuzaFailure(Stage::persistence, "The project disappeared before it could be saved."));
}

// One usable recording is enough to pass the halt check, so the run goes on to its end. Neither
// recording has clips, hence the no-clips status, and the failed one stays traceable through its
// id on the flow.
TEST(SessionSettling, OneOfTwoRecordingsFailedStillCompletes) {
  SessionFixture s;
  const auto flow = s.attachSession();
  s.setRecordings({recordingIn("a.wav", Analysis::failed, "No sound."), recordingIn("b.wav", Analysis::transcribed)});
  flow->setPhase(Phase::analyzing);
  s.run(s.model->settleAnalysisAndFinish(flow, s.project.id, true));
  EXPECT_TRUE(s.model->analysisSettled);
  EXPECT_EQ(flow->phase(), Phase::complete);
  EXPECT_EQ(flow->statusDetail.get(), DezuzaModel::noClipsStatus);
  EXPECT_EQ(flow->analysisFailedSourceIDs.get(), (std::vector<Uuid>{s.model->currentProject()->sourceAssets[0].id}));
}

TEST(SessionSettling, ResumedAnalysisIsATimedStageThatSettlesAgain) {
  SessionFixture s;
  const auto flow = s.attachSession();
  s.model->analysisSettled = true;
  flow->setPhase(Phase::analyzing);
  // No recordings were set, so the analysis halts. The halt is put on the flow as a failure and
  // not thrown, which is why the stage record below still says it returned.
  s.run(s.model->resumeAnalysisAndFinish(flow, false, {}));
  EXPECT_TRUE(s.model->analysisSettled);
  EXPECT_EQ(flow->failure.get(), DezuzaFailure(Stage::analysis, "No recordings were imported."));
  const auto stages = testing::stageRecords(s.package, "flow.retry-analysis");
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].termination, ProcessingTimeline::Termination::returned);
  EXPECT_FALSE(testing::stageRecords(s.package, "analysis").empty()) << "the analysis request";
  EXPECT_EQ(testing::stageRecords(s.package, "analysis")[0].parentID, stages[0].id) << "nested in the stage";
}

// A complete run whose clipping worker finishes at once, counting its runs.
struct CompleteRun {
  // The model is remade before the session is attached, because attaching puts the flow, document
  // and write lock into the current model; a later remake would leave them with the replaced one.
  CompleteRun() {
    s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) { worker.install(neighbours); });
    flow = s.attachSession();
    s.setRecordings({recordingIn("a.wav", Analysis::transcribed)});
    flow->setPhase(Phase::complete);
  }
  // Alternates serving the executor for up to 20 ms with moving its manual clock on by 100 ms, so
  // work that sleeps on that clock gets to wake. There is no limit on the number of rounds, so
  // pass only a job that can end.
  void drive(const Job<void>& job) {
    while (!job.isDone()) {
      s.main.pumpUntil([&] { return job.isDone(); }, std::chrono::milliseconds(20));
      s.main.advance(std::chrono::milliseconds(100));
    }
  }
  int workerRuns() const {
    return static_cast<int>(std::count(worker.log->begin(), worker.log->end(), "worker started"));
  }

  SessionFixture s;
  testing::ScriptedWorker worker;
  std::shared_ptr<DezuzaFlow> flow;
};

// One case meets every condition and each of the others breaks exactly one, so a worker that runs
// anyway points to the condition that was ignored.
TEST(SessionSettling, FinishingClippingAgainOnlyForACompleteCurrentRunWhoseWorkerDidNotFinishSince) {
  enum class Case { finishes, notComplete, leaving, workerFinishedSince, notCurrent, notAuthorized };
  for (const Case which : {Case::finishes, Case::notComplete, Case::leaving, Case::workerFinishedSince,
                           Case::notCurrent, Case::notAuthorized}) {
    SCOPED_TRACE(static_cast<int>(which));
    CompleteRun c;
    // The count of worker finishes when the retry was decided on. If it has moved by the time
    // clipping would be finished again, a worker has already done the work; the
    // workerFinishedSince case imitates that by adding one.
    const std::int64_t mark = c.s.model->clippingWorkerFinishes;
    if (which == Case::notComplete) c.flow->setPhase(Phase::analyzing);
    if (which == Case::leaving) c.s.model->isLeavingSession.set(true);
    if (which == Case::workerFinishedSince) ++c.s.model->clippingWorkerFinishes;
    // The old flow is still complete and authorized, but it is no longer the model's flow.
    if (which == Case::notCurrent) c.s.model->flow.set(c.s.model->makeFlow({}));
    if (which == Case::notAuthorized) c.flow->generatedWorkIsAuthorized = false;
    const Job<void> again = spawn(c.s.main, c.s.model->finishClippingAgain(c.flow, mark));
    c.drive(again);
    if (which == Case::finishes) {
      EXPECT_EQ(c.workerRuns(), 1);
      // CompleteRun sets its flow directly and never begins a run, so a run task here can only
      // come from finishing again. For the same reason the refused cases expect none.
      ASSERT_TRUE(c.s.model->runTask);
      EXPECT_TRUE(c.s.model->runTask->isDone());
      EXPECT_EQ(c.flow->phase(), Phase::complete);
      EXPECT_EQ(c.flow->statusDetail.get(), DezuzaModel::noClipsStatus);
      const auto stages = testing::stageRecords(c.s.package, "flow.retry-clipping");
      ASSERT_EQ(stages.size(), 1u);
      EXPECT_EQ(stages[0].termination, ProcessingTimeline::Termination::returned);
    } else {
      EXPECT_EQ(c.workerRuns(), 0);
      EXPECT_FALSE(c.s.model->runTask);
    }
  }
}

// A retry starts the clipping worker inside its own timed stage, so the
// stages the worker times (each recording's reading, the ordering) nest in it.
TEST(SessionSettling, ARetryStartsTheClippingWorkerInsideItsTimedStage) {
  struct Case {
    const char* stage;
    Phase phase;
    std::function<Task<void>(DezuzaModel&, std::shared_ptr<DezuzaFlow>)> retry;
  };
  const Case cases[] = {
      {"flow.retry-analysis", Phase::analyzing,
       [](DezuzaModel& model, std::shared_ptr<DezuzaFlow> flow) {
         return model.resumeAnalysisAndFinish(std::move(flow), false, {});
       }},
      {"flow.retry-clipping", Phase::clipping,
       [](DezuzaModel& model, std::shared_ptr<DezuzaFlow> flow) {
         return model.finishClippingAndFinalize(std::move(flow));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    CompleteRun run;
    // Replaces the complete phase set by CompleteRun with the phase the retry works in.
    run.flow->setPhase(c.phase);
    run.drive(spawn(run.s.main, c.retry(*run.s.model, run.flow)));
    const auto stages = testing::stageRecords(run.s.package, c.stage);
    ASSERT_EQ(stages.size(), 1u);
    // One entry means one start, and its id must be that of the retry's stage.
    EXPECT_EQ(*run.worker.startedIn, (std::vector<std::optional<Uuid>>{stages[0].id}));
  }
}

// The run task is swapped while finishing again is already waiting. Waiting for the first task
// alone would start the worker beside the second, so the wait has to look at the run task again
// each time one ends.
TEST(SessionSettling, FinishingClippingAgainWaitsForTheRunTaskThatReplacedTheOneItWaitedOn) {
  CompleteRun c;
  auto log = c.worker.log;
  auto first = std::make_shared<FirstResume>();
  auto second = std::make_shared<FirstResume>();
  auto gated = [log](std::string name, std::shared_ptr<FirstResume> gate) {
    // The captures live in the closure and not in the coroutine's frame, and they are read after
    // the gate opens, so the closure must be kept until the operation ends.
    return [log, name, gate](std::weak_ptr<DezuzaModel>) -> Task<void> {
      co_await *gate;
      log->push_back(name + " ended");
    };
  };
  c.s.model->replaceRunTask(gated("first", first));
  const Job<void> again = spawn(c.s.main, c.s.model->finishClippingAgain(c.flow, c.s.model->clippingWorkerFinishes));
  // Lets the retry reach its wait on the first task before that task is replaced.
  c.s.main.runUntilIdle();
  c.s.model->replaceRunTask(gated("second", second));
  // Replacing has cancelled the first task, yet it ends only here, when its gate opens.
  first->resume(true);
  c.s.main.runUntilIdle();
  EXPECT_EQ(c.workerRuns(), 0) << "still waiting for the second";
  second->resume(true);
  c.drive(again);
  EXPECT_EQ(*log, (std::vector<std::string>{"first ended", "second ended", "worker started", "worker finished"}));
  EXPECT_EQ(c.flow->phase(), Phase::complete);
}

}  // namespace
}  // namespace dedava::dezuza
