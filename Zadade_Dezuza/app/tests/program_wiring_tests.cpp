// The program's wiring over a session model in mock mode: clip finding in
// the model's neighbours, and removal from the window with undo in the
// window's undo manager; the window's library over the session library.
#include "app/dezuza_program_wiring.h"

#include "clipfinding/tests/finding_test_support.h"
#include "session/moment_join.h"
#include "session/tests/run_test_support.h"

#include <gtest/gtest.h>

namespace dedava::testing {
namespace {

TEST(ProgramWiringTest, TheSessionModelRunsClipFindingAndTheWindowRemovesClipsWithUndo) {
  SessionFixture s;
  s.model = DezuzaProgramWiring::makeSessionModel(s.appModel, s.model->configuration(), s.model->neighbours());
  ASSERT_TRUE(s.model->neighbours().startClippingWorker);
  ASSERT_TRUE(s.model->neighbours().orderingOwed);

  const auto flow = s.attachSession();
  SourceAsset recording = talk();
  const Uuid first = Uuid::random();
  const Uuid second = Uuid::random();
  recording.clips.push_back(ClipCandidate::llm(first, 0, 10, std::nullopt, "reason", "quote", "Opening"));
  recording.clips.push_back(ClipCandidate::llm(second, 20, 30, std::nullopt, "reason", "quote", "Closing"));
  s.setRecordings({recording});
  flow->moments.set(DezuzaMomentJoin::moments(*s.model->currentProject()));

  auto undo = std::make_shared<DezuzaUndoManager>();
  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillRemovalSeams(seams, s.model, undo);
  // Only once the run is complete.
  flow->setPhase(DezuzaFlow::Phase::analyzing);
  EXPECT_FALSE(seams.canRemoveMoment(first));
  flow->setPhase(DezuzaFlow::Phase::complete);
  EXPECT_TRUE(seams.canRemoveMoment(first));

  seams.removeMoment(first, first);
  ASSERT_EQ(flow->moments.get().size(), 1u);
  EXPECT_EQ(flow->moments.get().front().id(), second);
  EXPECT_EQ(s.model->requestedSelection.get(), second);
  EXPECT_EQ(undo->undoMenuItemTitle.get(), "Undo Remove \u201COpening\u201D");
  undo->undo();
  EXPECT_EQ(flow->moments.get().size(), 2u);

  // A gone undo manager takes nothing with it: removal still works, without undo.
  undo.reset();
  seams.removeMoment(second, std::nullopt);
  EXPECT_EQ(flow->moments.get().size(), 1u);
}

TEST(ProgramWiringTest, WithOneFinishedSessionInTheLibraryTheWindowShowsTheLibraryAndReopensIt) {
  using Content = DezuzaRootViewModel::Content;
  RunFixture r;
  *r.worker.clips = 1;
  const auto first = r.start({r.dropped(recordingClip("program-library.mp4", 440), "talk.mp4")});
  r.driveRun();
  ASSERT_EQ(first->phase(), DezuzaFlow::Phase::complete);

  // The program starting again over that library.
  r.s.remakeModel([](DezuzaConfiguration&, DezuzaModel::Neighbours&) {});
  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillLibrarySeams(seams, r.s.model);
  DezuzaRootViewModel root(r.s.model, seams);
  EXPECT_EQ(root.content(), Content::libraryLoading);
  root.idleShown();
  r.drive([&] { return r.s.model->libraryScanned.get() && r.s.model->libraryScanTask->isDone(); });
  ASSERT_EQ(r.s.model->libraryEntries.get().size(), 1u);
  EXPECT_EQ(root.content(), Content::library);

  const DezuzaLibraryEntry entry = r.s.model->libraryEntries.get().front();
  root.openLibrarySession(entry.packageURL, entry.name);
  ASSERT_NE(r.s.model->flow.get(), nullptr);
  EXPECT_EQ(r.s.model->flow.get()->resumedPackageURL, entry.packageURL);
  EXPECT_EQ(root.content(), Content::session);
  r.driveRun();

  // Gone with the model, the seams do nothing.
  DezuzaRootViewModel::Seams orphaned;
  DezuzaProgramWiring::fillLibrarySeams(orphaned, std::weak_ptr<DezuzaModel>());
  orphaned.refreshLibrary();
  EXPECT_FALSE(orphaned.libraryHasEntries());
  orphaned.openLibrarySession(entry.packageURL, entry.name);
}

TEST(ProgramWiringTest, TheWindowsExportsGoThroughTheSessionModel) {
  SessionFixture s;
  auto exportAll = std::make_shared<DezuzaExportAll>(s.model);
  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillExportSeams(seams, s.model, exportAll);

  // Export All says why it can't start, from the session's Export All.
  EXPECT_EQ(seams.exportAllBlockedReason(), std::string(DezuzaExportAll::noSessionReason));

  // The window's export work is a tracked export of kind export until it ends.
  auto release = std::make_shared<bool>(false);
  seams.beginTrackedExport([release]() -> Task<void> {
    while (!*release) co_await sleepFor(std::chrono::milliseconds(10));
  });
  ASSERT_EQ(s.model->exportTasks.get().size(), 1u);
  EXPECT_EQ(s.model->exportTasks.get().begin()->second.kind, DezuzaModel::TrackedExportKind::exportFiles);
  *release = true;
  s.main.pumpUntil([&] { return s.model->exportTasks.get().empty(); });

  // Without a session the timeline export fails with the model's reason.
  auto timeline = spawn(s.main, seams.exportTimeline());
  s.main.pumpUntil([&] { return timeline.isDone(); });
  EXPECT_ANY_THROW(timeline.result());

  // Once the model is gone nothing is started, Export All is refused, and a
  // recording retry says why it can't run.
  const auto retry = DezuzaProgramWiring::retryExportRecording(s.model);
  const std::weak_ptr<DezuzaModel> weak = s.model;
  exportAll.reset();
  EXPECT_EQ(seams.exportAllBlockedReason(), std::string(DezuzaExportAll::noSessionReason));
  s.model.reset();
  ASSERT_TRUE(weak.expired());
  seams.beginTrackedExport([]() -> Task<void> { co_return; });
  auto gone = spawn(s.main, seams.exportTimeline());
  s.main.pumpUntil([&] { return gone.isDone(); });
  EXPECT_THROW(gone.result(), std::runtime_error);
}

}  // namespace
}  // namespace dedava::testing
