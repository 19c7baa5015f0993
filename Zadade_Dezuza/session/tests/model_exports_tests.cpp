// Tracked exports, the export history of the open session and the timeline
// export over a finished session, on real session folders.
#include "leave_test_support.h"
#include "session/moment_join.h"

#include "library/dezuza_export_ledger.h"
#include "rendering/export_result.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = DezuzaModel::TrackedExportKind;

// True only when something runs and all of it is previews. One export of files next to a preview
// makes it false, and so does an empty list.
TEST(SessionTrackedExports, PreviewsOnlyTellsTheDialogWhatRuns) {
  struct Case {
    std::vector<Kind> running;
    bool previewsOnly;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{Kind::preview}, true},
      {{Kind::preview, Kind::preview}, true},
      {{Kind::preview, Kind::exportFiles}, false},
      {{Kind::exportFiles}, false},
  };
  for (const Case& c : cases) {
    testing::SessionFixture s;
    testing::HourLongExports exports;
    // The returned job isn't kept: the model tracks the export itself until it ends.
    for (Kind kind : c.running) s.model->beginTrackedExport(false, kind, exports.make(s));
    EXPECT_EQ(s.model->exportTasks.get().size(), c.running.size());
    EXPECT_EQ(s.model->runningExportsArePreviews(), c.previewsOnly) << c.running.size();
    // The exports end on the fixture's clock, so the hour passes without real waiting.
    s.main.advance(1h);
    s.main.runUntilIdle();
    EXPECT_EQ(*exports.ended, static_cast<int>(c.running.size()));
    EXPECT_TRUE(s.model->exportTasks.get().empty());
  }
}

// A teardown cancels the jobs and forgets them at once, but the operations go on until they
// return. The machine must stay awake until then, not just until the cancellation.
TEST(SessionTrackedExports, KeepAwakeLastsUntilTheOperationReturnsAlsoAfterATeardown) {
  testing::SessionFixture s;
  s.attachSession();
  testing::HourLongExports exports;
  const Job<void> awake = s.model->beginTrackedExport(true, Kind::exportFiles, exports.make(s));
  const Job<void> plain = s.model->beginTrackedExport(false, Kind::exportFiles, exports.make(s));
  s.main.runUntilIdle();
  ASSERT_EQ(s.model->exportTasks.get().size(), 2u);
  // Two exports of the same kind need different keys, or one would replace the other in the list.
  EXPECT_FALSE(s.model->exportTasks.get().begin()->first == s.model->exportTasks.get().rbegin()->first);
  // Only the export started with true asks to keep the machine awake, so two exports give one
  // line.
  EXPECT_EQ(std::count(s.log->begin(), s.log->end(), "awake: Exporting clips"), 1);

  s.model->tearDownCurrentFlow();
  EXPECT_TRUE(s.model->exportTasks.get().empty());
  EXPECT_TRUE(awake.isCancelled());
  EXPECT_TRUE(plain.isCancelled());
  s.main.runUntilIdle();
  EXPECT_EQ(std::count(s.log->begin(), s.log->end(), "asleep"), 0);  // the operation has not returned yet
  s.main.advance(1h);
  s.main.runUntilIdle();
  EXPECT_TRUE(awake.isDone());
  // Both operations came to their end in spite of the cancellation, and the one that kept the
  // machine awake released it once.
  EXPECT_EQ(*exports.ended, 2);
  EXPECT_EQ(std::count(s.log->begin(), s.log->end(), "asleep"), 1);
  EXPECT_TRUE(s.model->exportTasks.get().empty());
}

// Each call makes a new id, so two records from here count as different exports although their
// other fields are the same.
DezuzaExportRecord clipRecord() {
  DezuzaExportRecord record;
  record.id = Uuid::random();
  record.exportedAt = std::chrono::sys_seconds(std::chrono::seconds(1'750'000'000));
  record.mediaPath = "/exports/Talk.mp4";
  record.provenancePath = "/exports/Talk.provenance.json";
  record.preset = "source";
  record.momentTitle = "Clip";
  record.sourceName = "Talk.mov";
  record.exportedEnd = 4;
  return record;
}

// The history in the session folder and the run's own list must agree. A record already there is
// not added again, and one that couldn't be written doesn't show up in the run.
TEST(SessionExportLedger, RecordsOnceInTheHistoryAndTheRun) {
  testing::SessionFixture s;
  const auto flow = s.attachSession();
  const DezuzaExportRecord record = clipRecord();
  s.model->recordInLedger(record, *flow);
  s.model->recordInLedger(record, *flow);
  EXPECT_EQ(DezuzaExportLedger::load(s.container).size(), 1u);
  ASSERT_EQ(flow->exportRecords.get().size(), 1u);
  EXPECT_EQ(flow->exportRecords.get().front().id, record.id);

  // Without a package nothing is written and nothing fails.
  auto unpackaged = s.model->makeFlow({});
  s.model->recordInLedger(clipRecord(), *unpackaged);
  EXPECT_TRUE(unpackaged->exportRecords.get().empty());

  // A folder where the history goes: the files stay, the run is unchanged.
  fs::rename(DezuzaExportLedger::url(s.container), DezuzaExportLedger::url(s.container).string() + ".moved");
  fs::create_directories(DezuzaExportLedger::url(s.container));
  // A new id, so the append is really tried and not skipped as a repeat of the first record.
  const DezuzaExportRecord second = clipRecord();
  try {
    s.model->recordInLedger(second, *flow);
    FAIL() << "the append should fail";
  } catch (const DezuzaExportLedgerRecordError& error) {
    // The error carries the folder and the record, which is all the later retry is given.
    EXPECT_EQ(error.containerURL(), s.container);
    EXPECT_EQ(error.record().id, second.id);
    // The run still has just the first record: it may not list an export that the history lacks.
    EXPECT_EQ(flow->exportRecords.get().size(), 1u);

    // Retried once the history is back: the record is written and noted.
    fs::remove_all(DezuzaExportLedger::url(s.container));
    fs::rename(DezuzaExportLedger::url(s.container).string() + ".moved", DezuzaExportLedger::url(s.container));
    s.model->retryExportRecording(error);
    EXPECT_EQ(DezuzaExportLedger::load(s.container).size(), 2u);
    EXPECT_EQ(flow->exportRecords.get().size(), 2u);

    // After leaving for the library, or while leaving: nothing is written.
    const DezuzaExportLedgerRecordError later(clipRecord(), s.container, "disk full");
    // Leaving is tried first because the other pass tears the run down, and the test doesn't build
    // it again.
    for (bool leaving : {true, false}) {
      if (leaving) {
        s.model->isLeavingSession.set(true);
      } else {
        // Cleared so that the second refusal is due to the missing run and not to this flag.
        s.model->isLeavingSession.set(false);
        s.model->tearDownCurrentFlow();
        s.model->flow.set(nullptr);
      }
      try {
        s.model->retryExportRecording(later);
        FAIL() << "the retry should be refused";
      } catch (const DezuzaExportError& refused) {
        EXPECT_EQ(refused.kind(), DezuzaExportError::Kind::flowNotReady);
        EXPECT_STREQ(refused.what(), "Export is available once there are clips.");
      }
    }
    // Neither refused retry wrote anything: the two records from before are still the whole
    // history.
    EXPECT_EQ(DezuzaExportLedger::load(s.container).size(), 2u);
  }
}

TEST(SessionTimelineExport, WritesTheFilesAndTheHistoryOfAFinishedSession) {
  testing::RunFixture r;
  // Six seconds of picture and sound, enough to hold both clips set below, the later of which ends
  // at 5.0. The small frame keeps the encoding short.
  const fs::path talk = dedava::testing::testMedia(
      "session-timeline-talk.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25:duration=6", "-f", "lavfi", "-i", "sine=f=440:d=6",
       "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  const auto flow = r.start({r.dropped(talk, "talk.mp4")});
  r.driveRun();
  ASSERT_EQ(flow->phase(), DezuzaFlow::Phase::complete);
  // Two clips of two seconds each.
  r.s.appModel->mutateProject(*flow->projectID.get(), [](Project& project) {
    project.sourceAssets.at(0).clips = {
        ClipCandidate::llm(Uuid::random(), 0.5, 2.5, std::nullopt, "", "", "Opening"),
        ClipCandidate::llm(Uuid::random(), 3.0, 5.0, std::nullopt, "", "", "Closing"),
    };
    return true;
  });
  // The run's list is built again from the changed project, so that the run and the project show
  // the same two clips.
  flow->moments.set(DezuzaMomentJoin::moments(*r.s.model->currentProject()));

  const fs::path out = r.s.folder.path() / "out";
  auto job = spawn(r.s.main, r.s.model->exportTimeline(out));
  r.drive([&] { return job.isDone(); });
  const DezuzaTimelineExportResult result = job.result();
  EXPECT_EQ(result.cutCount, 2);
  for (const fs::path& file : result.outputURLs()) EXPECT_TRUE(fs::exists(file)) << file;
  // The history lies in the folder that holds the package, so it is found through the package's
  // parent.
  const fs::path container = flow->packageURL.get()->parent_path();
  const auto history = DezuzaExportLedger::load(container);
  // One record stands for the whole timeline, although it was cut from two clips.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.front().kind, DezuzaExportRecord::Kind::timeline);
  ASSERT_EQ(flow->exportRecords.get().size(), 1u);
  // The run notes the same record as the file, matched by id, not a second one of its own.
  EXPECT_EQ(flow->exportRecords.get().front().id, history.front().id);
}

}  // namespace
}  // namespace dedava::dezuza
