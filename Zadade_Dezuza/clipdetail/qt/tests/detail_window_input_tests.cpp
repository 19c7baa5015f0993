// The clip screen in the program's own window (the real root view and its
// detail pane) on a private X server, driven as a person drives it
// (testsupport/person.h): the clip chosen with a click on its row, mouse
// clicks sent to the window at the shown controls, found by their object
// names (a click fails when something else lies on top), keys to the window
// that has the keyboard. A generated minute-long recording holds the clip
// 0:40–0:46.
#include "clipdetail/qt/tests/detail_window_rig.h"

#include "clipdetail/qt/dezuza_moment_detail_screen.h"
#include "clipdetail/qt/dezuza_player_box.h"
#include "clipdetail/qt/dezuza_player_transcript_divider.h"
#include "clipeditor/dezuza_moment_edit_store.h"
#include "clipeditor/qt/dezuza_trim_timeline.h"
#include "look/qt/dezuza_symbols.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "testsupport/person.h"
#include "testsupport/test_time.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWindow>
#include <QApplication>
#include <QWidget>

#include <cmath>
#include <fstream>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace testing;
using Clock = DezuzaTrimTimelineModel;

fs::path minuteVideo() {
  return dedava::testing::testMedia(
      "detail-minute.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=60", "-f", "lavfi", "-i", "sine=f=440:d=60",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

struct WindowRig : DetailRig {
  std::unique_ptr<DetailWindowParts> wired;
  std::unique_ptr<DezuzaMainWindow> window;
  ObservationToken undoWatch;

  WindowRig() {
    screenApplication();
    video.url = folder.path() / "Minute.mp4";
    fs::copy_file(minuteVideo(), video.url);
    video.duration = 60;
    video.videoProperties = MediaFile::VideoProperties::make(160, 90, 30);
    setRecordings({video});
    a = clip(video, 40, 46);
    b = clip(video, 50, 55);
    flow->moments.set({a, b});
    flow->setPhase(DezuzaFlow::Phase::complete);
  }
  ~WindowRig() {
    // A seek still under way (an Undo moving the player back, say) resumes
    // on the player when it lands: let it land before the player goes.
    if (preview) main.pumpUntil([&] { return !preview->pendingSeek(); }, 60s);
    window.reset();
    pump(&main);
  }

  // Opens the window on the clip and waits until it is cued there and, with
  // `ready`, its editor has loaded.
  void show(const DezuzaMoment& moment, bool ready = true) {
    // The clip screen's framing comes from the rig's stand-in: none of these
    // tests reads it, and the real picture analyzer would read the whole
    // recording's text and faces beside every one of them.
    wired = std::make_unique<DetailWindowParts>(*this, analyses);
    // The sidebar's clip list, as the program's window has it.
    wired->parts.clipList = [](QWidget* parent, DezuzaRootViewModel& root) {
      return new DezuzaMomentListView(root, {}, parent);
    };
    window = std::make_unique<DezuzaMainWindow>(wired->root, wired->parts, DezuzaWindowPresenter{});
    window->resize(1400, 1000);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    // The person clicks the clip's row in the list.
    auto* list = window->findChild<DezuzaMomentListView*>();
    ASSERT_NE(list, nullptr);
    const QString row = QStringLiteral("dezuza.momentRow.%1").arg(moment.id() == a.id() ? 1 : 2);
    QRect at;
    ASSERT_NO_FATAL_FAILURE(serve(
        [&] {
          at = list->rowRect(row);
          return list->isVisible() && !at.isEmpty();
        },
        "the clip list showed the clip"));
    ASSERT_TRUE(clickAt(list->listView()->viewport(), at.center()));
    serve(
        [&] {
          pump(&main);
          return screen() && preview->currentURL.get() == video.url && !preview->pendingSeek() &&
                 std::abs(preview->position.get() - moment.candidate.start) < 0.05 &&
                 (!ready || screen()->view().editorIsReady()) && screen()->view().loadTask()->isDone();
        },
        "the clip was cued and its edits loaded");
    pump(&main);
  }
  DezuzaMomentDetailScreen* screen() const { return window ? window->findChild<DezuzaMomentDetailScreen*>() : nullptr; }
  DezuzaMomentDetailView& shown() const { return screen()->view(); }
  template <typename Widget = QWidget>
  Widget* find(const char* name) const {
    auto* found = findByName<Widget>(name, window.get());
    EXPECT_TRUE(found && found->isVisible()) << name << " is shown";
    return found;
  }
  // A click through the window at the widget's point (its centre by default).
  void click(QWidget* widget, std::optional<QPoint> at = std::nullopt) { ASSERT_TRUE(clickAt(widget, at)); }
  // Serves the model and the window while the virtual clock runs in small
  // steps, until `done` (at most a minute of it).
  void runClock(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + withinTestTime(120s);
    for (int step = 0; step < 1200 && !done() && std::chrono::steady_clock::now() < deadline; ++step) {
      main.advance(std::chrono::milliseconds(20));
      pump(&main);
      main.pumpUntil(done, std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done()) << "never: " << what;
  }
  // Serves the model and the window until `done`, without moving the clock.
  void serve(const std::function<bool()>& done, const char* what) {
    ASSERT_TRUE(main.pumpUntil(
        [&] {
          pump(&main);
          return done();
        },
        withinTestTime(60s)))
        << "never: " << what;
    main.runUntilIdle();
    pump(&main);
  }
  // The Edit menu's Undo as the program's menu bar has it (Ctrl+Z), over the
  // window's undo list: on while there is a step to undo. The program's menu
  // bar lives above this folder; its wiring is tested in the program's window.
  QAction* addEditMenu() {
    QMenu* edit = window->menuBar()->addMenu(QStringLiteral("Edit"));
    QAction* item = edit->addAction(QStringLiteral("Undo"));
    item->setShortcut(QKeySequence::Undo);
    item->setEnabled(undo->canUndo.get());
    QObject::connect(item, &QAction::triggered, item, [undo = undo] { undo->undo(); });
    undoWatch = undo->canUndo.observe([item = QPointer<QAction>(item), undo = undo](ObservedChange change) {
      if (item && change == ObservedChange::didChange) item->setEnabled(undo->canUndo.get());
    });
    return item;
  }
  // The window made the active one, so that keys reach it.
  void activate() {
    window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); })) << "the window never became active";
  }
  QString readout() const { return findByName<QLabel>("dezuza.detail.timelineReadout", window.get())->text(); }
  const DezuzaTrimTimeline& timeline() const {
    return *findByName<QWidget>("dezuza.detail.timelineCard", window.get())->findChild<DezuzaTrimTimeline*>();
  }
};

QString clock(double seconds) { return QString::fromStdString(Clock::clock(seconds)); }

TEST(MomentDetailWindowInput, TheTimelineFollowsThePlayheadWhilePlayingAndAClickOnTheTrackMovesIt) {
  WindowRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.show(rig.a));
  EXPECT_EQ(rig.readout(), clock(40));

  rig.click(rig.find("dezuza.detail.playClip"));
  rig.runClock([&] { return rig.preview->isPlaying.get() && rig.preview->position.get() >= 43; }, "3 s played");
  const double playing = rig.preview->position.get();
  EXPECT_EQ(rig.readout(), clock(playing)) << "the readout shows the live time";
  ASSERT_TRUE(rig.timeline().model().inputs().position);
  EXPECT_NEAR(*rig.timeline().model().inputs().position, playing, 1.0 / 30) << "within a frame";
  rig.click(rig.find("dezuza.detail.playClip"));
  rig.serve([&] { return !rig.preview->isPlaying.get(); }, "paused");

  // The window is 20–60 s: 40 % of the track is 36 s, away from the handles.
  auto* track = rig.find("dezuza.detail.timelineTrack");
  const int x = static_cast<int>(std::lround(track->width() * 0.4));
  const double target = 20 + 40.0 * x / track->width();
  rig.click(track, QPoint(x, track->height() / 2));
  rig.serve([&] { return std::abs(rig.preview->position.get() - target) < 0.05 && !rig.preview->pendingSeek(); },
            "the click cued the player at 36 s");
  EXPECT_EQ(rig.readout(), clock(rig.preview->position.get())) << "the playhead is where the click was";
  const auto layout = rig.timeline().model().trackLayout(track->width());
  ASSERT_TRUE(layout.playheadX);
  EXPECT_NEAR(*layout.playheadX + 1, x, 2);
  EXPECT_EQ(rig.shown().trim().start(), 40) << "a click seeks and trims nothing";
}

// The popover's "Use current position for end" is one step on the window's
// undo list: one Ctrl+Z takes it back whole and leaves nothing to undo.
TEST(MomentDetailWindowInput, ShowEndingThenUseCurrentPositionSetsTheEndToTheEndingAsOneUndoStep) {
  WindowRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.show(rig.a));
  QAction* undoItem = rig.addEditMenu();
  auto* length = rig.find<QLabel>("dezuza.detail.subtitle");
  ASSERT_TRUE(length);
  const std::string wholeLength = length->text().toStdString();
  rig.click(rig.find("dezuza.detail.playClip"));
  rig.runClock([&] { return rig.preview->position.get() >= 42.5; }, "2.5 s played");
  rig.click(rig.find("dezuza.detail.adjustClip"));
  rig.serve([&] { return rig.shown().trim().preciseShown() && !rig.preview->isPlaying.get(); }, "the popover opened");
  auto* popover = rig.find("dezuza.detail.preciseTiming");
  ASSERT_TRUE(popover);
  const double stopped = rig.preview->position.get();
  ASSERT_LT(stopped, 43.9);

  // The ending is the clip's last two seconds: 44 s.
  rig.click(findByName<QAbstractButton>("Show ending", popover));
  rig.serve([&] { return std::abs(rig.preview->position.get() - 44) < 1e-6 && !rig.preview->pendingSeek(); },
            "the player shows the ending");
  ASSERT_FALSE(rig.undo->canUndo.get()) << "playing and showing the ending are no edits";
  rig.click(findByName<QAbstractButton>("Use current position for end", popover));
  pump(&rig.main);
  EXPECT_NEAR(rig.shown().trim().end(), 44, 1e-6) << "the end is the ending shown, not where playing stopped";
  EXPECT_NEAR(rig.shown().editor()->edit.get().trimEnd, 44, 1e-6);
  // One step on the undo list, named for what it does.
  EXPECT_TRUE(rig.undo->canUndo.get());
  EXPECT_EQ(rig.undo->undoActionName(), "Set End");
  EXPECT_FALSE(rig.undo->canRedo.get());
  EXPECT_NE(length->text().toStdString(), wholeLength) << "the header still shows the clip's whole length";

  // Done closes the popover; one Ctrl+Z to the window takes the end back.
  rig.click(findByName<QAbstractButton>("dezuza.timing.done", popover));
  rig.serve([&] { return !popover->isVisible(); }, "the popover closed");
  ASSERT_NO_FATAL_FAILURE(rig.activate());
  EXPECT_TRUE(undoItem->isEnabled());
  ASSERT_TRUE(pressKey(Qt::Key_Z, Qt::ControlModifier));
  rig.serve([&] { return !rig.preview->pendingSeek(); }, "the undo settled");
  EXPECT_NEAR(rig.shown().trim().end(), 46, 1e-6) << "Ctrl+Z left the end where it was set";
  EXPECT_NEAR(rig.shown().editor()->edit.get().trimEnd, 46, 1e-6);
  EXPECT_EQ(rig.shown().trim().start(), 40);
  EXPECT_EQ(length->text().toStdString(), wholeLength) << "the header shows another length after the undo";
  const auto& drawn = rig.timeline().model();
  const double trackWidth = rig.find("dezuza.detail.timelineTrack")->width();
  EXPECT_NEAR(drawn.trackLayout(trackWidth).outX, Clock::xForTime(46, drawn.activeWindow(), trackWidth), 1)
      << "the timeline draws the clip's end elsewhere";
  // Nothing is left to undo: the Edit menu's Undo is off, and Redo would set the end again.
  EXPECT_FALSE(rig.undo->canUndo.get()) << "one Ctrl+Z left " << rig.undo->undoActionName() << " to undo";
  EXPECT_FALSE(undoItem->isEnabled());
  EXPECT_TRUE(rig.undo->canRedo.get());
  EXPECT_EQ(rig.undo->redoActionName(), "Set End");
  keepScreenshot(grabScreen(), currentTestName());
}

// The refusal shown under one of the popover's time fields, or none.
QString shownRefusal(QWidget* popover) {
  for (auto* label : popover->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().contains(QStringLiteral("isn\u2019t a time"))) return label->text();
  }
  return {};
}

TEST(MomentDetailWindowInput,
     EachOpeningOfThePopoverStartsFromATenthOfASecondWithTheShortcutsCollapsedAndItsTimesShown) {
  WindowRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.show(rig.a));
  auto* adjust = rig.find("dezuza.detail.adjustClip");
  rig.click(adjust);
  rig.serve([&] { return rig.shown().trim().preciseShown(); }, "the popover opened");
  auto* popover = rig.find("dezuza.detail.preciseTiming");
  auto* step = findByName<QComboBox>("Move each edge by", popover);
  auto* shortcuts = findByName<QAbstractButton>("Keyboard shortcuts", popover);
  auto* earlier = findByName<QAbstractButton>("Move clip start earlier", popover);
  ASSERT_TRUE(step && shortcuts && earlier);
  // The step list opened with a click, the next step chosen by keys.
  rig.click(step);
  rig.serve([&] { return step->view()->isVisible(); }, "the step list opened");
  ASSERT_TRUE(pressKey(Qt::Key_Down));
  ASSERT_TRUE(pressKey(Qt::Key_Return));
  rig.serve([&] { return step->currentText() == "1 second"; }, "the step list took the next step");
  rig.click(shortcuts);
  EXPECT_EQ(step->currentText(), "1 second");
  EXPECT_EQ(earlier->toolTip(), "Move the clip\u2019s start 1 second earlier.");
  EXPECT_TRUE(shortcuts->isChecked());
  // A time the start field refuses: the refusal shows under it.
  auto* start = findByName<QLineEdit>("Clip starts at time", popover);
  ASSERT_TRUE(start);
  rig.click(start);
  ASSERT_TRUE(pressKey(Qt::Key_A, Qt::ControlModifier));
  ASSERT_TRUE(typeText(QStringLiteral("abc")));
  ASSERT_TRUE(pressKey(Qt::Key_Return));
  rig.serve([&] { return !shownRefusal(popover).isEmpty(); }, "the start field refused the text");
  EXPECT_EQ(start->text(), "00:40.000");

  rig.click(findByName<QAbstractButton>("dezuza.timing.done", popover));
  rig.serve([&] { return !rig.shown().trim().preciseShown() && !popover->isVisible(); }, "the popover closed");
  rig.click(adjust);
  rig.serve([&] { return popover->isVisible(); }, "the popover opened again");
  EXPECT_EQ(step->currentText(), "0.1 seconds");
  EXPECT_EQ(earlier->toolTip(), "Move the clip\u2019s start 0.1 seconds earlier.");
  EXPECT_FALSE(shortcuts->isChecked()) << "the shortcut list is collapsed again";
  EXPECT_EQ(shownRefusal(popover).toStdString(), "") << "the refusal of the last opening is gone";
  EXPECT_EQ(start->text(), "00:40.000");
  EXPECT_FALSE(rig.undo->canUndo.get()) << "nothing was set";
}

// With no transport note and no save status, their rows take no gap: the
// divider's strip lies right under the trim card, and those 24 points go to
// the player and the transcript. A divider dragged keeps its height in the
// settings once it is let go, not at every move.
TEST(MomentDetailWindowInput, HiddenRowsTakeNoGapAndTheDividerKeepsItsHeightWhenLetGo) {
  WindowRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.show(rig.a));
  QWidget* card = rig.find("dezuza.detail.timelineCard");
  QWidget* divider = rig.screen()->divider();
  ASSERT_TRUE(card && divider);
  ASSERT_FALSE(findByName("dezuza.detail.transportFeedback", rig.window.get())->isVisible());
  ASSERT_FALSE(findByName("dezuza.detail.saveStatus", rig.window.get()) &&
               findByName("dezuza.detail.saveStatus", rig.window.get())->isVisible());
  const int cardBottom = card->mapTo(rig.window.get(), QPoint(0, card->height())).y();
  const int dividerTop = divider->mapTo(rig.window.get(), QPoint(0, 0)).y();
  EXPECT_EQ(dividerTop, cardBottom) << "the hidden rows' gaps stand between the trim card and the divider";

  const std::string key(DezuzaMomentDetailView::playerHeightKey);
  ASSERT_EQ(rig.settings.string(key), std::nullopt);
  const QPoint middle = divider->rect().center();
  ASSERT_TRUE(dragAcross(divider, middle, middle + QPoint(0, 60), 6, [&] {
    pump(&rig.main);
    EXPECT_GT(rig.shown().surface().pinnedHeight(), 0) << "the drag pins the player as it goes";
    EXPECT_EQ(rig.settings.string(key), std::nullopt) << "a move wrote the height to the settings";
  }));
  pump(&rig.main);
  const int measured = rig.screen()->playerBox()->height();
  EXPECT_EQ(rig.settings.string(key), std::to_string(measured) + ".0") << "let go, the measured height is kept";
}

TEST(MomentDetailWindowInput, TheToolbarToggleShowsAndHidesTheClipSettingsAtOnce) {
  WindowRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.show(rig.a));
  auto* column = rig.find("dezuza.detail.inspectorColumn");
  ASSERT_TRUE(column);
  auto* toggle = rig.find("dezuza.inspectorToggle");
  const auto symbol = [&] { return toggle->property(DezuzaSymbols::symbolProperty).toString().toStdString(); };
  EXPECT_EQ(symbol(), "sidebar.right.fill") << "filled while the clip settings show";
  keepScreenshot(toggle->grab().toImage(), QStringLiteral("MomentDetailWindow.ToggleShown"));
  rig.click(toggle);
  EXPECT_FALSE(rig.model->inspectorShown.get());
  EXPECT_FALSE(column->isVisible()) << "hidden in the same turn, with no other redraw";
  pump(&rig.main);
  EXPECT_EQ(symbol(), "sidebar.right");
  keepScreenshot(toggle->grab().toImage(), QStringLiteral("MomentDetailWindow.ToggleHidden"));
  rig.click(rig.find("dezuza.inspectorToggle"));
  EXPECT_TRUE(column->isVisible());
  pump(&rig.main);
  EXPECT_EQ(symbol(), "sidebar.right.fill");
}

TEST(MomentDetailWindowInput, WithUnreadableEditsTheTransportAndSeekingWorkAndTheTrimControlsSayWhy) {
  WindowRig rig;
  std::ofstream(rig.container / std::string(DezuzaMomentEditStore::filename)) << "not json";
  ASSERT_NO_FATAL_FAILURE(rig.show(rig.a, false));
  ASSERT_FALSE(rig.shown().editorIsReady());

  auto* adjust = rig.find<QAbstractButton>("dezuza.detail.adjustClip");
  EXPECT_FALSE(adjust->isEnabled());
  const QString why = QString::fromStdString(rig.shown().trimDisabledReason().value_or(""));
  EXPECT_EQ(why, "The clip can\u2019t be trimmed because its saved edits could not be loaded.");
  EXPECT_EQ(adjust->toolTip(), why);
  EXPECT_TRUE(rig.find<QLabel>("dezuza.detail.timelineHint")->text().startsWith(why));

  auto* play = rig.find<QAbstractButton>("dezuza.detail.playClip");
  EXPECT_TRUE(play->isEnabled());
  rig.click(play);
  rig.runClock([&] { return rig.preview->isPlaying.get() && rig.preview->position.get() >= 41; }, "Play plays");
  auto* fromStart = rig.find<QAbstractButton>("dezuza.detail.playFromIn");
  EXPECT_TRUE(fromStart->isEnabled());
  rig.click(fromStart);
  rig.runClock([&] { return rig.preview->isPlaying.get() && rig.preview->position.get() < 40.5; },
               "From Start plays from the clip's start");
  rig.click(play);
  rig.serve([&] { return !rig.preview->isPlaying.get(); }, "paused");

  auto* playAll = rig.find<QAbstractButton>("dezuza.detail.playAll");
  EXPECT_TRUE(playAll->isEnabled());
  rig.click(playAll);
  EXPECT_TRUE(rig.shown().transport().playAll());
  EXPECT_TRUE(rig.find<QWidget>("dezuza.detail.playbackSpeed")->isEnabled());

  // A press on the in handle's place seeks: the edges wait for the edits.
  auto* track = rig.find("dezuza.detail.timelineTrack");
  const int handle = static_cast<int>(std::lround(track->width() * 0.5));  // 40 s in 20–60 s
  rig.click(track, QPoint(handle, track->height() / 2));
  rig.serve([&] { return std::abs(rig.preview->position.get() - 40) < 0.1 && !rig.preview->pendingSeek(); },
            "the click seeked");
  const int later = static_cast<int>(std::lround(track->width() * 0.75));  // 50 s
  rig.click(track, QPoint(later, track->height() / 2));
  rig.serve([&] { return std::abs(rig.preview->position.get() - 50) < 0.1 && !rig.preview->pendingSeek(); },
            "the click seeked");
  EXPECT_EQ(rig.readout(), clock(50));
  EXPECT_EQ(rig.shown().trim().start(), 40);
  EXPECT_EQ(rig.shown().trim().end(), 46);
}

}  // namespace
}  // namespace dedava::dezuza
