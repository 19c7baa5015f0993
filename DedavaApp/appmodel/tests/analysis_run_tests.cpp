// Analysis runs with fake stages on the virtual clock: the serial wave, the
// chained pool and its limit, chain release, durable saves and cancellation.
#include "analysis_run_fakes.h"
#include "testsupport/captured_log.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using namespace std::chrono_literals;
using namespace testing::run_names;

// One planned stage, naming its recording by display name because the identifiers do not exist
// until the case builds its assets. The name must be one of RunCase::names: the lookup in byName
// uses operator[], which would insert an empty asset for an unknown name and plan that asset's id.
struct Step {
  std::string name;
  Phase phase;
};

// One row of the scenario table. The durations of FakeStages give the times in the expected log:
// transcription 10 s, identification 5 s, selection 3 s.
struct RunCase {
  std::string title;
  std::vector<std::string> names;                 // recordings of the project
  std::map<std::string, State> states;            // analysis states other than imported
  std::vector<Step> entries;                      // the plan
  std::optional<std::chrono::seconds> reducedAt;  // the governor's level drops then
  // Compared line by line, so stages that start in the same second must also be listed in the
  // order they start.
  std::vector<std::string> expected;              // the stages' log
  // Counts recordings, not stages: the row with three entries for A and B still ends at 2.
  int recordingsDone;                             // at the run's end
};

TEST(AnalysisRun, Scenarios) {
  // In the selection row the wave ends at 20 s, when B's identification and A's selection both
  // start. A's selection ends at 23, but B's waits for its identification to end at 25 and so runs
  // from 25 to 28.
  const std::vector<RunCase> cases{
      {"the wave is strictly serial",
       {"A", "B"},
       {},
       {{"A", Phase::transcribe}, {"B", Phase::transcribe}},
       std::nullopt,
       {"0 start transcribe A", "10 end transcribe A", "10 start transcribe B", "20 end transcribe B"},
       2},
      {"identification only: two at a time at nominal",
       {"A", "B", "C"},
       {},
       {{"A", Phase::identifySpeakers}, {"B", Phase::identifySpeakers}, {"C", Phase::identifySpeakers}},
       std::nullopt,
       {"0 start identify A", "0 start identify B", "5 end identify A", "5 end identify B", "5 start identify C",
        "10 end identify C"},
       3},
      {"a drop to reduced lets the running jobs finish, then one at a time",
       {"A", "B", "C", "D"},
       {},
       {{"A", Phase::identifySpeakers},
        {"B", Phase::identifySpeakers},
        {"C", Phase::identifySpeakers},
        {"D", Phase::identifySpeakers}},
       1s,
       {"0 start identify A", "0 start identify B", "5 end identify A", "5 end identify B", "5 start identify C",
        "10 end identify C", "10 start identify D", "15 end identify D"},
       4},
      {"identification follows its own transcription, once",
       {"A", "B"},
       {},
       {{"A", Phase::transcribe}, {"B", Phase::transcribe}, {"A", Phase::identifySpeakers}},
       std::nullopt,
       {"0 start transcribe A", "10 end transcribe A", "10 start transcribe B", "10 start identify A",
        "15 end identify A", "20 end transcribe B"},
       2},
      {"selection alone at the wave's end, after identification once the pool drained",
       {"A", "B"},
       {},
       {{"A", Phase::transcribe},
        {"B", Phase::transcribe},
        {"B", Phase::identifySpeakers},
        {"A", Phase::selectAudioSource},
        {"B", Phase::selectAudioSource}},
       std::nullopt,
       {"0 start transcribe A", "10 end transcribe A", "10 start transcribe B", "20 end transcribe B",
        "20 start identify B", "20 start select A", "23 end select A", "25 end identify B", "25 start select B",
        "28 end select B"},
       2},
      {"unreadable and speechless recordings get no selection and still count",
       {"U", "N", "F"},
       {{"U", State::unreadable}, {"N", State::noSpeech}, {"F", State::failed}},
       {{"U", Phase::selectAudioSource}, {"N", Phase::selectAudioSource}, {"F", Phase::selectAudioSource}},
       std::nullopt,
       {},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunFixture fixture;
    std::map<std::string, SourceAsset> byName;
    std::vector<SourceAsset> assets;
    for (const auto& name : c.names) {
      auto asset = recording(name, MediaFile::Kind::video);
      // Recordings missing from states keep the state that recording() gives them.
      if (auto state = c.states.find(name); state != c.states.end()) asset.analysisState = state->second;
      byName[name] = asset;
      assets.push_back(asset);
    }
    const Project project = fixture.open(assets);
    std::vector<SourceProcessingQueueEntry> entries;
    // Entries keep the order of the row, which decides who goes first: with two places at nominal,
    // A and B start and C waits.
    for (const auto& step : c.entries) entries.push_back({byName[step.name].id, step.phase});
    // The drop is posted on the same virtual clock as the stages. The model reads the level
    // through a callback into the fixture, so the change is seen the next time the run asks: at 5
    // s both jobs end, but C alone starts and D has to wait until 10.
    if (c.reducedAt) {
      fixture.main.postAfter(*c.reducedAt, [&] { fixture.level = AdaptiveConcurrencyGovernor::Level::reduced; });
    }
    auto run = fixture.makeRun(project, entries);
    // The clock moves in steps of one second, so the run and its stages advance together. A run
    // not done after 600 virtual seconds fails here instead of hanging.
    fixture.runToEnd(fixture.start(run));
    EXPECT_EQ(fixture.stages->log, c.expected);
    // Recordings whose stages were skipped count as done too. The last row logs nothing and still
    // reaches 3.
    EXPECT_EQ(run->progress->plan().recordingsDone(), c.recordingsDone);
    // A finished run leaves no recording shown as in progress and reports no problem.
    EXPECT_TRUE(fixture.model->inFlight.get().empty());
    EXPECT_TRUE(fixture.model->problems.get().empty());
  }
}

// A limit taken literally at 0 or -3 would leave both jobs queued for good. The scheduler has to
// treat it as 1, so a runs from 0 to 1 s and b from 1 to 2 s.
TEST(AnalysisRun, ALimitOfZeroOrLessStillRunsOneJob) {
  for (int limit : {0, -3}) {
    bool stopped = false;
    testing::ModelFixture fixture;
    auto scheduler = std::make_shared<AnalysisChainScheduler>(
        fixture.main, [limit] { return limit; }, [&] { return stopped; });
    std::vector<std::string> log;
    auto job = [&](std::string name) {
      // A coroutine lambda reads its captures from the closure object, not from its own frame, so
      // the scheduler must keep the closure alive until the job has finished.
      return [&log, &main = fixture.main, name]() -> Task<void> {
        log.push_back("start " + name);
        co_await sleepFor(1s);
        log.push_back("end " + name);
        (void)main;
      };
    };
    scheduler->enqueue(job("a"));
    scheduler->enqueue(job("b"));
    // Three seconds cover both one-second jobs, so neither is still suspended when log and stopped
    // go out of scope.
    fixture.main.advance(3s);
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "end a", "start b", "end b"}));
  }
}

// The plan is made with the old identifier, and the project then holds the same recording under a
// new one. The run has to find it again by what did not change, and run both stages once.
TEST(AnalysisRun, AReimportedRecordingCountsForThePlannedOne) {
  RunFixture fixture;
  auto planned = recording("A");
  const Project project = fixture.open({planned});
  auto run = fixture.makeRun(project, {{planned.id, Phase::transcribe}, {planned.id, Phase::identifySpeakers}});
  // Re-imported under a new identifier (same content) while the run waits.
  fixture.model->mutateProject(project.id, [&](Project& p) {
    // Nothing but the identifier changes; the address and display name stay as planned.
    p.sourceAssets[0].id = Uuid::random();
    return true;
  });
  fixture.runToEnd(fixture.start(run));
  EXPECT_EQ(fixture.stages->log, (std::vector<std::string>{"0 start transcribe A", "10 end transcribe A",
                                                           "10 start identify A", "15 end identify A"}));
  EXPECT_EQ(run->progress->plan().recordingsDone(), 1);
  // The new identifier must not be added beside the old one, or one recording would count as two.
  EXPECT_EQ(run->progress->plannedIDs.size(), 1u);
}

// Calls the model's stage functions directly, without executing the run, so both stages are under
// way at once and the row they share can be examined between the steps.
TEST(AnalysisRun, TwoStagesOfOneRecordingShareOneInFlightRowAndMarkResume) {
  RunFixture fixture;
  auto asset = recording("A");
  const Project project = fixture.open({asset});
  auto run = fixture.makeRun(project, {{asset.id, Phase::transcribe}, {asset.id, Phase::identifySpeakers}}, true,
                             SourceProcessingRunScope::phases({Phase::transcribe, Phase::identifySpeakers}));
  auto first = fixture.model->beginAnalysisStage(Phase::transcribe, asset.id, *run);
  auto second = fixture.model->beginAnalysisStage(Phase::identifySpeakers, asset.id, *run);
  ASSERT_TRUE(first.shouldRun && second.shouldRun);
  // Asserted, not merely expected, because the next lines index the first row. The row is
  // identified by the recording's address, which both stages have in common.
  ASSERT_EQ(fixture.model->inFlight.get().size(), 1u);
  EXPECT_EQ(fixture.model->inFlight.get()[0].id, asset.url);
  const auto& stored = fixture.model->projects.get()[0].sourceAssets[0];
  // Both stages have begun by now, and the resume mark names the later one.
  EXPECT_EQ(stored.automaticResumePhase, Phase::identifySpeakers);
  EXPECT_EQ(stored.automaticResumeScope, SourceAsset::AutomaticResumeScope::singlePhase);
  // Updates the phase in the existing row instead of adding another.
  fixture.model->setInFlightPhase(DedavaMiningPipeline::Phase::diarizing(0.5), asset.url, asset);
  EXPECT_EQ(fixture.model->inFlight.get()[0].phase, DedavaMiningPipeline::Phase::diarizing(0.5));
  // One clear removes the shared row, although two stages had begun.
  fixture.model->clearInFlight(asset.url, asset);
  EXPECT_TRUE(fixture.model->inFlight.get().empty());

  // A recording gone from the project and the plan is skipped and counted.
  EXPECT_FALSE(fixture.model->beginAnalysisStage(Phase::transcribe, Uuid::random(), *run).shouldRun);
}

// Seven transcriptions end at 10, 20 and so on up to 70 s. The ends up to 50 s come too early for
// a save, the one at 60 s brings it, and the one at 70 s brings no second.
TEST(AnalysisRun, TheFirstDurableSaveComesAfterTheIntervalAtTheEndOfAUnitOfWork) {
  RunFixture fixture;
  testing::ScratchFolder package{"analysis-run-save"};
  std::vector<std::string> assetsNames{"A", "B", "C", "D", "E", "F", "G"};
  std::vector<SourceAsset> assets;
  std::vector<SourceProcessingQueueEntry> entries;
  for (const auto& name : assetsNames) {
    assets.push_back(recording(name));
    entries.push_back({assets.back().id, Phase::transcribe});
  }
  const Project project = fixture.open(assets);
  fixture.model->documentFileURLs.set({{project.id, package.path()}});
  // Replaces the package write by a log line, which gives the save its virtual time in the same
  // log as the stages.
  fixture.model->packageWriter = [&](const Project&, const std::filesystem::path&, bool, bool) {
    fixture.stages->note("save");
  };
  auto run = fixture.makeRun(project, entries);
  fixture.runToEnd(fixture.start(run));
  std::vector<std::string> saves;
  for (const auto& line : fixture.stages->log) {
    // Stage lines end in a display name from A to G, so this picks out the saves alone.
    if (line.ends_with("save")) saves.push_back(line);
  }
  EXPECT_EQ(saves, (std::vector<std::string>{"60 save"}));
}

// Cancels the job that awaits the run, not the run itself. A's sleep is cut short, so its end is
// logged at 1 s instead of 10, and B does not start.
TEST(AnalysisRun, ACancelledCallerCancelsTheRun) {
  RunFixture fixture;
  auto a = recording("A");
  auto b = recording("B");
  const Project project = fixture.open({a, b});
  auto run = fixture.makeRun(project, {{a.id, Phase::transcribe}, {b.id, Phase::transcribe}});
  auto job = fixture.start(run);
  fixture.main.advance(1s);
  job.cancel();
  fixture.main.advance(1s);
  ASSERT_TRUE(job.isDone());
  EXPECT_EQ(fixture.stages->log, (std::vector<std::string>{"0 start transcribe A", "1 end transcribe A"}));
  EXPECT_TRUE(run->cancelled);
  EXPECT_TRUE(run->scheduler->isStopped());
  EXPECT_FALSE(run->executionTask);
}

struct CancelCase {
  std::set<std::string> stubborn;
  AnalysisChainScheduler::DrainOutcome outcome;
  std::optional<std::string> problem;
};

// Cancels at 1 s with A and B running and C, D and E queued. Stubborn stages sleep 100 s
// regardless, so the drain gives up on them at its deadline and reports how many were left.
TEST(AnalysisRun, CancellingDropsPendingJobsAndBoundsTheUnwind) {
  const std::string tail =
      " did not stop when the run was cancelled. Anything they were still working on may be unfinished \u2014 "
      "retry this recording to redo it.";
  const std::vector<CancelCase> cases{
      {{}, AnalysisChainScheduler::DrainOutcome::drained(true), std::nullopt},
      {{"A"}, AnalysisChainScheduler::DrainOutcome::unwindTimedOut(1), "1 processing step" + tail},
      {{"A", "B"}, AnalysisChainScheduler::DrainOutcome::unwindTimedOut(2), "2 processing steps" + tail},
  };
  for (const auto& c : cases) {
    RunFixture fixture;
    testing::CapturedLog log;
    // Stubborn stages outlast the run; the fixture's destructor moves the clock on until they have
    // ended.
    fixture.stages->stubborn = c.stubborn;
    std::vector<SourceAsset> assets;
    std::vector<SourceProcessingQueueEntry> entries;
    for (std::string name : {"A", "B", "C", "D", "E"}) {
      assets.push_back(recording(name));
      entries.push_back({assets.back().id, Phase::identifySpeakers});
    }
    entries.push_back({assets[0].id, Phase::selectAudioSource});
    const Project project = fixture.open(assets);
    auto run = fixture.makeRun(project, entries);
    auto job = fixture.start(run);
    fixture.main.advance(1s);
    EXPECT_EQ(run->scheduler->runningCount(), 2u);
    // C, D and E. A's selection is not counted among the pending jobs.
    EXPECT_EQ(run->scheduler->pendingCount(), 3u);
    // Set before the cancel, because the fake stages check this set and return before logging a
    // start.
    fixture.model->cancelledAnalysisProjectIDs.set({project.id});
    run->cancel();
    // A drain beside the run's own sees what the run saw.
    auto drain = spawn(fixture.main, run->scheduler->drain());
    fixture.runToEnd(job);
    ASSERT_TRUE(drain.isDone());
    EXPECT_EQ(drain.result(), c.outcome);
    // The run ends by the unwind deadline, 30 s after the cancel.
    EXPECT_LE(fixture.main.now().time_since_epoch(), std::chrono::seconds(32));

    // Only starts are compared, since the ends depend on which stages are stubborn.
    std::vector<std::string> starts;
    for (const auto& line : fixture.stages->log) {
      if (line.find(" start ") != std::string::npos) starts.push_back(line);
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"0 start identify A", "0 start identify B"}));
    if (!c.problem) {
      EXPECT_TRUE(fixture.model->problems.get().empty());
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    // Two drains waited on the same pool, yet the problem is reported once.
    ASSERT_EQ(fixture.model->problems.get().size(), 1u);
    EXPECT_EQ(fixture.model->problems.get()[0].message, *c.problem);
    EXPECT_EQ(fixture.model->problems.get()[0].category, ProjectProblem::Category::analysis);
    const std::string expectedLine = "ERROR: AppModel.analyzeSources: chain pool left " +
                                     formatInteger(static_cast<std::int64_t>(c.stubborn.size())) +
                                     " job(s) unwinding past the cancel deadline (project=" + project.id.text() +
                                     ")\n";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{expectedLine}));
  }
}

}  // namespace
}  // namespace dedava
