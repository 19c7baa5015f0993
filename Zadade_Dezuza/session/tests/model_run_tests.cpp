// A new session's run from dropped files to finished clips, over the
// application model in mock mode, generated recordings and a scripted
// clipping worker.
#include "run_test_support.h"

#include "appmodel/tests/llm_lease_support.h"
#include "async/thread_census.h"
#include "llmserving/mock_llama_client.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::RunFixture;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

// Every phase and status line the run shows, in order.
struct Watched {
  // Records changes from its construction on, so it has to exist before the first change a test
  // wants to see. Values are read at didChange, when the getters already return the new one. The
  // callbacks hold `this`, so the object must stay where it was built.
  explicit Watched(const std::shared_ptr<DezuzaFlow>& flow)
      : phaseToken(flow->observePhase([this, flow](ObservedChange change) {
          if (change == ObservedChange::didChange) phases.push_back(flow->phase());
        })),
        statusToken(flow->statusDetail.observe([this, flow](ObservedChange change) {
          if (change == ObservedChange::didChange) statuses.push_back(flow->statusDetail.get());
        })) {}
  bool showed(const std::string& status) const {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
  }
  // The lists are declared before the tokens on purpose: they exist before the observers can write
  // to them, and the tokens, destroyed first, end the observing before the lists go.
  std::vector<Phase> phases;
  std::vector<std::string> statuses;
  ObservationToken phaseToken;
  ObservationToken statusToken;
};

// Runs the same recording with a worker that makes 3, 1 and 0 clips. No clips is still a completed
// run, with a status that says so instead of a failure.
TEST(SessionRun, FromTheDropToTheClipsReady) {
  const fs::path talk = testing::recordingClip("session-run-talk.mp4", 440);
  for (const int clips : {3, 1, 0}) {
    SCOPED_TRACE(clips);
    RunFixture r;
    *r.worker.clips = clips;
    const auto flow = r.s.model->makeFlow({r.dropped(talk, "my_talk.mp4")});
    Watched watched(flow);
    // begin() is called directly, not through start(), so that `watched` is already listening when
    // the phase changes to importing.
    r.s.model->begin(flow, [](std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow) -> Task<void> {
      if (DezuzaModel* const model = weak.lock().get()) co_await model->run(runFlow);
    });
    r.driveRun();

    EXPECT_FALSE(flow->failure.get()) << flow->failure.get()->message;
    EXPECT_EQ(watched.phases,
              (std::vector<Phase>{Phase::importing, Phase::analyzing, Phase::clipping, Phase::complete}));
    for (const char* status :
         {"Reading dropped files…", "Importing 1 file…", "Reading the recording…", "Finding clips…"}) {
      EXPECT_TRUE(watched.showed(status)) << status;
    }
    const std::string done = clips == 3   ? "3 clips ready"
                             : clips == 1 ? "1 clip ready"
                                          : "Finished — no clips could be made from this recording.";
    EXPECT_EQ(flow->statusDetail.get(), done);
    EXPECT_EQ(flow->moments.get().size(), static_cast<std::size_t>(clips));
    // The worker is started once and finishes, also when it makes no clips.
    EXPECT_EQ(*r.worker.log, (std::vector<std::string>{"worker started", "worker finished"}));
    EXPECT_TRUE(r.s.model->progressTask->isCancelled());
    EXPECT_EQ(flow->pickedRecordingCount.get(), 1);

    const fs::path package = *flow->packageURL.get();
    // The underscore of my_talk.mp4 becomes a space in both the package's file name and the
    // project's name.
    EXPECT_EQ(package.filename(), "my talk.dedavaproj");
    const Project saved = DedavaProjectPackage::readMetadataOnly(package);
    ASSERT_EQ(saved.sourceAssets.size(), 1u);
    EXPECT_EQ(saved.name, "my talk");
    EXPECT_TRUE(fs::exists(package / "sources" / saved.sourceAssets[0].id.text() / "transcript.json"));
    const auto stages = testing::stageRecords(package, "flow.import-to-completion");
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].termination, ProcessingTimeline::Termination::returned);
    for (const char* nested : {"import", "analysis"}) {
      const auto inner = testing::stageRecords(package, nested);
      ASSERT_EQ(inner.size(), 1u) << nested;
      // The import and analysis records name the whole run's record as their parent, so their
      // times can be placed within it.
      EXPECT_EQ(inner[0].parentID, stages[0].id) << nested;
    }
  }
}

// Every thread the session model and the application model under it start
// (the pool's, the import's and the analysis's helpers) has ended once they
// are gone: after a run to its end, and after one dropped while it analyses.
TEST(SessionRun, NoThreadOfTheModelsOutlivesThem) {
  const fs::path talk = testing::recordingClip("session-run-threads.mp4", 520);
  for (const bool toTheEnd : {true, false}) {
    SCOPED_TRACE(toTheEnd);
    // Taken before the fixture exists, so every thread it starts counts as new. The inner scope
    // destroys the fixture before the second look.
    const ThreadCensus before = ThreadCensus::take();
    {
      RunFixture r;
      *r.worker.clips = 1;
      const auto flow = r.s.model->makeFlow({r.dropped(talk, "threads.mp4")});
      r.s.model->begin(flow, [](std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow) -> Task<void> {
        if (DezuzaModel* const model = weak.lock().get()) co_await model->run(runFlow);
      });
      if (toTheEnd) {
        r.driveRun();
        EXPECT_EQ(flow->phase(), Phase::complete);
      } else {
        // Also stops when the run ends early, so a run that never reaches analysis fails the next
        // check instead of waiting on.
        r.drive([&] { return flow->phase() == Phase::analyzing || r.s.model->runTask->isDone(); });
        EXPECT_EQ(flow->phase(), Phase::analyzing);
      }
      // Shows that the census sees the running threads; without this, an empty list at the end
      // would prove nothing.
      EXPECT_FALSE(ThreadCensus::take().startedSince(before).empty()) << "the pool runs beside the test";
    }
    const auto left = ThreadCensus::stillRunningSince(before, std::chrono::seconds(10));
    EXPECT_TRUE(left.empty()) << ThreadCensus::describe(left);
  }
}

// The picked count stays at the 2 files dropped, while the import status and the project count the
// one recording that is left.
TEST(SessionRun, TwoCopiesOfOneRecordingImportOne) {
  RunFixture r;
  const fs::path talk = testing::recordingClip("session-run-copies.mp4", 520);
  const auto flow = r.start({r.dropped(talk, "a.mp4"), r.dropped(talk, "b.mp4")});
  Watched watched(flow);
  r.driveRun();
  EXPECT_EQ(flow->phase(), Phase::complete);
  EXPECT_EQ(flow->pickedRecordingCount.get(), 2);
  EXPECT_TRUE(watched.showed("Importing 1 file…"));
  EXPECT_EQ(r.s.model->currentProject()->sourceAssets.size(), 1u);
}

// The picks are judged before anything else happens: with no usable file the run fails without
// probing the client, creating a session folder or adding a project.
TEST(SessionRun, NothingToImportCreatesNothingAndProbesNothing) {
  dedava::testing::ScopedEnvironmentValue memory("DEDAVA_PHYSICAL_MEMORY_GB", "64");
  AppLaunchConfig config;
  AppServices services;
  const auto client = std::make_shared<dedava::testing::ProbeCountingClient>(
      std::make_shared<MockLlamaClient>(MockLlamaClient::CheckPrompts{}, std::nullopt));
  services.client = client;
  testing::SessionFixture s(config, services);
  const fs::path notes = s.folder.write("notes.txt", "not a recording");
  s.model->start({notes});
  const auto flow = s.model->flow.get();
  s.finish(*s.model->runTask);
  EXPECT_EQ(flow->failure.get(),
            DezuzaFailure(Stage::nothingToImport, "notes.txt isn't an audio or video file Zareve Veduri can read."));
  EXPECT_EQ(client->probes, 0);
  EXPECT_TRUE(testing::sessionFolders(s.projectsRoot()).empty());
  EXPECT_TRUE(s.appModel->projects.get().empty());
}

TEST(SessionRun, ARunWhoseFlowWasReplacedDuringTheFilterEndsWithoutAWord) {
  RunFixture r;
  // Both background threads held: the filter waits.
  auto gate = std::make_shared<std::promise<void>>();
  // Shared, because two blocked jobs wait for the same promise and a plain future can be waited on
  // through one owner only.
  std::shared_future<void> opened = gate->get_future().share();
  for (int i = 0; i < 2; ++i) r.s.pool.post([opened] { opened.wait(); });
  const auto first = r.start({r.dropped(testing::recordingClip("session-run-replaced.mp4", 610), "a.mp4")});
  // Runs only what is ready. driveRun() would wait for a run that can't end while the gate is
  // closed.
  r.s.main.runUntilIdle();
  EXPECT_EQ(first->statusDetail.get(), "Reading dropped files…");
  const auto second = r.s.model->makeFlow({});
  // Replaces the flow without cancelling the first run, which has to notice by itself once the
  // filter returns. It then stops where it is: phase still importing, no failure, no folder.
  r.s.model->flow.set(second);
  gate->set_value();
  r.driveRun();
  EXPECT_EQ(first->phase(), Phase::importing);
  EXPECT_FALSE(first->failure.get());
  EXPECT_TRUE(testing::sessionFolders(r.s.projectsRoot()).empty());
}

TEST(SessionRun, TheSessionIsNamedAfterWhatWasKeptUnlessANameIsConfigured) {
  const fs::path first = testing::recordingClip("session-run-ch1.mp4", 700);
  const fs::path second = testing::recordingClip("session-run-ch2.mp4", 760);
  for (const bool overridden : {false, true}) {
    SCOPED_TRACE(overridden);
    RunFixture r;
    if (overridden) {
      r.s.remakeModel([](DezuzaConfiguration& configuration, DezuzaModel::Neighbours&) {
        configuration.projectNameOverride = "Festival";
      });
    }
    const auto flow = r.start({r.dropped(first, "GX010042.MP4"), r.dropped(second, "GX020042.MP4")});
    r.driveRun();
    ASSERT_EQ(flow->phase(), Phase::complete) << flow->statusDetail.get();
    const Project* project = r.s.model->currentProject();
    ASSERT_EQ(project->sourceAssets.size(), 1u) << "the chapters were joined";
    // The project is named after the joined result, the package after the files dropped: "GX010042
    // (2 chapters)" against "GX010042 + 1 more". A configured name replaces both.
    EXPECT_EQ(project->name, overridden ? "Festival" : "GX010042 (2 chapters)");
    EXPECT_EQ(flow->packageURL.get()->filename(), overridden ? "Festival.dedavaproj" : "GX010042 + 1 more.dedavaproj")
        << "the package keeps its stem";
  }
}

TEST(SessionRun, SkippedPicksGiveOneImportNote) {
  RunFixture r;
  const fs::path notes = r.s.folder.write("notes.txt", "not a recording");
  // notes.txt is passed twice, yet the note must name it once and appear once.
  const auto flow = r.start({r.dropped(testing::recordingClip("session-run-notes.mp4", 830), "a.mp4"), notes, notes});
  r.driveRun();
  ASSERT_EQ(flow->phase(), Phase::complete);
  const auto& lines = flow->problemMessages.get();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "About this import: Not imported, as it isn't an audio or video file: notes.txt."),
            1);
}

TEST(SessionRun, APackageDeletedAfterAttachFailsTheCheckpointAndNoAnalysisStarts) {
  RunFixture r;
  std::shared_ptr<DezuzaFlow> flow;
  r.s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
    // Captures `flow` by reference because start() assigns it only later; by the time the hook
    // runs, it and its package URL are set. Removing the parent folder takes the whole package
    // away in mid-run.
    neighbours.preparePreview = [&](const SourceAsset&) { fs::remove_all(flow->packageURL.get()->parent_path()); };
  });
  flow = r.start({r.dropped(testing::recordingClip("session-run-gone.mp4", 910), "a.mp4")});
  Watched watched(flow);
  r.driveRun();
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->stage, Stage::sessionGone);
  // The missing package must be noticed before analysis: the phase is never shown, and the
  // recording stays at inspected.
  EXPECT_EQ(std::count(watched.phases.begin(), watched.phases.end(), Phase::analyzing), 0);
  EXPECT_EQ(r.s.model->currentProject()->sourceAssets[0].analysisState, SourceAsset::AnalysisState::inspected);
}

}  // namespace
}  // namespace dedava::dezuza
