// Retrying failed runs by stage, the Repair of a damaged AI model, reading
// failed and outdated recordings again, and dropping the session.
#include "leave_test_support.h"

#include "foundation/digest.h"
#include "modelinstall/pinned_model.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

// Each row builds a flow by hand in the state a run could have ended in, calls retry() once and
// checks the result with no loop driven in between. The expected phase and status are therefore
// those retry() leaves behind when it returns, not those of a finished rerun.
TEST(SessionRetry, EachFailureStage) {
  enum class Record { newSession, reopened, withoutProject };
  struct Row {
    std::string label;
    Phase phase;
    std::optional<Stage> stage;
    Record record;
    // Decides the wording of an analysis retry: 1 gives "Reading the recording…", 3 gives "Reading
    // the recordings…".
    std::int64_t picked;
    // What follows: the same record's phase and status (none: unchanged), or a new record.
    std::optional<Phase> after;
    std::optional<std::string> status;
    bool newRecord;
    // Whether failureRetryAt is set afterwards. It marks the attempt, not its success: the
    // analysis row without a project stays failed and still gets a time.
    bool retryTimed;
  };
  // Serves as both the failure message and the status before the retry, so a row that expects it
  // back shows that retry() left the status alone. The persistence row does so even though its
  // phase moves on to clipping.
  const std::string kept = "Saving the session file failed.";
  const std::vector<Row> rows = {
      {"complete", Phase::complete, std::nullopt, Record::newSession, 1, Phase::complete, kept, false, false},
      {"failed without failure", Phase::failed, std::nullopt, Record::newSession, 1, Phase::failed, kept, false, false},
      {"nothing to import", Phase::failed, Stage::nothingToImport, Record::newSession, 1, Phase::failed, kept, false,
       false},
      {"session gone", Phase::failed, Stage::sessionGone, Record::newSession, 1, Phase::failed, kept, false, false},
      {"clipping", Phase::failed, Stage::clipping, Record::newSession, 1, Phase::clipping, "Finding clips\u2026", false,
       true},
      {"analysis, one recording", Phase::failed, Stage::analysis, Record::newSession, 1, Phase::analyzing,
       "Reading the recording\u2026", false, true},
      {"analysis, three recordings", Phase::failed, Stage::analysis, Record::newSession, 3, Phase::analyzing,
       "Reading the recordings\u2026", false, true},
      {"analysis without a project", Phase::failed, Stage::analysis, Record::withoutProject, 1, Phase::failed,
       std::string(DezuzaModel::noProjectToRetryText), false, true},
      {"persistence", Phase::failed, Stage::persistence, Record::newSession, 1, Phase::clipping, kept, false, true},
      {"importing, new session", Phase::failed, Stage::importing, Record::withoutProject, 1, std::nullopt, std::nullopt,
       true, true},
      {"library open, reopened session", Phase::failed, Stage::libraryOpen, Record::reopened, 1, std::nullopt,
       std::nullopt, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    testing::RunFixture r;
    std::shared_ptr<DezuzaFlow> flow;
    if (row.record == Record::newSession) {
      flow = r.s.attachSession();
    } else {
      r.s.attachSession();
      flow = row.record == Record::reopened ? r.s.model->makeFlow({}, r.s.package, std::string("Talk"))
                                            : r.s.model->makeFlow({"/recordings/talk.mov"});
      // makeFlow() only builds the record, so it has to replace the attached one here before
      // retry() can act on it.
      r.s.model->flow.set(flow);
    }
    flow->pickedRecordingCount.set(row.picked);
    flow->setPhase(row.phase);
    // Left out for the rows with no stage. "failed without failure" thus has the failed phase but
    // no reason, and retry() must leave it as it is.
    if (row.stage) flow->failure.set(DezuzaFailure(*row.stage, kept));
    flow->statusDetail.set(kept);

    r.s.model->retry();
    const auto current = r.s.model->flow.get();
    ASSERT_TRUE(current);
    if (row.newRecord) {
      // The old record is still held by `flow`, so its address can't be reused and the pointer
      // comparison is reliable. The new record must carry over the dropped files or the package
      // and session name, as the restarted run has nothing else to start from.
      EXPECT_NE(current, flow);
      EXPECT_EQ(current->phase(), Phase::starting);
      EXPECT_EQ(current->droppedURLs, flow->droppedURLs);
      EXPECT_EQ(current->resumedPackageURL, flow->resumedPackageURL);
      EXPECT_EQ(current->resumedSessionName, flow->resumedSessionName);
    } else {
      EXPECT_EQ(current, flow);
      // A row that keeps its record must give `after` and `status`, as an empty optional never
      // equals a value.
      EXPECT_EQ(current->phase(), row.after);
      EXPECT_EQ(current->statusDetail.get(), row.status);
    }
    EXPECT_EQ(current->failureRetryAt.get().has_value(), row.retryTimed);
    if (row.record == Record::withoutProject && !row.newRecord) EXPECT_TRUE(current->failureRetryNote());
  }
}

// Repair deletes the damaged file and relaunches. When the deletion fails there must be no
// relaunch, and the failure has to say why, while its stage stays damagedModel in both cases.
TEST(SessionRetry, RepairRelaunchesOrSaysWhyTheDamagedFilesStay) {
  for (const bool removable : {true, false}) {
    SCOPED_TRACE(removable ? "removable" : "not removable");
    dedava::testing::ScratchFolder folder("retry-pack");
    const LLMModelBootstrap::PinnedModel pinned{"Test pack: a.gguf",
                                                "test/pack",
                                                std::string(40, 'a'),
                                                "a.gguf",
                                                9,
                                                hexString(Sha256::of(std::string("weights a")))};
    auto pack = std::make_shared<LLMPackBootstrap>(
        LLMPackBootstrap::PinnedPack{"Test pack", "test/pack", std::string(40, 'a'), "test-pack", {pinned}},
        folder.path(), ResumableDownloader{}, [](const fs::path&) { return std::optional<std::int64_t>(); });
    fs::create_directories(pack->destinationURL());
    // As long as "weights a", nine bytes, so the length can't give the damage away; only the
    // digest pinned above differs.
    folder.write("test-pack/a.gguf", "weights b");
    AppLaunchConfig config;
    config.useMocks = true;
    config.readerPackOverride = pack;
    testing::SessionFixture s(config, AppServices{});
    // The damage has to be found while the file is still a plain file; the swap below comes after
    // this check.
    ASSERT_TRUE(s.run(s.appModel->readerPackDamage()));
    if (!removable) {
      // Once checked, the damaged file becomes a folder with something inside, which cannot be removed.
      fs::remove(pack->destinationURL() / "a.gguf");
      // The file had to go first, because create_directories can't make a folder where a regular
      // file has the same name.
      fs::create_directories(pack->destinationURL() / "a.gguf");
      folder.write("test-pack/a.gguf/inside", "kept");
    }
    int relaunches = 0;
    s.remakeModel([&](DezuzaConfiguration& configuration, DezuzaModel::Neighbours&) {
      // Counts instead of relaunching, so the test can go on and tell one relaunch from none.
      configuration.relaunch = [&] { ++relaunches; };
    });
    const auto flow = s.attachSession();
    flow->setPhase(Phase::failed);
    flow->failure.set(DezuzaFailure(Stage::damagedModel, "The AI model is damaged."));
    s.model->retry();
    EXPECT_EQ(flow->phase(), Phase::failed);
    // retry() only starts the repair: the phase is still failed on return, and the result can be
    // read once this task has finished.
    ASSERT_TRUE(s.model->repairTask);
    s.finish(*s.model->repairTask);
    EXPECT_EQ(relaunches, removable ? 1 : 0);
    ASSERT_TRUE(flow->failure.get());
    EXPECT_EQ(flow->failure.get()->stage, Stage::damagedModel);
    const std::string& message = flow->failure.get()->message;
    if (removable) {
      EXPECT_FALSE(fs::exists(pack->destinationURL() / "a.gguf"));
      EXPECT_EQ(message, "The AI model is damaged.");
    } else {
      EXPECT_TRUE(message.starts_with("The damaged AI model files couldn't be deleted: ")) << message;
    }
  }
}

// A finished session over two recordings whose previews are retried with a log.
struct FinishedPair : testing::RunFixture {
  FinishedPair() {
    // Done before start(), so the whole run happens on the model that has this hook. The closure
    // copies the log pointer and so writes to the same log the tests read.
    s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
      neighbours.retryPreview = [log = s.log](const SourceAsset& recording) {
        log->push_back("retry " + recording.url.filename().string());
      };
    });
    // The two clips are made with different values, 440 and 660, since copies of one recording are
    // imported once and would leave a single id.
    a = dropped(testing::recordingClip("session-retry-a.mp4", 440), "a.mp4");
    b = dropped(testing::recordingClip("session-retry-b.mp4", 660), "b.mp4");
    flow = start({a, b});
    driveRun();
    EXPECT_EQ(flow->phase(), Phase::complete);
    // Keeps the project's order, which the tests rely on: ids[0] stands for a.mp4 and ids[1] for
    // b.mp4.
    for (const SourceAsset& recording : s.model->currentProject()->sourceAssets) ids.push_back(recording.id);
  }
  fs::path a, b;
  std::shared_ptr<DezuzaFlow> flow;
  std::vector<Uuid> ids;
};

// Three situations on one session, each starting from where the last driveRun() ended. The
// returned count is of failed recordings: 0, then 1, then 0 while that retry runs, then 2.
TEST(SessionRetry, FailedRecordingsAreReadAgainAndAMissingOneIsHeldOutOfTheAnalysis) {
  FinishedPair f;
  ASSERT_EQ(f.ids.size(), 2u);
  // Nothing failed: nothing to retry, no retry time.
  EXPECT_EQ(f.s.model->retryFailedSources(), 0);
  EXPECT_FALSE(f.flow->failedSourceRetryAt.get());

  // Only readings failed: clipping again.
  f.flow->enrichment.set({{f.ids[0], DezuzaSourceEnrichment{DezuzaEnrichmentState::failed("no answer")}}});
  EXPECT_EQ(f.s.model->retryFailedSources(), 1);
  // A failed reading alone goes straight to clipping, without a second analysis. The recording's
  // id is put in retryRequestedSources, which tells the run which one to read again.
  EXPECT_EQ(f.flow->phase(), Phase::clipping);
  EXPECT_EQ(f.flow->statusDetail.get(), "Finding clips\u2026");
  EXPECT_TRUE(f.flow->retryRequestedSources.get().contains(f.ids[0]));
  EXPECT_TRUE(f.flow->failedSourceRetryAt.get());
  EXPECT_EQ(f.s.model->retryFailedSources(), 0);  // not while it runs
  f.driveRun();
  ASSERT_EQ(f.flow->phase(), Phase::complete);

  // Both analyses failed and b is gone: a is analysed again, b held out.
  f.flow->analysisFailedSourceIDs.set(f.ids);
  fs::remove(f.b);
  // Cleared so that lines from earlier runs can't be taken for this retry's.
  f.s.log->clear();
  // Counts b too, although its file is gone. Only a reaches the preview hook, while b gets a
  // status of its own and the run still completes.
  EXPECT_EQ(f.s.model->retryFailedSources(), 2);
  EXPECT_EQ(f.flow->phase(), Phase::analyzing);
  f.driveRun();
  EXPECT_EQ(f.flow->phase(), Phase::complete);
  std::vector<std::string> retried;
  std::copy_if(f.s.log->begin(), f.s.log->end(), std::back_inserter(retried),
               [](const std::string& line) { return line.starts_with("retry "); });
  EXPECT_EQ(retried, std::vector<std::string>{"retry a.mp4"});
  EXPECT_TRUE(f.flow->recordingStatuses.get().contains(f.ids[1]));
}

// The result counts outdated recordings only. An outdated order alone returns 0 and still starts a
// run, so a caller can't take 0 to mean that nothing happened; the phase and reorderRequested tell
// the two apart.
TEST(SessionRetry, ReReadingOutdatedRecordingsOrOnlyTheOrder) {
  FinishedPair f;
  EXPECT_EQ(f.s.model->rereadOutdated(), 0);  // nothing outdated, order fits
  EXPECT_EQ(f.flow->phase(), Phase::complete);

  f.flow->orderingIsOutdated.set(true);
  EXPECT_EQ(f.s.model->rereadOutdated(), 0);
  EXPECT_EQ(f.flow->phase(), Phase::clipping);
  EXPECT_EQ(f.flow->statusDetail.get(), "Putting the strongest clips first");
  EXPECT_TRUE(f.flow->reorderRequested.get());
  f.driveRun();

  f.flow->enrichment.set({{f.ids[1], DezuzaSourceEnrichment{DezuzaEnrichmentState::outdated("older reader")}}});
  EXPECT_EQ(f.s.model->rereadOutdated(), 1);
  EXPECT_EQ(f.flow->statusDetail.get(), "Finding clips\u2026");
  f.driveRun();
}

// Sets up a failed reading, an outdated one and an outdated order at once, so both calls would
// have work to do. With generatedWorkIsAuthorized false they must return 0 and change nothing.
TEST(SessionRetry, ASessionUnderAnotherAISetupTakesNoNewReadings) {
  FinishedPair f;
  f.flow->generatedWorkIsAuthorized = false;
  f.flow->enrichment.set({{f.ids[0], DezuzaSourceEnrichment{DezuzaEnrichmentState::failed("no answer")}},
                          {f.ids[1], DezuzaSourceEnrichment{DezuzaEnrichmentState::outdated("older reader")}}});
  f.flow->orderingIsOutdated.set(true);
  // A copy, taken before the calls, to show that neither state was cleared or reset on the way to
  // the refusal.
  const auto enrichment = f.flow->enrichment.get();
  EXPECT_EQ(f.s.model->retryFailedSources(), 0);
  EXPECT_EQ(f.s.model->rereadOutdated(), 0);
  EXPECT_EQ(f.flow->phase(), Phase::complete);
  EXPECT_EQ(f.flow->enrichment.get(), enrichment);
  EXPECT_TRUE(f.flow->retryRequestedSources.get().empty());
}

TEST(SessionRetry, ResetKeepsASessionWithAnUnsavedEdit) {
  testing::SessionFixture s;
  s.attachSession();
  auto editor = std::make_shared<testing::StandInEditor>(Uuid::random(), s.container, s.log);
  fs::create_directories(s.container / "moment-edits.json");  // every save fails
  // This save fails on the folder standing in the file's place, so the editor already has an
  // unsaved edit when the model adopts it.
  editor->persistCurrentRevision();
  ASSERT_TRUE(s.model->adoptMomentEditor(editor));
  const auto flow = s.model->flow.get();
  s.model->reset();
  EXPECT_EQ(s.model->flow.get(), flow);
  // With the folder gone the edit can be saved, and the same reset() that was refused above now
  // drops the flow.
  fs::remove_all(s.container / "moment-edits.json");
  s.model->reset();
  EXPECT_FALSE(s.model->flow.get());
}

}  // namespace
}  // namespace dedava::dezuza
