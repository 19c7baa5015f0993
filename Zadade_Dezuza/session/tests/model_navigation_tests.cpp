// Navigation requests in every state of the session, and leaving real
// sessions: the save, the teardown, the recordings opened next, and a save
// that fails.
#include "leave_test_support.h"

#include "project/project_package.h"
#include "session/import_filter.h"
#include "testsupport/file_size_limit.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Destination = DezuzaModel::NavigationDestination;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;
using testing::RunFixture;

// What the session is in when a request arrives. NavigationRig::enter builds each of these.
enum class State { noSession, settled, settledExporting, working, sheetShown, leaving, unsavedEdit };
// Where a request ends up. Pending waits in pendingNavigation with the leave dialog shown, parked
// waits in navigationBehindSheet, and queued adds to the recordings that open after the leave.
// Refused sets navigationError and keeps the session.
enum class Outcome { nothing, library, opened, pending, parked, queued, refused };

// Labels for the test traces. The switch has no default, so a compiler that warns about unhandled
// enumerators can point out a new state that has no name here.
std::string name(State state) {
  switch (state) {
    case State::noSession: return "no session";
    case State::settled: return "settled";
    case State::settledExporting: return "settled, exporting";
    case State::working: return "working";
    case State::sheetShown: return "sheet shown";
    case State::leaving: return "leaving";
    case State::unsavedEdit: return "unsaved edit";
  }
  return "?";
}

// Puts a session into a chosen state by setting flags and phases directly, without a real run, and
// holds two recordings and an empty folder to navigate to.
struct NavigationRig : RunFixture {
  NavigationRig() {
    recording = dropped(testing::recordingClip("session-nav-a.mp4", 440), "nav-a.mp4");
    other = dropped(testing::recordingClip("session-nav-b.mp4", 660), "nav-b.mp4");
    fs::create_directories(emptyFolder);
  }
  // Ends the hour-long exports while the model still exists: a destructor's body runs before the
  // members and the base are destroyed.
  ~NavigationRig() { exports.endAll(s); }

  // A session in the state; none for noSession.
  std::shared_ptr<DezuzaFlow> enter(State state) {
    if (state == State::noSession) return nullptr;
    auto flow = s.attachSession();
    // Each state but working starts from a complete phase; the switch then adds the one thing that
    // sets it apart. Settled and working need nothing more and take the default.
    flow->setPhase(state == State::working ? Phase::analyzing : Phase::complete);
    switch (state) {
      case State::settledExporting:
        s.model->beginTrackedExport(true, DezuzaModel::TrackedExportKind::exportFiles, exports.make(s));
        break;
      case State::sheetShown: s.model->exportAllShown.set(true); break;
      case State::leaving: s.model->isLeavingSession.set(true); break;
      case State::unsavedEdit: {
        auto editor = std::make_shared<testing::StandInEditor>(Uuid::random(), s.container, s.log);
        // A directory takes the name of the file to be written, so the write cannot succeed. The
        // editor tries to save before the model adopts it, so it arrives with its edit unsaved.
        fs::create_directories(s.container / "moment-edits.json");  // every save fails
        editor->persistCurrentRevision();
        EXPECT_TRUE(s.model->adoptMomentEditor(editor));
        break;
      }
      default: break;
    }
    return flow;
  }

  fs::path recording, other;
  // Initialised before the constructor's body runs, which then creates the folder. It stays empty,
  // so a request for it has nothing to import.
  fs::path emptyFolder = s.folder.path() / "no media";
  testing::HourLongExports exports;
};

// Seven states with two destinations give 14 cases. The table holds the expected outcome for each
// destination, and the switch below says what that outcome means in the model's fields.
TEST(SessionNavigation, EveryStateAndDestination) {
  struct Case {
    State state;
    Outcome library;
    Outcome recordings;
  };
  // The two destinations differ in three rows: with no session or while leaving, a library request
  // has nothing to do but recordings open or queue, and a settled session is left for either.
  const std::vector<Case> cases = {
      {State::noSession, Outcome::nothing, Outcome::opened},
      {State::settled, Outcome::library, Outcome::opened},
      {State::settledExporting, Outcome::pending, Outcome::pending},
      {State::working, Outcome::pending, Outcome::pending},
      {State::sheetShown, Outcome::parked, Outcome::parked},
      {State::leaving, Outcome::nothing, Outcome::queued},
      {State::unsavedEdit, Outcome::refused, Outcome::refused},
  };
  for (const Case& c : cases) {
    for (const bool toLibrary : {true, false}) {
      SCOPED_TRACE(name(c.state) + (toLibrary ? " → library" : " → recordings"));
      // A new rig for each case, so that no parked request, flag or export carries over to the
      // next.
      NavigationRig r;
      const auto before = r.enter(c.state);
      const Destination destination = toLibrary ? Destination::library() : Destination::recordings({r.recording});
      r.s.model->requestNavigation(destination);
      // In the leaving state the flag was set by hand and no leave task stands behind it, so
      // settle gets false for that state alone.
      testing::settle(r, c.state != State::leaving);
      const auto& model = *r.s.model;
      const auto after = model.flow.get();
      switch (toLibrary ? c.library : c.recordings) {
        case Outcome::nothing:
          // With no session both sides are null, so the comparison also shows that no session was
          // opened.
          EXPECT_EQ(after, before);
          EXPECT_FALSE(model.pendingNavigation.get());
          EXPECT_TRUE(model.recordingsAfterLeaving.get().empty());
          break;
        case Outcome::library: EXPECT_FALSE(after); break;
        case Outcome::opened:
          // An assertion, not an expectation, because the flow is dereferenced in the lines after
          // it.
          ASSERT_TRUE(after);
          EXPECT_NE(after, before);
          EXPECT_EQ(after->droppedURLs, destination.urls);
          break;
        case Outcome::pending:
          EXPECT_EQ(after, before);
          EXPECT_EQ(model.pendingNavigation.get(), destination);
          // pendingNavigation holds what the user is being asked about, so it and the dialog are
          // checked together.
          EXPECT_TRUE(model.leaveDialogShown());
          break;
        case Outcome::parked:
          EXPECT_EQ(after, before);
          EXPECT_EQ(model.navigationBehindSheet, destination);
          EXPECT_FALSE(model.pendingNavigation.get());
          break;
        case Outcome::queued:
          EXPECT_EQ(after, before);
          EXPECT_EQ(model.recordingsAfterLeaving.get(), destination.urls);
          break;
        case Outcome::refused:
          EXPECT_EQ(after, before);
          EXPECT_TRUE(model.navigationError.get());
          EXPECT_FALSE(model.pendingNavigation.get());
          break;
      }
    }
  }
}

// A leave ended by whoever ends the model's work, before it began or while
// its save runs, opens nothing after it: the session stays open.
TEST(SessionNavigation, AnEndedLeaveOpensNothingAfterIt) {
  // The leave is started in two ways, by a direct stop and by navigate, and its task is cancelled
  // in both before the test settles anything.
  for (const bool begun : {false, true}) {
    SCOPED_TRACE(begun ? "ended while saving" : "ended before it began");
    NavigationRig r;
    const auto before = r.enter(State::settled);
    if (begun) {
      ASSERT_TRUE(r.s.model->stopFlowAndReturnToLibrary({r.recording}));
    } else {
      r.s.model->navigate(Destination::recordings({r.recording}));
    }
    ASSERT_TRUE(r.s.model->leaveTask);
    r.s.model->leaveTask->cancel();
    testing::settle(r);
    // The same flow as before, not a new one for the same recordings: a cancelled leave does not
    // replace the session.
    EXPECT_EQ(r.s.model->flow.get(), before);
    EXPECT_FALSE(r.s.model->isLeavingSession.get());
    EXPECT_TRUE(r.s.model->recordingsAfterLeaving.get().empty());
    // The recordings were handed over with the request, so the empty queue and the absent run
    // together show that they were dropped, not just delayed.
    EXPECT_FALSE(r.s.model->runTask);
    EXPECT_FALSE(r.s.model->navigationError.get());
  }
}

// The last export of a session with recordings waiting to open ends just as
// the model's work is ended: the leave it sets off starts no run that goes
// on afterwards.
TEST(SessionNavigation, EndingTheWorkAsALeaveSetsOffLeavesNothingRunning) {
  NavigationRig r;
  r.enter(State::settledExporting);
  r.s.model->requestNavigation(Destination::recordings({r.recording}));
  testing::settle(r, false);
  // The running export holds the request back. Without this check the test could pass with no
  // leave to set off.
  ASSERT_EQ(r.s.model->pendingNavigation.get(), Destination::recordings({r.recording}));
  r.exports.endAll(r.s);  // free to leave: the leave begins
  // Called straight after the exports end, with no settling in between, so the leave has only just
  // been set off when the work is ended.
  EXPECT_TRUE(r.s.endWork());
  EXPECT_FALSE(testing::SessionFixture::runsWork(*r.s.model));
  EXPECT_TRUE(r.s.appModel->analyzingProjectIDs.get().empty());
}

// Follows one parked request through merging, replacement and replay. Two requests for recordings
// become one with both files in the order they were asked for.
TEST(SessionNavigation, OpensBehindASheetMergeAndReplayWhenItCloses) {
  NavigationRig r;
  const auto before = r.enter(State::sheetShown);
  r.s.model->requestNavigation(Destination::recordings({r.recording}));
  r.s.model->requestNavigation(Destination::recordings({r.other}));
  EXPECT_EQ(r.s.model->navigationBehindSheet, Destination::recordings({r.recording, r.other}));
  // A library request replaces parked recordings; recordings then replace it.
  r.s.model->requestNavigation(Destination::library());
  EXPECT_EQ(r.s.model->navigationBehindSheet, Destination::library());
  // The library request had discarded the parked list, so both recordings are asked for again in
  // one request.
  r.s.model->requestNavigation(Destination::recordings({r.recording, r.other}));

  // Closing the sheet replays the request through every guard: the open
  // check passes, the settled session is left and the recordings open.
  r.s.model->exportAllShown.set(false);
  // Checked before anything is settled: closing the sheet takes the parked request out at once,
  // and the steps that follow it run afterwards.
  EXPECT_FALSE(r.s.model->navigationBehindSheet);
  testing::settle(r);
  const auto after = r.s.model->flow.get();
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->droppedURLs, (std::vector<fs::path>{r.recording, r.other}));
}

// A sheet flag assigned the value it holds is still an assignment: the
// window hears of it, and a navigation that waited behind a sheet goes ahead.
TEST(SessionNavigation, AssigningASheetFlagItsOwnValueFollowsTheNavigationParkedBehindTheSheets) {
  for (const bool exportAll : {true, false}) {
    SCOPED_TRACE(exportAll ? "Export All" : "clip editor sheet");
    NavigationRig r;
    r.enter(State::settled);
    // A reference to whichever flag is under test, so the same steps run for both sheets.
    Observable<bool>& sheet = exportAll ? r.s.model->exportAllShown : r.s.model->editorSheetShown;
    int heard = 0;
    // Counting didChange alone makes one assignment count once.
    const ObservationToken listening = sheet.observe([&](ObservedChange change) {
      if (change == ObservedChange::didChange) ++heard;
    });
    // The request is parked directly and no sheet is opened, so the flag is already false and the
    // assignment below does not change its value.
    r.s.model->navigationBehindSheet = Destination::library();
    sheet.set(false);
    EXPECT_EQ(heard, 1) << "an equal assignment notifies";
    EXPECT_FALSE(r.s.model->navigationBehindSheet);
    testing::settle(r);
    EXPECT_FALSE(r.s.model->flow.get()) << "the parked request left the settled session";
  }
}

// Two things hold the leave back, the run and an export, and they end one after the other. The
// session has to stay until the second has ended.
TEST(SessionNavigation, APendingLeaveGoesAheadOnceTheRunSettlesAndTheLastExportEnds) {
  NavigationRig r;
  const auto flow = r.enter(State::working);
  // An export of the preview kind holds the leave back as well.
  r.s.model->beginTrackedExport(false, DezuzaModel::TrackedExportKind::preview, r.exports.make(r.s));
  r.s.model->requestNavigation(Destination::library());
  EXPECT_TRUE(r.s.model->leaveDialogShown());
  // The dialog is hidden, but the request stays pending, so the dialog returns as soon as the
  // sheet closes.
  r.s.model->editorSheetShown.set(true);
  EXPECT_FALSE(r.s.model->leaveDialogShown());  // the sheet covers the dialog
  r.s.model->editorSheetShown.set(false);
  EXPECT_TRUE(r.s.model->leaveDialogShown());

  flow->setPhase(Phase::complete);
  testing::settle(r);
  EXPECT_EQ(r.s.model->flow.get(), flow);  // the preview still runs
  EXPECT_TRUE(r.s.model->leaveDialogShown());

  // The last thing in the way ends, and the leave goes ahead without a new request.
  r.exports.endAll(r.s);
  testing::settle(r);
  EXPECT_FALSE(r.s.model->flow.get());
  EXPECT_FALSE(r.s.model->pendingNavigation.get());
  EXPECT_FALSE(r.s.model->leaveDialogShown());
}

// A refused request leaves the session as it was, settled or working, and the last sentence of the
// message tells which of the two applies.
TEST(SessionNavigation, NothingImportableIsRefusedAndOnlyTheLatestCheckCounts) {
  for (const bool settled : {true, false}) {
    NavigationRig r;
    const auto flow = r.enter(settled ? State::settled : State::working);
    // This recording could be imported. If its check still counted, the settled session would be
    // left and the working one would have a pending request.
    r.s.model->requestNavigation(Destination::recordings({r.recording}));  // overtaken by the next
    r.s.model->requestNavigation(Destination::recordings({r.emptyFolder}));
    testing::settle(r);
    EXPECT_EQ(r.s.model->flow.get(), flow);
    EXPECT_FALSE(r.s.model->pendingNavigation.get());
    EXPECT_EQ(r.s.model->openRefusal.get(),
              DezuzaImportFilter::nothingToImportMessage({r.emptyFolder}) +
                  (settled ? " The recording that's open stays open." : " The recording that's open keeps going."));
  }
}

// Where the session could not be left anyway, the user is not made to choose files first. The
// settled state is the counterexample, in which the picker is asked exactly once.
TEST(SessionNavigation, ThePickerIsNotAskedWhileLeavingOrWithAnUnsavedEdit) {
  for (const State state : {State::leaving, State::unsavedEdit, State::settled}) {
    SCOPED_TRACE(name(state));
    NavigationRig r;
    int asked = 0;
    // The model is remade before enter(), which attaches the session to whichever model the
    // fixture holds at that time.
    r.s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
      neighbours.chooseRecordings = [&] {
        ++asked;
        return std::vector<fs::path>{r.recording};
      };
    });
    const auto before = r.enter(state);
    r.s.model->openRecordingPicker();
    testing::settle(r, state != State::leaving);
    EXPECT_EQ(asked, state == State::settled ? 1 : 0);
    if (state == State::settled) {
      EXPECT_EQ(r.s.model->flow.get()->droppedURLs, std::vector<fs::path>{r.recording});
    }
    // The refusal is not silent here: the error is shown in place of the picker.
    if (state == State::unsavedEdit) {
      EXPECT_TRUE(r.s.model->navigationError.get());
    }
  }
}

// A finished run over one recording, with preview neighbours that log.
struct LeaveRig : NavigationRig {
  LeaveRig() {
    // The neighbours have to be replaced before the run starts, since the session belongs to the
    // model that started it.
    s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
      neighbours.previewState = [](const fs::path&) { return std::optional(DezuzaPreviewMediaState::checking()); };
      neighbours.preparePreview = [log = s.log](const SourceAsset& recording) {
        log->push_back("prepare " + recording.url.filename().string());
      };
    });
    *worker.clips = 1;
    // The path of the package is read after the run has been driven to completion, when the flow
    // is expected to have one.
    first = start({recording});
    driveRun();
    EXPECT_EQ(first->phase(), Phase::complete);
    package = *first->packageURL.get();
  }
  // Changes the project held by the app model, in the session open at the time. The tests then
  // read the package to see whether the leave wrote the new name.
  void rename(const std::string& name) {
    s.appModel->mutateProject(*s.model->flow.get()->projectID.get(), [&](Project& project) {
      project.name = name;
      return true;
    });
  }
  // Holds on to the first flow, so a test can still compare with it and read its failure after the
  // model may have let it go.
  std::shared_ptr<DezuzaFlow> first;
  fs::path package;
};

// Leaves a session opened from the library instead of a fresh one, and checks what has to follow:
// the name is saved, the recordings queued during the leave open, and the package is unlocked.
TEST(SessionLeave, AReopenedSessionIsSavedUnlockedAndTheQueuedRecordingsOpenNext) {
  LeaveRig r;
  r.s.model->openLibrarySession(r.package, "Talk");
  const auto reopened = r.s.model->flow.get();
  r.driveRun();
  ASSERT_EQ(reopened->phase(), Phase::complete);
  r.rename("Renamed before leaving");

  ASSERT_TRUE(r.s.model->stopFlowAndReturnToLibrary({}));
  EXPECT_TRUE(r.s.model->isLeavingSession.get());
  // The second call is turned away although it brings recordings, while a request through
  // requestNavigation during the same leave is queued.
  EXPECT_FALSE(r.s.model->stopFlowAndReturnToLibrary({r.recording}));  // one leave at a time
  r.s.model->requestNavigation(Destination::recordings({r.other}));
  r.s.model->requestNavigation(Destination::library());  // ignored while leaving
  testing::settle(r);
  EXPECT_EQ(DedavaProjectPackage::readMetadataOnly(r.package).name, "Renamed before leaving");
  const auto next = r.s.model->flow.get();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->droppedURLs, std::vector<fs::path>{r.other});
  EXPECT_TRUE(r.s.model->recordingsAfterLeaving.get().empty());
  // The next session is already open at this point, but the one that was left may still be
  // draining, so the lock is looked at after that has finished.
  r.drive([&] { return r.s.model->flowDrainTask->isDone(); });
  EXPECT_TRUE(testing::anotherProcessCanLock(r.package));
}

TEST(SessionLeave, ASaveFailingWithADiskErrorKeepsTheSessionOpenAndFailed) {
  LeaveRig r;
  // A name of 4096 characters cannot fit into a file limited to 512 bytes, so the save under that
  // limit is bound to fail.
  r.rename(std::string(4096, 'x'));
  // The first run may have logged a prepare call of its own. Clearing the log makes the one found
  // at the end belong to the failed leave.
  r.s.log->clear();
  dedava::testing::underFileSizeLimit(512, [&] {
    // Save and Open Recording: the recordings to open next are dropped.
    r.s.model->requestNavigation(Destination::recordings({r.other}));
    // Settled inside the limit, because the save runs here and not when the navigation is
    // requested.
    testing::settle(r);
  });
  ASSERT_EQ(r.s.model->flow.get(), r.first);
  ASSERT_TRUE(r.first->failure.get());
  EXPECT_EQ(r.first->failure.get()->stage, Stage::persistence);
  const std::string& message = r.first->failure.get()->message;
  // The start and the end are compared separately, since the reason between them is not spelled
  // out by the test.
  EXPECT_TRUE(message.starts_with("This recording could not be saved: ")) << message;
  EXPECT_TRUE(
      message.ends_with(". It is still open. Fix the storage problem and try again. The recordings you "
                        "opened weren't started; open them again once it's saved."))
      << message;
  // Guards the joint between the reason and the next sentence: a reason that brings its own full
  // stop must not end up with two.
  EXPECT_EQ(message.find(".. "), std::string::npos) << message;
  EXPECT_EQ(r.s.model->navigationError.get(), message);
  EXPECT_TRUE(r.s.model->recordingsAfterLeaving.get().empty());
  EXPECT_FALSE(r.s.model->isLeavingSession.get());
  // The session stays open after the failed save, so its recording's preview is prepared again.
  EXPECT_NE(std::find(r.s.log->begin(), r.s.log->end(), "prepare nav-a.mp4"), r.s.log->end());
}

TEST(SessionLeave, AGoneFolderFailsAndAnUnauthorizedSessionLeavesUnsaved) {
  {
    LeaveRig r;
    // The folder is renamed, not deleted, so the package still exists but no longer at the path
    // the session knows. The stage is then sessionGone, where the disk error above gave
    // persistence.
    fs::rename(r.package.parent_path(), r.package.parent_path().string() + "-gone");
    r.s.model->requestNavigation(Destination::library());
    testing::settle(r);
    ASSERT_EQ(r.s.model->flow.get(), r.first);
    ASSERT_TRUE(r.first->failure.get());
    EXPECT_EQ(r.first->failure.get()->stage, Stage::sessionGone);
  }
  {
    LeaveRig r;
    // The name is read from disk before the change, to compare with what the package holds after
    // the leave.
    const std::optional<std::string> stored = DedavaProjectPackage::readMetadataOnly(r.package).name;
    r.first->generatedWorkIsAuthorized = false;
    r.rename("Not to be written");
    r.s.model->requestNavigation(Destination::library());
    testing::settle(r);
    // Without authorization the leave is not refused: the session closes, and the package keeps
    // its old name.
    EXPECT_FALSE(r.s.model->flow.get());
    EXPECT_EQ(DedavaProjectPackage::readMetadataOnly(r.package).name, stored);
  }
}

}  // namespace
}  // namespace dedava::dezuza
