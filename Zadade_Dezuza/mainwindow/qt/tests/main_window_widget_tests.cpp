// The main window offscreen over the real session model (mock services, a
// real session folder): every window state shows its identifiers (each kept
// as a screenshot), the toolbar follows the session, alerts go through the
// presenter, and the detail view is made again only for another recording.
#include "mainwindow/qt/dezuza_main_window.h"

#include "look/qt/dezuza_theme.h"
#include "look/qt/dezuza_window_room.h"
#include "rendering/export_result.h"
#include "session/tests/model_test_support.h"
#include "session/tests/session_clips.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace dedava::dezuza::testing {

namespace {

using Phase = DezuzaFlow::Phase;

// Seams, parts and presenter are handed to the window on the first window() call, so a test that
// replaces one of them has to do so before that. The lambdas set here read the fixture through
// `this`, so flags such as libraryHasEntries can still change afterwards.
struct WindowFixture : SessionFixture {
  WindowFixture() {
    offscreenApplication();
    DezuzaTheme::apply(Appearance::light);
    seams.libraryHasEntries = [this] { return libraryHasEntries; };
    // Tied to the model's own pendingNavigation, so clearing that value is what ends the leave
    // dialog; no separate flag has to be kept in step.
    seams.leaveDialogShown = [this] { return model->pendingNavigation.get().has_value(); };
    seams.canRemoveMoment = [](const Uuid&) { return true; };
    seams.retry = [this] { ++retries; };
    parts.library = [](QWidget* parent, DezuzaRootViewModel&) {
      auto* library = new QLabel("The library", parent);
      library->setObjectName("dezuza.library");
      return library;
    };
    // The factory only builds an empty label; the title arrives through the returned update
    // function, so a label's text shows which clip was handed over last. That function
    // dereferences displayTitle, so clips used here need one.
    parts.detailView = [this](QWidget* parent, const DezuzaMoment&) {
      auto* shown = new QLabel(parent);
      shown->setObjectName("dezuza.momentDetail");
      return DezuzaRootViewParts::DetailView{shown, [this, shown](const DezuzaMoment& moment) {
                                               shown->setText(QString::fromStdString(*moment.displayTitle));
                                               ++clipsHandedOver;
                                             }};
    };
    presenter.present = [this](QWidget*, const DezuzaWindowAlert& alert) { alerts.push_back(alert); };
    // A dismissal is recorded as an empty alert. An empty identifier at the back therefore means
    // the last alert was taken down, and the size of the list counts dismissals as well as alerts.
    presenter.dismiss = [this](QWidget*) { alerts.push_back({}); };
  }

  // Makes and shows the window on the first call and returns the same one later. It pumps each
  // time, so what was set on the model beforehand has been worked through when the caller looks.
  DezuzaMainWindow& window() {
    if (!made) {
      made = std::make_unique<DezuzaMainWindow>(std::make_shared<DezuzaRootViewModel>(model, seams), parts, presenter);
      made->show();
    }
    pump(&main);
    return *made;
  }

  // False both for a widget that is hidden and for one that does not exist; a test that needs it
  // gone has to check findByName for null. Call window() first, as the search starts from the
  // window made there.
  bool visible(const char* identifier) {
    auto* found = findByName(identifier, made.get());
    return found && found->isVisibleTo(made.get());
  }

  // The clips are stored before the phase is set, so whatever reacts to the phase already finds
  // them.
  std::shared_ptr<DezuzaFlow> session(Phase phase, std::vector<DezuzaMoment> moments) {
    auto flow = attachSession();
    flow->moments.set(std::move(moments));
    flow->setPhase(phase);
    return flow;
  }

  DezuzaRootViewModel::Seams seams;
  DezuzaRootViewParts parts;
  DezuzaWindowPresenter presenter;
  std::vector<DezuzaWindowAlert> alerts;
  bool libraryHasEntries = false;
  int clipsHandedOver = 0;
  int retries = 0;
  // Declared last so that it is destroyed first: the window goes while the seams, alerts and
  // counters its callbacks reach through `this` still exist.
  std::unique_ptr<DezuzaMainWindow> made;
};

TEST(MainWindow, IdleStatesLibraryLoadingDropZoneAndLibrary) {
  WindowFixture f;
  auto& window = f.window();
  EXPECT_EQ(window.objectName(), "main");
  EXPECT_EQ(window.size(), QSize(1440, 900));
  EXPECT_EQ(window.windowTitle(), "Zareve Veduri");
  EXPECT_EQ(findByName<QLabel>("dezuza.windowSubtitle", &window)->text(), "Beta");
  EXPECT_FALSE(f.visible("dezuza.dropZone"));  // before the first scan: empty content
  EXPECT_FALSE(f.visible("dezuza.backToLibrary"));

  // An empty library alone does not bring up the drop zone; the finished scan does, which keeps it
  // from showing before it is known whether there are entries.
  f.model->libraryScanned.set(true);
  pump(&f.main);
  EXPECT_TRUE(f.visible("dezuza.dropZone"));
  EXPECT_TRUE(f.visible("dezuza.chooseRecording"));
  expectShown(&window, "MainWindow.DropZone");

  // A plain bool announces nothing when it changes, so it is set before the model's
  // libraryProblem, and both are in place when the loop is pumped.
  f.libraryHasEntries = true;
  f.model->libraryProblem.set("The library could not be read.");
  pump(&f.main);
  EXPECT_TRUE(f.visible("dezuza.library"));
  EXPECT_FALSE(f.visible("dezuza.dropZone"));
  expectShown(&window, "MainWindow.Library");
  // As large as the content asks, within the room of the test's screen
  // (the offscreen screen is smaller than the window asks).
  EXPECT_EQ(window.root().minimumWidth(), 1100);
  // The root keeps asking for its full 1100 while the window's own minimum may be cut to the
  // screen. With a room 800 wide the window must be at least 800, with one 1920 wide at least
  // 1100.
  const QSize room = DezuzaWindowRoom::roomFor(&window);
  EXPECT_GE(window.minimumWidth(), std::min(1100, room.width()));
  EXPECT_GE(window.minimumHeight(), std::min(740, room.height()));
}

TEST(MainWindow, SessionStatesToolbarAndOverlays) {
  WindowFixture f;
  auto flow = f.session(Phase::analyzing, {});
  auto& window = f.window();
  EXPECT_TRUE(f.visible("dezuza.sidebar"));
  EXPECT_TRUE(f.visible("dezuza.waiting"));
  EXPECT_TRUE(f.visible("dezuza.backToLibrary"));
  EXPECT_TRUE(f.visible("dezuza.openRecording"));
  EXPECT_FALSE(f.visible("dezuza.exportTimeline"));
  EXPECT_EQ(window.windowTitle(), "Talk");
  // The width asked for depends on the state: 1100 in the library, 1273 with this session open.
  EXPECT_EQ(window.root().minimumWidth(), 1273);
  EXPECT_GE(window.minimumWidth(), std::min(1273, DezuzaWindowRoom::roomFor(&window).width()));
  expectShown(&window, "MainWindow.SessionRunning");

  // The leave confirmation goes through the presenter; it waits for an
  // answer only while the session still works (a settled one just leaves).
  f.model->pendingNavigation.set(DezuzaModel::NavigationDestination::library());
  pump(&f.main);
  // An assertion rather than an expectation, because back() on an empty vector is undefined.
  ASSERT_FALSE(f.alerts.empty());
  EXPECT_EQ(f.alerts.back().identifier, "dezuza.leaveConfirmation");
  EXPECT_EQ(f.alerts.back().title, "Stop processing and return to the Library?");
  EXPECT_EQ(f.alerts.back().buttons.front().title, "Save and Return to Library");
  // The recording presenter shows no dialog, so the test answers by running the button's action
  // itself. Keep Working must clear pendingNavigation and leave the session as it was.
  f.alerts.back().buttons.back().action();  // Keep Working
  pump(&f.main);
  EXPECT_FALSE(f.model->pendingNavigation.get());
  EXPECT_TRUE(f.alerts.back().identifier.empty());  // dismissed

  // The reason is set ahead of the phase, so the failed state has its failure to show from the
  // start. This stage is the one expected to label the retry button "Repair".
  flow->failure.set(DezuzaFailure(DezuzaFailure::Stage::damagedModel, "A model file is damaged."));
  flow->setPhase(Phase::failed);
  pump(&f.main);
  EXPECT_TRUE(f.visible("dezuza.failureBanner"));
  EXPECT_EQ(findByName<QPushButton>("dezuza.retry", &window)->text(), "Repair");
  auto* message = findByName<QLabel>("dezuza.workspaceMessage", &window);
  EXPECT_EQ(message->text().toStdString(),
            "No clips are ready. Review the error in the sidebar, then retry or return to the library to choose "
            "another recording.");
  // heightForWidth gives the height the wrapped text needs at the label's present width. If three
  // lines need 48 pixels, a label laid out 32 high fails here.
  EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "its wrapped lines are cut";
  expectShown(&window, "MainWindow.SessionFailed");
  findByName<QPushButton>("dezuza.retry", &window)->click();
  EXPECT_EQ(f.retries, 1);

  // Leaving wins over locating.
  f.model->locateProgress.set(DezuzaLocateProgress{std::string("Talk.mov"), 0.25});
  pump(&f.main);
  EXPECT_TRUE(f.visible("dezuza.locating"));
  for (auto* shown : findByName("dezuza.locating", &window)->findChildren<QLabel*>()) {
    // These labels must fit in both directions: high enough for their text, and wide enough for
    // all of it on one line, with one pixel allowed for rounding.
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << shown->text().toStdString() << " is cut";
    EXPECT_GE(shown->width(), shown->fontMetrics().horizontalAdvance(shown->text()) - 1) << shown->text().toStdString();
  }
  expectShown(&window, "MainWindow.Locating");
  // locateProgress is deliberately still set, so both overlays have a claim at once and the check
  // really decides between them.
  f.model->isLeavingSession.set(true);
  pump(&f.main);
  EXPECT_TRUE(f.visible("dezuza.leavingSession"));
  EXPECT_FALSE(f.visible("dezuza.locating"));
  EXPECT_FALSE(findByName<QToolButton>("dezuza.backToLibrary", &window)->isEnabled());
  expectShown(&window, "MainWindow.Leaving");
  f.model->isLeavingSession.set(false);
  f.model->locateProgress.set(std::nullopt);
  pump(&f.main);
  EXPECT_FALSE(f.visible("dezuza.leavingSession"));

  // The locate run's summary is an alert until its OK clears it.
  f.model->locateSummary.set("Found Talk.mov. It is used from now on.");
  pump(&f.main);
  ASSERT_FALSE(f.alerts.empty());
  EXPECT_EQ(f.alerts.back().identifier, "dezuza.locateSummary");
  EXPECT_EQ(f.alerts.back().title, "Locate Recordings");
  EXPECT_EQ(f.alerts.back().message, "Found Talk.mov. It is used from now on.");
  ASSERT_EQ(f.alerts.back().buttons.size(), 1u);
  EXPECT_EQ(f.alerts.back().buttons.front().title, "OK");
  // Running OK has to empty locateSummary in the model; that in turn takes the alert down, which
  // arrives as the empty record checked below.
  f.alerts.back().buttons.front().action();
  pump(&f.main);
  EXPECT_FALSE(f.model->locateSummary.get());
  EXPECT_TRUE(f.alerts.back().identifier.empty());  // dismissed
}

TEST(MainWindow, TheSessionDetailsOpenUnderTheirButtonAndCloseWithIt) {
  WindowFixture f;
  f.parts.sessionDetails = [](QWidget* window, std::function<void()> closed) {
    auto* popover = new QLabel("Details", window, Qt::Popup);
    popover->resize(440, 200);
    // Bound to destroyed, so the window is told however the popover goes, whether deleted directly
    // or along with its parent.
    QObject::connect(popover, &QObject::destroyed, [closed] { closed(); });
    return popover;
  };
  auto flow = f.session(Phase::complete, {sessionClip("First")});
  DezuzaSourceReport report;
  report.id = Uuid::random();
  report.displayName = "Talk.mov";
  report.state = DezuzaSourceReport::State::clipped(1);
  flow->sourceReports.set({report});
  auto& window = f.window();
  auto* button = findByName<QToolButton>("dezuza.sessionDetails", &window);
  ASSERT_NE(button, nullptr);
  button->click();
  pump(&f.main);
  QWidget* popover = window.rootView()->sessionDetails();
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isVisible());
  EXPECT_TRUE(button->isChecked());
  // The middle of the button's lower edge in screen coordinates, which a popup's own position uses
  // too. With that edge at 40, the popover's top may lie from 40 to 48.
  const QPoint under = button->mapToGlobal(QPoint(button->width() / 2, button->height()));
  EXPECT_NEAR(popover->y(), under.y() + 4, 4) << "just under the button";
  // The offscreen screen is narrower than the window: the popover is pulled
  // back onto it rather than centred under the button.
  const QRect room = button->screen()->availableGeometry();
  EXPECT_GE(popover->x(), room.left());
  // QRect's right() is the last pixel inside, one less than left plus width. In a room from 0 to
  // 799, a popover 440 wide flush with the edge has x 360 and ends at 800, against a limit of 801,
  // so one pixel of slack remains.
  EXPECT_LE(popover->x() + popover->width(), room.right() + 2);

  button->click();
  pump(&f.main);
  EXPECT_EQ(window.rootView()->sessionDetails(), nullptr);
  EXPECT_FALSE(button->isChecked());
}

TEST(MainWindow, TheDetailViewIsMadeAgainOnlyForAnotherRecording) {
  WindowFixture f;
  auto first = sessionClip("First");
  auto second = sessionClip("Second");
  // Sharing the source asset makes these two clips of one recording; the third keeps the one
  // sessionClip gave it.
  second.sourceAssetID = first.sourceAssetID;
  auto other = sessionClip("Other recording");
  f.session(Phase::complete, {first, second, other});
  auto& window = f.window();
  auto& root = window.root();
  EXPECT_EQ(root.selection(), first.id());
  EXPECT_TRUE(f.visible("dezuza.momentDetail"));
  EXPECT_TRUE(f.visible("dezuza.exportTimeline"));
  EXPECT_TRUE(f.visible("dezuza.inspectorToggle"));
  EXPECT_EQ(window.rootView()->detailViewsMade(), 1);
  // The second clip reuses the view: the count stays at 1 and only the update function runs,
  // changing the label to "Second". Selecting the third clip raises the count to 2.
  ASSERT_TRUE(root.setGuardedSelection(second.id()));
  pump(&f.main);
  EXPECT_EQ(window.rootView()->detailViewsMade(), 1);
  EXPECT_EQ(findByName<QLabel>("dezuza.momentDetail", &window)->text(), "Second");
  ASSERT_TRUE(root.setGuardedSelection(other.id()));
  pump(&f.main);
  EXPECT_EQ(window.rootView()->detailViewsMade(), 2);
  expectShown(&window, "MainWindow.SessionFinished");
}

TEST(MainWindow, TimelineExportOutcomesAsAlertsAndTheRecoverySheet) {
  WindowFixture f;
  // What the next export does: null succeeds, anything else is thrown. The export seam reads it by
  // reference at each attempt, so it can be changed between clicks.
  std::exception_ptr outcome;
  int attempts = 0;
  std::vector<Job<void>> exports;
  DezuzaTimelineExportResult exported;
  exported.fcpxmlURL = "/out/Talk.fcpxml";
  exported.provenanceURL = "/out/Talk.provenance.json";
  exported.cutCount = 2;
  exported.timelineFPS = 25;
  f.seams.beginTrackedExport = [&](std::function<Task<void>()> work) { exports.push_back(spawn(f.main, work())); };
  f.seams.exportTimeline = [&]() -> Task<DezuzaTimelineExportResult> {
    // Counted before the throw, so failed attempts count too. The throw happens inside the
    // coroutine and so surfaces from the Task, as a real export's failure would.
    ++attempts;
    if (outcome) std::rethrow_exception(outcome);
    co_return exported;
  };
  int sheets = 0;
  std::function<void()> closeSheet;
  f.parts.recoverySheet = [&](QWidget* window, const DezuzaExportLedgerRecordError&, std::function<void()> closed) {
    ++sheets;
    // Kept so the test chooses when the sheet closes and can look at the window while it is still
    // open.
    closeSheet = std::move(closed);
    auto* sheet = new QLabel("Record the export", window);
    sheet->setObjectName("dezuza.exportRecovery");
    return sheet;
  };
  f.session(Phase::complete, {sessionClip("One"), sessionClip("Two")});
  auto& window = f.window();
  // Runs one export with the given outcome. Old alerts are cleared first, so the list afterwards
  // holds just this attempt's, and both export buttons must be usable again whatever the outcome.
  auto press = [&](std::exception_ptr next) {
    outcome = next;
    f.alerts.clear();
    findByName<QToolButton>("dezuza.exportTimeline", &window)->click();
    pump(&f.main);
    EXPECT_TRUE(findByName<QToolButton>("dezuza.exportTimeline", &window)->isEnabled());
    EXPECT_TRUE(findByName<QToolButton>("dezuza.exportAll", &window)->isEnabled());
  };

  press(nullptr);
  ASSERT_EQ(f.alerts.size(), 1u);
  EXPECT_EQ(f.alerts[0].title, "Exported for your editing app");
  EXPECT_EQ(f.alerts[0].message, exported.userReport());
  ASSERT_EQ(f.alerts[0].buttons.size(), 2u);
  EXPECT_EQ(f.alerts[0].buttons[0].title, "Show in File Manager");
  f.alerts[0].buttons[1].action();  // OK
  pump(&f.main);

  press(std::make_exception_ptr(DezuzaExportError(DezuzaExportError::Kind::cancelled)));  // the chooser dismissed
  EXPECT_TRUE(f.alerts.empty());

  // This error type goes to the recovery sheet instead of an alert. Closing the sheet must both
  // clear the stored failure and remove the widget, hence the search for null rather than a
  // visibility check.
  press(std::make_exception_ptr(DezuzaExportLedgerRecordError(DezuzaExportRecord{}, "/lib/X", "disk full")));
  EXPECT_TRUE(f.alerts.empty());
  EXPECT_EQ(sheets, 1);
  EXPECT_TRUE(f.visible("dezuza.exportRecovery"));
  closeSheet();
  pump(&f.main);
  EXPECT_FALSE(window.root().timelineLedgerFailure());
  EXPECT_EQ(findByName("dezuza.exportRecovery", &window), nullptr);

  press(std::make_exception_ptr(std::runtime_error("The folder can't be written.")));
  ASSERT_EQ(f.alerts.size(), 1u);
  EXPECT_EQ(f.alerts[0].title, "Export failed");
  EXPECT_EQ(f.alerts[0].message, "The folder can't be written.");
  EXPECT_EQ(f.alerts[0].buttons[0].title, "Retry Export…");
  const int before = attempts;
  // The retry now succeeds. Four presses have made four attempts, so the action brings the count
  // to 5; the list was not cleared in between, so the success alert is looked for at the back.
  outcome = nullptr;
  f.alerts[0].buttons[0].action();
  pump(&f.main);
  EXPECT_EQ(attempts, before + 1);  // asks for the folder again
  EXPECT_EQ(f.alerts.back().title, "Exported for your editing app");
}

}  // namespace
}  // namespace dedava::dezuza::testing
