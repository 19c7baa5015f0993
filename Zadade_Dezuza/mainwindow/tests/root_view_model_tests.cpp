// The main window's content state over the real session model (mock
// services, a real session folder): texts, toolbar, selection reactions,
// the focused values and the timeline export's outcomes.
#include "mainwindow/dezuza_root_view_model.h"

#include "foundation/cancellation.h"
#include "rendering/export_result.h"
#include "session/tests/model_test_support.h"
#include "session/tests/session_clips.h"

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {

namespace {

using Root = DezuzaRootViewModel;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

// The state is a finished recording with one clip. Each call draws a new id, so reports made by
// separate calls count as different recordings.
DezuzaSourceReport report(const std::string& name) {
  DezuzaSourceReport made;
  made.id = Uuid::random();
  made.displayName = name;
  made.state = DezuzaSourceReport::State::clipped(1);
  return made;
}

// Replaces the window's outside calls with fakes that write to the shared log, count, or return
// what a test has set. The callbacks capture this, so a fixture has to stay where it was built.
struct RootFixture : SessionFixture {
  RootFixture() {
    seams.canRemoveMoment = [this](const Uuid& id) { return !refusedRemovals.contains(id); };
    // The suffix records whether the clip being removed was also the selected one, which the id
    // alone wouldn't show.
    seams.removeMoment = [this](const Uuid& id, std::optional<Uuid> selected) {
      log->push_back("remove " + id.text() + (selected == id ? " selected" : ""));
    };
    // The job is kept in exports so that it stays alive after the call. Tests drain the main loop
    // with runUntilIdle before they look at an outcome.
    seams.beginTrackedExport = [this](std::function<Task<void>()> work) { exports.push_back(spawn(main, work())); };
    seams.exportTimeline = [this]() -> Task<DezuzaTimelineExportResult> {
      // Counted before the throw, so failed and cancelled attempts are included.
      ++exportAttempts;
      if (exportOutcome) std::rethrow_exception(exportOutcome);
      co_return exported;
    };
    seams.navigate = [this](const Root::Destination& destination) {
      log->push_back(destination.kind == Root::Destination::Kind::library ? "navigate library" : "navigate recordings");
    };
    preview.raiseIntent = [this] { ++intent; };
    preview.stopPlayback = [this] { log->push_back("stop playback"); };
    preview.clearItem = [this] { log->push_back("clear item"); };
  }

  // Built on first use, so a test can set a seam or open a session beforehand and choose whether
  // the root starts with that session or sees it arrive.
  Root& root() {
    if (!made) made = std::make_unique<Root>(model, seams, preview);
    return *made;
  }

  // An open session with clips, in the phase.
  std::shared_ptr<DezuzaFlow> session(Phase phase, int clips = 2) {
    auto flow = attachSession();
    std::vector<DezuzaMoment> moments;
    for (int index = 0; index < clips; ++index) moments.push_back(sessionClip("Clip " + std::to_string(index)));
    // The clips go in before the phase, because a session that is complete has its first clip
    // selected and needs the list by then.
    flow->moments.set(moments);
    flow->setPhase(phase);
    return flow;
  }

  // Leaves the model with an edit that can't be written. The editor is adopted first, while
  // nothing is unsaved, and only then are its saves made to fail.
  std::shared_ptr<StandInEditor> editorWithUnsavedEdit(const Uuid& momentID) {
    auto editor = std::make_shared<StandInEditor>(momentID, container, log);
    EXPECT_TRUE(model->adoptMomentEditor(editor));
    editor->failSave();
    // The next saves fail too: a folder where the file goes.
    std::filesystem::create_directories(container / "moment-edits.json");
    EXPECT_TRUE(model->hasUnsavedEdits());
    return editor;
  }

  Root::Seams seams;
  Root::Preview preview;
  // Members are destroyed in reverse order: jobs left in exports go before the root, and the root
  // goes before the seams and preview callbacks it was given.
  std::unique_ptr<Root> made;
  std::set<Uuid> refusedRemovals;
  std::vector<Job<void>> exports;
  // Null means the export succeeds and returns exported; otherwise this exception is thrown again
  // on each attempt until a test changes it.
  std::exception_ptr exportOutcome;
  DezuzaTimelineExportResult exported;
  int exportAttempts = 0;
  int intent = 0;
};

TEST(RootViewTitles, NameTheSessionByProjectStoredNameOrFolder) {
  DezuzaFlow fresh({"/r/a.mov"}, std::nullopt, std::nullopt);
  // Without a session the app's name is used, even when a project name is passed.
  EXPECT_EQ(Root::windowTitle(nullptr, "Talk"), "Zareve Veduri");
  EXPECT_EQ(Root::windowTitle(&fresh, "Talk"), "Zareve Veduri");  // no session folder yet
  fresh.packageURL.set(std::filesystem::path("/lib/X/My Talk.dedavaproj"));
  EXPECT_EQ(Root::windowTitle(&fresh, "Project name"), "Project name");
  // With neither a project name nor a stored name, the folder gives the title without its
  // extension.
  EXPECT_EQ(Root::windowTitle(&fresh, std::nullopt), "My Talk");
  DezuzaFlow reopened({}, std::filesystem::path("/lib/Y/Old.dedavaproj/"), std::string("Stored name"));
  EXPECT_EQ(Root::windowTitle(&reopened, std::nullopt), "Stored name");
  // The trailing slash matters: a std::filesystem path that ends in one has an empty filename, so
  // the title has to get past it to reach "Old".
  DezuzaFlow unnamed({}, std::filesystem::path("/lib/Y/Old.dedavaproj/"), std::nullopt);
  EXPECT_EQ(Root::windowTitle(&unnamed, std::nullopt), "Old");
}

TEST(RootViewTitles, SubtitleCountsClipsRecordingsAndSpend) {
  struct Case {
    int clips;
    // Recordings are mentioned from two upwards; with 0 or 1 the subtitle has the clip count
    // alone.
    int recordings;
    // A failure replaces the count only when there are no clips: sessionGone with 0 clips reads
    // "No longer in the Library", with 2 clips it still reads "2 clips".
    std::optional<Stage> failure;
    bool spend;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1, 1, std::nullopt, false, "1 clip"},
      {0, 0, std::nullopt, false, "0 clips"},
      {3, 2, std::nullopt, false, "3 clips · 2 recordings"},
      {0, 1, Stage::libraryOpen, false, "Couldn't open"},
      {0, 1, Stage::sessionGone, false, "No longer in the Library"},
      {2, 1, Stage::sessionGone, false, "2 clips"},
      {2, 1, std::nullopt, true, "2 clips · $0.0120 spent · $9.50 left on OpenRouter"},
  };
  for (const auto& row : cases) {
    DezuzaFlow flow({}, std::nullopt, std::nullopt);
    std::vector<DezuzaMoment> moments;
    for (int index = 0; index < row.clips; ++index) moments.push_back(sessionClip("c"));
    flow.moments.set(moments);
    std::vector<DezuzaSourceReport> reports;
    for (int index = 0; index < row.recordings; ++index) reports.push_back(report("r"));
    flow.sourceReports.set(reports);
    if (row.failure) flow.failure.set(DezuzaFailure(*row.failure, "It broke."));
    if (row.spend) {
      DezuzaRunSpend spend;
      // Spend is printed with four decimals, so 0.012 reads $0.0120, while the balance gets two
      // and 9.5 reads $9.50.
      spend.reportedUSD = 0.012;
      spend.answers = 2;
      spend.balanceUSD = 9.5;
      flow.setSpend(spend);
    }
    // Both phases are at rest, so the subtitle shows counts or the failure and not the running
    // status.
    flow.setPhase(row.failure ? Phase::failed : Phase::complete);
    EXPECT_EQ(Root::windowSubtitle(flow), row.expected) << row.clips << " clips, " << row.recordings << " recordings";
  }
  DezuzaFlow running({}, std::nullopt, std::nullopt);
  running.setPhase(Phase::analyzing);
  // While a run is going the status line takes over. It is compared with the flow's own text, so a
  // change of wording there doesn't break this test.
  EXPECT_EQ(Root::windowSubtitle(running), running.statusLine());
}

TEST(RootViewLeaveConfirmation, SixSituations) {
  const std::string progress =
      "Progress already made will be saved. Open this recording from the Library later to continue.";
  const std::string exportSentence =
      "The export in progress won't finish. Files already exported stay where they were saved.";
  const std::string previewSentence = "The preview being rendered won't finish. A preview saves no files.";
  struct Case {
    // In order: whether processing runs, whether the running export is a preview, how many exports
    // run, and whether the way out is the library. Processing decides the title when it runs,
    // otherwise the export or preview does. With a count of 0 no export sentence is added.
    Root::LeaveInputs inputs;
    std::string title;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{true, false, 0, true}, "Stop processing and return to the Library?", progress},
      {{true, false, 2, false}, "Stop processing and open another recording?", progress + " " + exportSentence},
      {{true, true, 1, true}, "Stop processing and return to the Library?", progress + " " + previewSentence},
      {{false, false, 1, true}, "Stop exporting and return to the Library?", exportSentence},
      {{false, true, 2, false}, "Stop the export preview and open another recording?", previewSentence},
      {{false, false, 0, true}, "Return to the Library?", "Nothing is running in this recording now."},
      {{false, false, 0, false}, "Open another recording?", "Nothing is running in this recording now."},
  };
  for (const auto& row : cases) {
    const auto confirmation = Root::leaveConfirmation(row.inputs);
    EXPECT_EQ(confirmation.title, row.title);
    EXPECT_EQ(confirmation.message, row.message) << row.title;
    // The button depends on the destination alone, not on what is running.
    EXPECT_EQ(confirmation.confirmTitle,
              row.inputs.toLibrary ? "Save and Return to Library" : "Save and Open Recording");
  }
}

TEST(RootViewWorkspace, MessagesByPhaseFailureAndSidebar) {
  struct Case {
    Phase phase;
    int clips;
    int reports;
    std::optional<Stage> failure;
    std::string sidebar;
    // Having a clip wins over the rest. A failed session then goes by its stage: a missing folder
    // or an empty import gives no pointer to the sidebar, the others do. A complete one goes by
    // the number of reports, where 2 gives "these recordings" while 0 and 1 both give "this
    // recording".
    std::string expected;
  };
  // These phrases are put into the middle of the message, so the hidden one also carries the menu
  // path that brings the sidebar back.
  const std::string shown(Root::sidebarShownPhrase);
  const std::string hidden(Root::sidebarHiddenPhrase);
  const std::vector<Case> cases = {
      {Phase::clipping, 1, 1, std::nullopt, shown, "Pick a clip on the left to watch, trim and export it."},
      {Phase::failed, 0, 1, Stage::sessionGone, shown,
       "This session's folder was moved or deleted outside Zareve Veduri. Return to the library."},
      {Phase::failed, 0, 1, Stage::nothingToImport, shown,
       "Nothing was imported. Return to the library to choose another recording."},
      {Phase::failed, 0, 1, Stage::libraryOpen, hidden,
       "This session didn't open. Review the error in the sidebar (View › Show Sidebar), then retry or return to "
       "the library."},
      {Phase::failed, 0, 1, std::nullopt, shown,
       "No clips are ready. Review the error in the sidebar, then retry or return to the library to choose another "
       "recording."},
      {Phase::complete, 0, 1, std::nullopt, shown,
       "There are no clips in this recording. See why in the sidebar; choose another recording from the library."},
      {Phase::complete, 0, 2, std::nullopt, hidden,
       "There are no clips in these recordings. See why in the sidebar (View › Show Sidebar); choose another "
       "recording from the library."},
      {Phase::complete, 0, 0, std::nullopt, shown,
       "There are no clips in this recording. See why in the sidebar; choose another recording from the library."},
  };
  for (const auto& row : cases) {
    DezuzaFlow flow({}, std::nullopt, std::nullopt);
    // The vector holds copies of one clip, all with the same id; that is enough here, as the
    // message depends on how many there are. The reports below are made the same way.
    std::vector<DezuzaMoment> moments(row.clips, sessionClip("c"));
    flow.moments.set(moments);
    flow.sourceReports.set(std::vector<DezuzaSourceReport>(row.reports, report("r")));
    if (row.failure) flow.failure.set(DezuzaFailure(*row.failure, "It broke."));
    flow.setPhase(row.phase);
    EXPECT_EQ(Root::emptyWorkspaceMessage(flow, row.sidebar), row.expected);
  }
}

TEST(RootViewState, WindowStatesAndLeavingWinsOverLocating) {
  RootFixture f;
  bool hasEntries = false;
  // Set before the first call of root(), which hands the seams over. The lambda captures
  // hasEntries by reference, so changing the variable later changes the answer.
  f.seams.libraryHasEntries = [&] { return hasEntries; };
  auto& root = f.root();
  EXPECT_EQ(root.content(), Root::Content::libraryLoading);
  EXPECT_EQ(root.windowSubtitle(), "Beta");
  EXPECT_EQ(root.minimumWidth(), 1100);
  // Until the scan is done an empty library can't be told from one not read yet, so the loading
  // state has to come first and the drop zone after it.
  f.model->libraryScanned.set(true);
  EXPECT_EQ(root.content(), Root::Content::dropZone);
  // A library that can't be read shows the library view even without entries, so the problem isn't
  // mistaken for an empty library.
  f.model->libraryProblem.set("The library could not be read.");
  EXPECT_EQ(root.content(), Root::Content::library);
  f.model->libraryProblem.set(std::nullopt);
  hasEntries = true;
  EXPECT_EQ(root.content(), Root::Content::library);
  EXPECT_TRUE(root.toolbarItems().empty());

  f.session(Phase::analyzing, 0);
  EXPECT_EQ(root.content(), Root::Content::session);
  EXPECT_EQ(root.minimumWidth(), 1273);  // the clip settings are shown by default
  EXPECT_EQ(root.detailPane().kind, Root::DetailPane::Kind::waiting);
  EXPECT_EQ(root.overlay(), Root::Overlay::none);
  f.model->locateProgress.set(DezuzaLocateProgress{std::string("Talk.mov"), 0.5});
  EXPECT_EQ(root.overlay(), Root::Overlay::locating);
  EXPECT_EQ(root.locatingTitle(), "Checking that Talk.mov is the recording this session analysed…");
  // The locate progress is deliberately left set, so both overlays have a reason to show and
  // leaving has to win.
  f.model->isLeavingSession.set(true);
  EXPECT_EQ(root.overlay(), Root::Overlay::leaving);
  EXPECT_TRUE(root.contentDisabled());
  // With no recording name in the progress, the title falls back to the general wording.
  f.model->locateProgress.set(DezuzaLocateProgress{});
  f.model->isLeavingSession.set(false);
  EXPECT_EQ(root.locatingTitle(), "Looking for the recordings…");
}

TEST(RootViewToolbar, ItemsOverPhaseClipsSelectionLeavingAndUnsavedEdit) {
  struct Case {
    Phase phase;
    int clips;
    bool select;
    bool leaving;
    bool unsaved;
    std::vector<std::string> shown;  // identifiers, "-" marking a disabled one
    // Only the beginning of the help text is compared, since it differs between stopping a run and
    // simply going back.
    std::string backHelpStart;
  };
  // Without clips the export items and the inspector toggle are absent, not just disabled. A
  // failed session that has clips keeps its exports. Leaving turns off the way back, opening and
  // both exports, while details and the toggle stay on; a blocked edit turns off the two exports
  // alone.
  const std::vector<Case> cases = {
      {Phase::analyzing,
       0,
       false,
       false,
       false,
       {"dezuza.backToLibrary", "dezuza.openRecording", "dezuza.sessionDetails"},
       "Stop and go back"},
      {Phase::complete,
       0,
       false,
       false,
       false,
       {"dezuza.backToLibrary", "dezuza.openRecording", "dezuza.sessionDetails"},
       "Back to your library"},
      {Phase::failed,
       2,
       true,
       false,
       false,
       {"dezuza.backToLibrary", "dezuza.openRecording", "dezuza.exportTimeline", "dezuza.exportAll",
        "dezuza.sessionDetails", "dezuza.inspectorToggle"},
       "Back to your library"},
      {Phase::complete,
       2,
       true,
       true,
       false,
       {"-dezuza.backToLibrary", "-dezuza.openRecording", "-dezuza.exportTimeline", "-dezuza.exportAll",
        "dezuza.sessionDetails", "dezuza.inspectorToggle"},
       "Back to your library"},
      {Phase::complete,
       2,
       true,
       false,
       true,
       {"dezuza.backToLibrary", "dezuza.openRecording", "-dezuza.exportTimeline", "-dezuza.exportAll",
        "dezuza.sessionDetails", "dezuza.inspectorToggle"},
       "Back to your library"},
  };
  for (const auto& row : cases) {
    // A new fixture for each row, so the leaving flag and the blocked save of one row don't reach
    // the next.
    RootFixture f;
    auto flow = f.session(row.phase, row.clips);
    flow->sourceReports.set({report("Talk.mov")});
    auto& root = f.root();
    // The selection is made before the unsaved edit and the leaving flag are set, so neither can
    // have a say in whether it is accepted.
    if (row.select) {
      ASSERT_TRUE(root.setGuardedSelection(flow->moments.get().front().id()));
    } else {
      ASSERT_TRUE(root.setGuardedSelection(std::nullopt));
    }
    // The edit belongs to the selected clip, and its blockedReason is the text expected as the
    // help of the disabled timeline export.
    if (row.unsaved) f.editorWithUnsavedEdit(flow->moments.get().front().id())->blockedReason = "Trim is invalid.";
    f.model->isLeavingSession.set(row.leaving);
    std::vector<std::string> shown;
    for (const auto& item : root.toolbarItems()) shown.push_back((item.enabled ? "" : "-") + item.identifier);
    EXPECT_EQ(shown, row.shown) << "phase " << DezuzaFlow::label(row.phase);
    const auto items = root.toolbarItems();
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // test for the prefix.
    EXPECT_EQ(items.front().help.rfind(row.backHelpStart, 0), 0u) << items.front().help;
    for (const auto& item : items) {
      if (row.leaving && item.action == Root::ToolbarAction::exportAll)
        EXPECT_EQ(item.help, "This recording is closing.");
      if (row.unsaved && item.action == Root::ToolbarAction::exportTimeline) EXPECT_EQ(item.help, "Trim is invalid.");
      // Leaving, Send to Editor… is off but still says what it does.
      if (row.leaving && !row.unsaved && item.action == Root::ToolbarAction::exportTimeline) {
        EXPECT_EQ(item.help.rfind("For Final Cut Pro, Premiere Pro or DaVinci Resolve. ", 0), 0u) << item.help;
      }
    }
  }
}

TEST(RootViewToolbar, InspectorToggleAndDetailsFlip) {
  RootFixture f;
  auto flow = f.session(Phase::complete);
  flow->sourceReports.set({report("Talk.mov")});
  auto& root = f.root();
  ASSERT_TRUE(root.selection());  // the opening clip
  // The toggle is the last item. This is a copy from before the click, so the checks after it ask
  // for the toolbar again.
  auto toggle = root.toolbarItems().back();
  EXPECT_EQ(toggle.title, "Hide Clip Settings");
  EXPECT_EQ(toggle.symbol, "sidebar.right.fill") << "filled while the clip settings show";
  root.trigger(Root::ToolbarAction::inspectorToggle);
  EXPECT_FALSE(f.model->inspectorShown.get());
  EXPECT_EQ(root.toolbarItems().back().title, "Show Clip Settings");
  EXPECT_EQ(root.toolbarItems().back().help, "Show captions and export settings");
  EXPECT_EQ(root.toolbarItems().back().symbol, "sidebar.right");
  root.trigger(Root::ToolbarAction::details);
  EXPECT_TRUE(root.detailsShown());
  // Export all doesn't export by itself: it sets the model's flag that shows the sheet.
  root.trigger(Root::ToolbarAction::exportAll);
  EXPECT_TRUE(f.model->exportAllShown.get());
  // One raise in total over the three triggers above.
  EXPECT_EQ(f.intent, 1);
}

TEST(RootViewSelection, GuardRefusesWhenTheSaveFailsButNeverForTheClipUnderEdit) {
  RootFixture f;
  auto flow = f.session(Phase::complete, 3);
  auto& root = f.root();
  const auto& moments = flow->moments.get();
  ASSERT_EQ(root.selection(), moments[0].id());
  f.editorWithUnsavedEdit(moments[0].id());
  // The list itself is disabled as well, so the refusal below also covers selections that don't
  // come from a click in it.
  EXPECT_FALSE(root.clipListEnabled());
  // Moving to another clip first needs the open edit saved. The save fails, so the selection stays
  // and the edit isn't lost.
  EXPECT_FALSE(root.setGuardedSelection(moments[1].id()));
  EXPECT_EQ(root.selection(), moments[0].id());
  // Selecting the clip under edit leaves nothing behind, so no save is needed and the guard lets
  // it through.
  EXPECT_TRUE(root.setGuardedSelection(moments[0].id()));
  // Clearing the window for a new session passes through the same guard, and a refusal leaves the
  // selection as it was.
  EXPECT_FALSE(root.resetDestinationsForNewFlow());
  EXPECT_EQ(root.selection(), moments[0].id());
  root.startSession({"/recordings/other.mov"});
  // startSession reports nothing back, so the refusal shows in the model still holding the same
  // flow.
  EXPECT_EQ(f.model->flow.get(), flow);  // nothing started
}

TEST(RootViewSelection, FollowsReplacedClipsAndRequestedSelections) {
  RootFixture f;
  auto flow = f.session(Phase::complete, 2);
  auto& root = f.root();
  // A copy, because the flow's list is replaced below while the old clips are still needed.
  auto moments = flow->moments.get();
  const Uuid first = moments[0].id();
  ASSERT_EQ(root.selection(), first);

  // Re-reading replaced the selected clip.
  auto replacement = sessionClip("Replacement");
  // The replacement is entered before the new list is set, so it can be found when the old clip
  // turns out to be gone.
  flow->momentReplacements[first] = replacement.id();
  flow->moments.set({replacement, moments[1]});
  EXPECT_EQ(root.selection(), replacement.id());
  // Removed without a replacement: no clip, the message view.
  flow->moments.set({moments[1]});
  EXPECT_EQ(root.selection(), std::nullopt);

  // A requested clip of the session is taken; an unknown one is dropped; both are consumed.
  f.model->requestedSelection.set(moments[1].id());
  EXPECT_EQ(root.selection(), moments[1].id());
  EXPECT_EQ(f.model->requestedSelection.get(), std::nullopt);
  // This id belongs to no clip, and the current selection is kept rather than cleared.
  f.model->requestedSelection.set(Uuid::random());
  EXPECT_EQ(root.selection(), moments[1].id());
  EXPECT_EQ(f.model->requestedSelection.get(), std::nullopt);
}

TEST(RootViewSelection, ANewSessionClearsTheWindowStateAndRaisesIntent) {
  RootFixture f;
  auto flow = f.session(Phase::complete, 2);
  flow->sourceReports.set({report("Talk.mov")});
  auto& root = f.root();
  // The following steps put the window state away from its defaults, so that each check after the
  // session changes proves a reset.
  root.setDetailsShown(true);
  root.setSidebarVisible(false);
  f.model->exportAllShown.set(true);
  f.exportOutcome = std::make_exception_ptr(std::runtime_error("The disk is full."));
  root.trigger(Root::ToolbarAction::exportTimeline);
  // The alert appears once the export job has run, so the loop is drained before it is expected.
  f.main.runUntilIdle();
  ASSERT_TRUE(root.timelineExportAlert());

  // Closing the session counts as a change too: having no flow resets the window the same way.
  f.model->flow.set(nullptr);
  EXPECT_EQ(root.selection(), std::nullopt);
  EXPECT_FALSE(root.detailsShown());
  EXPECT_TRUE(root.sidebarVisible());
  EXPECT_FALSE(root.timelineExportAlert());
  EXPECT_FALSE(f.model->exportAllShown.get());
  EXPECT_EQ(f.intent, 1);
  EXPECT_EQ(f.log->back(), "clear item");

  // A finished session without clips opens with its sidebar shown.
  root.setSidebarVisible(false);
  auto empty = f.model->makeFlow({"/recordings/b.mov"});
  // The phase is set before the model gets the flow, so the session arrives already finished and
  // doesn't pass through a running phase in the window.
  empty->setPhase(Phase::complete);
  f.model->flow.set(empty);
  EXPECT_EQ(f.intent, 2);
  EXPECT_TRUE(root.sidebarVisible());
  EXPECT_EQ(root.detailPane().symbol, "film");
}

TEST(RootViewSelection, FinishingSelectsTheOpeningClip) {
  RootFixture f;
  auto flow = f.session(Phase::clipping, 2);
  auto& root = f.root();
  // Clips are there already, but while the run goes on none is picked for the user; the detail
  // pane asks for a choice instead.
  EXPECT_EQ(root.selection(), std::nullopt);
  EXPECT_TRUE(root.showsProgressStripInSidebar());
  EXPECT_EQ(root.detailPane().text, "Pick a clip on the left to watch, trim and export it.");
  // The move to complete makes the selection, and it takes the progress strip out of the sidebar
  // in the same step.
  flow->setPhase(Phase::complete);
  EXPECT_EQ(root.selection(), flow->moments.get().front().id());
  EXPECT_EQ(root.detailPane().kind, Root::DetailPane::Kind::clip);
  EXPECT_FALSE(root.showsProgressStripInSidebar());
}

TEST(RootViewFocusedValues, RemoveActionAndEditorAvailability) {
  RootFixture f;
  auto flow = f.session(Phase::complete, 2);
  auto& root = f.root();
  const Uuid first = flow->moments.get()[0].id();
  const Uuid second = flow->moments.get()[1].id();
  EXPECT_TRUE(root.removeClipAvailable.get());
  // Without a clip there is nothing to remove, so an empty action comes back instead of one that
  // does nothing.
  EXPECT_FALSE(root.removeAction(std::nullopt));
  // The root asks the canRemoveMoment seam for each clip, so refusing the second leaves the first
  // removable.
  f.refusedRemovals.insert(second);
  EXPECT_FALSE(root.removeAction(second));
  // The first call returns the action for the selected clip, the second runs it. The log line ends
  // in "selected" because that clip is the selection.
  root.removeClipAction()();
  EXPECT_EQ(f.log->back(), "remove " + first.text() + " selected");

  EXPECT_FALSE(root.editorAvailable.get());
  auto editor = std::make_shared<StandInEditor>(first, f.container, f.log);
  editor->ready = false;
  ASSERT_TRUE(f.model->adoptMomentEditor(editor));
  // An adopted editor isn't enough; it has to be ready as well.
  EXPECT_FALSE(root.editorAvailable.get());
  editor->ready = true;
  // Taking the editor away and putting it back changes activeMomentEditor, which gives the root a
  // reason to look at the new ready value.
  f.model->activeMomentEditor.set(nullptr);
  f.model->activeMomentEditor.set(editor);
  EXPECT_TRUE(root.editorAvailable.get());

  // The editor is ready and the first clip can be removed, so leaving is the one reason for all
  // three to be off.
  f.model->isLeavingSession.set(true);
  EXPECT_FALSE(root.editorAvailable.get());
  EXPECT_FALSE(root.removeClipAvailable.get());
  EXPECT_FALSE(root.removeAction(first));
}

// The clip list's strips reach the session model: Re-read asks for the
// outdated order again, and Locate shows only while a recording can be
// located (not while the session is being left).
TEST(RootViewClipList, StripActionsGoToTheSessionModel) {
  RootFixture f;
  auto flow = f.session(Phase::complete);
  // The actions are fetched once and used throughout, so they have to read the session's state at
  // each call: canLocateRecordings answers no, yes and no again on this one object.
  const auto actions = f.root().momentListActions();
  flow->orderingIsOutdated.set(true);
  actions.rereadOutdated();
  EXPECT_TRUE(flow->reorderRequested.get());
  // The request also takes the finished session back to clipping, where the new order is worked
  // out.
  EXPECT_EQ(flow->phase(), Phase::clipping);

  EXPECT_FALSE(actions.canLocateRecordings());
  // A single missing recording is enough to offer Locate.
  flow->recordingStatuses.set(
      {{Uuid::random(), DezuzaRecordingStatus{"Talk.mov", "/gone/Talk.mov", DezuzaRecordingAvailability::missing()}}});
  EXPECT_TRUE(actions.canLocateRecordings());
  f.model->isLeavingSession.set(true);
  EXPECT_FALSE(actions.canLocateRecordings());
  f.model->isLeavingSession.set(false);
  actions.locateRecordings();    // no panel in this fixture: nothing happens
  actions.retryFailedSources();  // nothing failed: nothing happens
  // An unset time shows that the retry above really left the flow alone.
  EXPECT_FALSE(flow->failedSourceRetryAt.get());
}

TEST(RootViewLeaving, ConfirmNavigatesAndKeepWorkingDrops) {
  RootFixture f;
  f.session(Phase::analyzing, 1);
  auto& root = f.root();
  // A pending destination is what the confirmation is built from: leaveInputs joins it with the
  // running analysis.
  f.model->pendingNavigation.set(Root::Destination::library());
  auto confirmation = Root::leaveConfirmation(root.leaveInputs());
  EXPECT_EQ(confirmation.title, "Stop processing and return to the Library?");
  // Drops the destination and leaves the session as it is, so a later request starts afresh.
  root.keepWorking();
  EXPECT_EQ(f.model->pendingNavigation.get(), std::nullopt);
  f.model->pendingNavigation.set(Root::Destination::recordings({"/r/b.mov"}));
  EXPECT_EQ(Root::leaveConfirmation(root.leaveInputs()).confirmTitle, "Save and Open Recording");
  // The destination is cleared and handed to the navigate seam, so the same confirmation can't
  // come up twice.
  root.confirmLeave();
  EXPECT_EQ(f.model->pendingNavigation.get(), std::nullopt);
  EXPECT_EQ(f.log->back(), "navigate recordings");
}

TEST(RootViewTimelineExport, OutcomesEndInAlertSheetOrNothing) {
  RootFixture f;
  f.session(Phase::complete, 2);
  auto& root = f.root();
  // These values feed userReport, whose text the success alert has to repeat word for word.
  f.exported.fcpxmlURL = "/out/Talk.fcpxml";
  f.exported.provenanceURL = "/out/Talk.provenance.json";
  f.exported.cutCount = 2;
  f.exported.timelineFPS = 25;

  // Sets the outcome, runs one export to its end and checks what holds for success, cancel and
  // failure alike: the exporting flag is down and all toolbar items are enabled again, so no
  // outcome leaves the window stuck.
  auto run = [&](std::exception_ptr outcome) {
    f.exportOutcome = outcome;
    root.trigger(Root::ToolbarAction::exportTimeline);
    f.main.runUntilIdle();
    EXPECT_FALSE(root.isExportingTimeline());
    for (const auto& item : root.toolbarItems()) EXPECT_TRUE(item.enabled) << item.identifier;
  };

  run(nullptr);
  ASSERT_TRUE(root.timelineExportAlert());
  EXPECT_EQ(root.timelineExportAlert()->title(), "Exported for your editing app");
  EXPECT_EQ(root.timelineExportAlert()->text(), f.exported.userReport());
  // Dismissed by hand, so that the missing alert after the next runs is due to the cancel and not
  // to a leftover being replaced.
  root.dismissTimelineExportAlert();

  // A cancel can come as an export error of the cancelled kind or as a CancelledError. Both are
  // the user's own choice and end without any message.
  run(std::make_exception_ptr(DezuzaExportError(DezuzaExportError::Kind::cancelled)));
  EXPECT_FALSE(root.timelineExportAlert());
  run(std::make_exception_ptr(CancelledError()));
  EXPECT_FALSE(root.timelineExportAlert());
  EXPECT_FALSE(root.timelineLedgerFailure());

  DezuzaExportRecord record;
  // A failure to record the export goes to a state of its own, apart from the alert, so it isn't
  // reported as a failed export.
  run(std::make_exception_ptr(DezuzaExportLedgerRecordError(record, "/lib/X", "disk full")));
  EXPECT_FALSE(root.timelineExportAlert());
  EXPECT_TRUE(root.timelineLedgerFailure());
  root.dismissLedgerFailure();

  // Any other exception ends in the failure alert, with its what() text unchanged.
  run(std::make_exception_ptr(std::runtime_error("The folder can't be written.")));
  ASSERT_TRUE(root.timelineExportAlert());
  EXPECT_EQ(root.timelineExportAlert()->title(), "Export failed");
  EXPECT_EQ(root.timelineExportAlert()->text(), "The folder can't be written.");
  const int before = f.exportAttempts;
  // The next attempt succeeds, so the alert kind at the end tells the retry's result from the old
  // failure.
  f.exportOutcome = nullptr;
  root.retryTimelineExport();  // "Retry Export…" asks for the folder again
  // The old alert goes at once, before the new job has finished; otherwise it would stay up over
  // the retry.
  EXPECT_FALSE(root.timelineExportAlert());
  f.main.runUntilIdle();
  EXPECT_EQ(f.exportAttempts, before + 1);
  EXPECT_EQ(root.timelineExportAlert()->kind, Root::TimelineExportAlert::Kind::exported);
}

}  // namespace
}  // namespace dedava::dezuza::testing
