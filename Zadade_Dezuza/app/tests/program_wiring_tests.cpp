// The program's wiring over a session model in mock mode: clip finding and
// the clip edit store in the model's neighbours, and removal from the window
// with undo in the window's undo manager; the window's library over the
// session library; navigation (opened recordings, Back to Library, the leave
// confirmation) through the session model; the failure banner's Retry; the
// clip editor's readiness reaching the window.
#include "app/dezuza_program_wiring.h"

#include "app/dezuza_app_delegate.h"
#include "app/dezuza_editor_readiness_watch.h"
#include "clipdetail/dezuza_moment_editor_session.h"
#include "clipeditor/tests/moment_edit_files.h"
#include "clipfinding/tests/finding_test_support.h"
#include "session/moment_join.h"
#include "session/tests/run_test_support.h"

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {

namespace {

TEST(ProgramWiringTest, TheSessionModelRunsClipFindingAndTheWindowRemovesClipsWithUndo) {
  SessionFixture s;
  s.model = DezuzaProgramWiring::makeSessionModel(s.appModel, s.model->configuration(), s.model->neighbours());
  ASSERT_TRUE(s.model->neighbours().startClippingWorker);
  ASSERT_TRUE(s.model->neighbours().orderingOwed);
  ASSERT_TRUE(s.model->neighbours().loadMomentEdits);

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

// A session reopened from the library comes back with the clip edits saved
// beside its package, which its clip list and timeline export show.
TEST(ProgramWiringTest, AReopenedSessionReadsTheClipEditsSavedBesideItsPackage) {
  RunFixture r;
  *r.worker.clips = 1;
  const auto first = r.start({r.dropped(recordingClip("program-edits.mp4", 440), "talk.mp4")});
  r.driveRun();
  ASSERT_EQ(first->phase(), DezuzaFlow::Phase::complete);
  ASSERT_FALSE(first->moments.get().empty());
  const Uuid clip = first->moments.get().front().id();
  const auto package = first->packageURL.get();
  ASSERT_TRUE(package);
  const DezuzaMomentEdit edit = detailedEdit(1, 4);
  DezuzaMomentEditStore::save(edit, clip, package->parent_path());

  // The program starting again, its session model made by the program's wiring.
  r.s.remakeModel([](DezuzaConfiguration&, DezuzaModel::Neighbours&) {});
  const auto identity = r.s.model->buildIdentity;
  r.s.leftWork(*r.s.model);
  r.s.model = DezuzaProgramWiring::makeSessionModel(r.s.appModel, r.s.model->configuration(), r.s.model->neighbours());
  r.s.model->buildIdentity = identity;
  r.s.model->openLibrarySession(*package, "Talk");
  const auto reopened = r.s.model->flow.get();
  ASSERT_NE(reopened, nullptr);
  r.drive([&] { return reopened->presentationEdits.get().contains(clip) || reopened->isTerminal(); });
  ASSERT_TRUE(reopened->presentationEdits.get().contains(clip));
  EXPECT_EQ(reopened->presentationEdits.get().at(clip), edit);
  r.driveRun();
}

TEST(ProgramWiringTest, TheFailureBannersRetryIsTheSessionModelsRetry) {
  SessionFixture s;
  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillRetrySeam(seams, s.model);
  const auto flow = s.attachSession();
  // An analysis failure of a session without its project: the model's retry
  // says it can't, which shows it ran.
  flow->failure.set(DezuzaFailure(DezuzaFailure::Stage::analysis, "Couldn't read the recording."));
  flow->setPhase(DezuzaFlow::Phase::failed);
  flow->projectID.set(std::nullopt);
  DezuzaRootViewModel root(s.model, seams);
  root.retry();
  EXPECT_TRUE(flow->failureRetryAt.get());
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->message, std::string(DezuzaModel::noProjectToRetryText));

  // Gone with the model, Retry does nothing.
  DezuzaRootViewModel::Seams orphaned;
  DezuzaProgramWiring::fillRetrySeam(orphaned, std::weak_ptr<DezuzaModel>());
  orphaned.retry();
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

TEST(ProgramWiringTest, OpenedRecordingsAndBackToLibraryGoThroughTheSessionModelsNavigation) {
  using Action = DezuzaRootViewModel::ToolbarAction;
  RunFixture r;
  *r.worker.clips = 1;
  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillNavigationSeams(seams, r.s.model);
  DezuzaProgramWiring::fillLibrarySeams(seams, r.s.model);
  DezuzaRootViewModel root(r.s.model, seams);
  const auto first = r.dropped(recordingClip("navigation-a.mp4", 440), "first.mp4");
  const auto second = r.dropped(recordingClip("navigation-b.mp4", 660), "second.mp4");

  // Opened before start-up ended, delivered with no session open: started at once.
  DezuzaAppDelegate delegate;
  delegate.open({first});
  delegate.setNavigate(DezuzaProgramWiring::requestNavigation(r.s.model));
  const auto firstFlow = r.s.model->flow.get();
  ASSERT_NE(firstFlow, nullptr);
  ASSERT_FALSE(firstFlow->isTerminal());

  // Back to Library while the session still works: the leave confirmation
  // asks; Keep Working keeps it.
  root.trigger(Action::backToLibrary);
  EXPECT_TRUE(root.leaveDialogShown());
  EXPECT_TRUE(root.leaveInputs().toLibrary);
  root.keepWorking();
  EXPECT_FALSE(root.leaveDialogShown());
  r.driveRun();
  ASSERT_TRUE(firstFlow->isTerminal());

  // A folder without media, opened while the session is open and settled: refused, the session stays.
  const auto empty = r.s.folder.path() / "nothing here";
  std::filesystem::create_directories(empty);
  delegate.open({empty});
  r.drive([&] { return r.s.model->openRefusal.get().has_value(); });
  EXPECT_TRUE(r.s.model->openRefusal.get()->ends_with(DezuzaModel::staysOpenSuffix)) << *r.s.model->openRefusal.get();
  EXPECT_EQ(r.s.model->flow.get(), firstFlow);
  root.dismissOpenRefusal();

  // A recording opened from outside leaves the settled session (saving it) and opens the new one.
  delegate.open({second});
  r.drive([&] {
    const auto& current = r.s.model->flow.get();
    // The new session lists its recording once its import has added it.
    return current && current != firstFlow && !r.s.model->isLeavingSession.get() && current->recordingCount() == 1;
  });
  ASSERT_EQ(r.s.model->flow.get()->recordingCount(), 1);
  r.driveRun();

  // Back to Library from the settled session leaves at once, with the confirmation never shown.
  root.trigger(Action::backToLibrary);
  EXPECT_FALSE(root.leaveDialogShown());
  r.drive([&] { return !r.s.model->flow.get() && !r.s.model->isLeavingSession.get(); });
  root.idleShown();
  r.drive([&] { return r.s.model->libraryScanned.get() && r.s.model->libraryScanTask->isDone(); });
  EXPECT_EQ(r.s.model->libraryEntries.get().size(), 2u);
  EXPECT_EQ(root.content(), DezuzaRootViewModel::Content::library);

  // Gone with the model, the seams do nothing.
  DezuzaRootViewModel::Seams orphaned;
  DezuzaProgramWiring::fillNavigationSeams(orphaned, std::weak_ptr<DezuzaModel>());
  orphaned.requestNavigation(DezuzaModel::NavigationDestination::library());
  orphaned.navigate(DezuzaModel::NavigationDestination::library());
  EXPECT_FALSE(orphaned.leaveDialogShown());
}

TEST(ProgramWiringTest, TheWindowHearsWhenTheSelectedClipsEditorHasLoaded) {
  SessionFixture s;
  const auto flow = s.attachSession();
  SourceAsset recording = talk();
  const Uuid clip = Uuid::random();
  recording.clips.push_back(ClipCandidate::llm(clip, 0, 10, std::nullopt, "reason", "quote", "Opening"));
  s.setRecordings({recording});
  flow->moments.set(DezuzaMomentJoin::moments(*s.model->currentProject()));
  flow->setPhase(DezuzaFlow::Phase::complete);

  DezuzaRootViewModel root(s.model, {});
  DezuzaEditorReadinessWatch watch(*s.model, [&] { root.editorReadinessChanged(); });
  ASSERT_TRUE(root.setGuardedSelection(clip));
  // The clip view hands the editor over before loading its saved edit.
  auto editor = std::make_shared<DezuzaMomentEditor>(clip, defaultEdit(0, 10), s.container);
  ASSERT_TRUE(s.model->adoptMomentEditor(std::make_shared<DezuzaMomentEditorSession>(editor)));
  EXPECT_FALSE(root.editorAvailable.get());
  editor->load();
  EXPECT_TRUE(root.editorAvailable.get());

  // A saved trim that can't play: not ready any more.
  editor->loadState.set(DezuzaMomentEditor::LoadState::savedTrimUnplayableWith(defaultEdit(5, 5)));
  EXPECT_FALSE(root.editorAvailable.get());
  editor->loadState.set(DezuzaMomentEditor::LoadState::ready());
  EXPECT_TRUE(root.editorAvailable.get());
  // Another editor: the first one's changes are no longer heard.
  s.model->activeMomentEditor.set(nullptr);
  EXPECT_FALSE(root.editorAvailable.get());
  int heard = 0;
  DezuzaEditorReadinessWatch counting(*s.model, [&] { ++heard; });
  editor->loadState.set(DezuzaMomentEditor::LoadState::loading());
  EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace dedava::dezuza::testing
