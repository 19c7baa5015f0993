// The clip view's widgets offscreen over the real model rig: the divider's
// drag, release and double-click through the column layout, the compact
// audio card, and the player box's panels (kept as screenshots).
#include "clipdetail/tests/detail_rig.h"

#include "clipdetail/qt/dezuza_editor_column_layout.h"
#include "clipdetail/qt/dezuza_moment_detail_screen.h"
#include "clipdetail/qt/dezuza_player_box.h"
#include "clipdetail/qt/dezuza_player_transcript_divider.h"
#include "clipdetail/qt/dezuza_transcript_section_view.h"
#include "clipdetail/qt/dezuza_transport_row.h"
#include "look/qt/dezuza_button.h"
#include "testsupport/ui_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace testing;
using State = DezuzaPreviewMediaState;

// Builds the screen with its default arguments, unlike a rig that passes its own sheet seams.
// Tests that change the recording or the settings do so before open().
struct ScreenRig : DetailRig {
  std::unique_ptr<DezuzaMomentDetailScreen> screen;

  // The size is set before show(), so the first layout already runs at it, and heights measured
  // after the pump belong to that window size.
  void open(const DezuzaMoment& moment, QSize size) {
    view = DetailRig::open(moment);
    screen = std::make_unique<DezuzaMomentDetailScreen>(view, settings);
    screen->resize(size);
    screen->show();
    loaded(view);
    pump(&main);
  }
  // Takes the screen down while the base's main is still alive, then runs whatever the closing
  // left queued on it.
  ~ScreenRig() {
    screen.reset();
    pump(&main);
  }
  // The height the layout really gave the box. The pinned height kept by the view's surface is a
  // wish and can differ from it during a drag.
  int boxHeight() const { return screen->playerBox()->height(); }
};

// Three gestures in turn on one screen: up to the lower limit, down past the window's room, and
// the double-click that lets go of the pin. Each starts from the state the one before left.
TEST(MomentDetailScreen, TheDividerPinsThePlayerKeepsTheMeasuredHeightAndResetsOnDoubleClick) {
  offscreenApplication();
  ScreenRig rig;
  rig.open(rig.a, {900, 900});
  auto* divider = rig.screen->divider();
  ASSERT_TRUE(divider->isVisible());
  // A pinned height of 0 means there is no pin, and the box has the height the layout chose.
  EXPECT_EQ(rig.view->surface().pinnedHeight(), 0);
  EXPECT_EQ(rig.view->surface().boxHeight(), rig.boxHeight());
  const QPoint middle = divider->rect().center();

  // 500 points up from the player's height: pinned at 120, not less.
  QTest::mousePress(divider, Qt::LeftButton, {}, middle);
  // The pin follows the move at once, without a pump. The height at the drag's start is held from
  // the press on and is dropped by the release, which the two checks on it frame.
  QTest::mouseMove(divider, middle - QPoint(0, 500));
  EXPECT_EQ(rig.view->surface().pinnedHeight(), 120);
  EXPECT_TRUE(rig.view->surface().dividerDragStartHeight());
  QTest::mouseRelease(divider, Qt::LeftButton, {}, middle - QPoint(0, 500));
  pump(&rig.main);
  // After the pump the layout agrees with the pin, and the divider tells assistive technology the
  // same 120.
  EXPECT_EQ(rig.boxHeight(), 120);
  EXPECT_EQ(rig.view->surface().pinnedHeight(), 120);
  EXPECT_FALSE(rig.view->surface().dividerDragStartHeight());
  EXPECT_EQ(divider->accessibleDescription(), "Video 120 points tall");

  // Far down in this window: the player stops at the free height and the
  // release keeps what it really got.
  const QPoint start = divider->rect().center();
  QTest::mousePress(divider, Qt::LeftButton, {}, start);
  QTest::mouseMove(divider, start + QPoint(0, 2000));
  // The drag starts at 120 and goes down 2000, so the pin is 2120 for now. The upper limit is not
  // applied while the mouse moves, just when it is released.
  EXPECT_EQ(rig.view->surface().pinnedHeight(), 2120);
  // This pump has to come before the release: it lets the layout give the box its real height,
  // which the release then stores in place of 2120.
  pump(&rig.main);
  QTest::mouseRelease(divider, Qt::LeftButton, {}, start + QPoint(0, 2000));
  pump(&rig.main);
  EXPECT_LT(rig.view->surface().pinnedHeight(), 900);
  EXPECT_GT(rig.view->surface().pinnedHeight(), 340);
  EXPECT_EQ(rig.view->surface().pinnedHeight(), rig.boxHeight());
  // The setting is text with a decimal part, so a box 600 high would be stored as 600.0. It holds
  // the real height, not the one dragged to.
  EXPECT_EQ(rig.settings.string(std::string(View::playerHeightKey)), std::to_string(rig.boxHeight()) + ".0");
  // The transcript keeps its minimum below the pinned player.
  EXPECT_GE(rig.screen->transcriptSection()->height(), 140);

  // The double-click sets the pin back to 0, so the layout picks the player's height again.
  QTest::mouseDClick(divider, Qt::LeftButton, {}, divider->rect().center());
  pump(&rig.main);
  EXPECT_EQ(rig.view->surface().pinnedHeight(), 0);
  EXPECT_FALSE(rig.view->surface().heightIsPinned());
  expectShown(rig.screen.get(), "MomentDetailScreen.Column");
}

// A recording without a picture gets a small fixed range of heights. A pin stored for videos must
// neither stretch the card nor be lost because of it.
TEST(MomentDetailScreen, AnAudioOnlyRecordingThatPlaysGetsTheCompactCardAndNoDivider) {
  offscreenApplication();
  ScreenRig rig;
  rig.video.kind = MediaFile::Kind::audio;
  // Removed while the url still names the old video; after the next line the path would be gone.
  // The recording is then pointed at a sound file and handed over before the screen opens.
  fs::remove(rig.video.url);
  rig.video.url = rig.folder.path() / "Talk.wav";
  fs::copy_file(recorderSound(), rig.video.url);
  rig.setRecordings({rig.video});
  // Stored before open(), so the view starts with a pin far above the card's limit of 100.
  rig.settings.setString(std::string(View::playerHeightKey), "500.0");
  rig.open(rig.a, {900, 900});
  // The card belongs to an audio recording that can play, so the checks wait for that and then for
  // the layout.
  rig.settle([&] { return rig.view->canPlay(); }, "the recording plays");
  pump(&rig.main);
  // The first and last numbers are the bounds that the box's real height is held to below: at
  // least 80 and at most 100.
  EXPECT_EQ(rig.view->surface().boxHeights(), (DezuzaPlayerHeight::Range{80, 88, 100}));
  EXPECT_FALSE(rig.view->surface().heightIsPinned()) << "the stored pin does not apply";
  EXPECT_EQ(rig.view->surface().pinnedHeight(), 500) << "but stays stored";
  EXPECT_FALSE(rig.screen->divider()->isVisible());
  EXPECT_GE(rig.boxHeight(), 80);
  EXPECT_LE(rig.boxHeight(), 100);
  auto* card = findByName<QLabel>("dezuza.detail.audioRecording", rig.screen.get());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  EXPECT_FALSE(rig.screen->playerBox()->playGlyph()->isVisible());
  expectShown(rig.screen->playerBox(), "MomentDetailScreen.AudioCard");
}

// Walks one box through its states by setting the store and the player directly. The order
// matters, as the player error at the end is laid over a store that still says failed.
TEST(MomentDetailScreen, ThePlayerBoxPanels) {
  offscreenApplication();
  ScreenRig rig;
  rig.open(rig.a, {900, 900});
  // The address alone is not enough: without a decoded frame the box would still be dark, and the
  // count of lit pixels would fail.
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url && rig.engine->currentFrame(); },
             "the recording was cued");
  pump(&rig.main);
  auto* box = rig.screen->playerBox();
  EXPECT_TRUE(box->playGlyph()->isVisible());
  EXPECT_FALSE(box->statusPanel()->isVisible());
  const QImage paused = expectShown(box, "MomentDetailScreen.Paused");
  int lit = 0;
  // Samples every fourth pixel of one row, a quarter of the way down. At a width of 800 that is
  // 200 samples, and more than 100 must be brighter than 40, which an empty dark box can't reach.
  for (int x = 0; x < paused.width(); x += 4) {
    if (qGray(paused.pixel(x, paused.height() / 4)) > 40) ++lit;
  }
  EXPECT_GT(lit, paused.width() / 4 / 2) << "the picture shows in the box";

  rig.store->setState(rig.video.url, State::checking());
  pump(&rig.main);
  EXPECT_TRUE(box->statusPanel()->isVisible());
  // The panel is one widget whose object name changes with the state, so the name tells which
  // state is shown.
  EXPECT_EQ(box->statusPanel()->objectName(), "dezuza.detail.previewPreparing");
  EXPECT_FALSE(box->playGlyph()->isVisible());
  expectShown(box, "MomentDetailScreen.Checking");

  rig.store->setState(rig.video.url, State::building(0.4, "Making a preview copy"));
  pump(&rig.main);
  EXPECT_TRUE(box->progressBar()->isVisible());
  // The bar counts in thousandths, so a share of 0.4 stands at 400.
  EXPECT_EQ(box->progressBar()->value(), 400);
  EXPECT_LE(box->progressBar()->width(), DezuzaPlayerBox::progressWidth);
  expectShown(box, "MomentDetailScreen.Building");

  // Takes a copy, changes it and sets the whole map again, since a change to the copy alone would
  // reach no observer. It is done before the state fails, so the panel finds the recording's
  // status when it appears.
  auto flowStatuses = rig.flow->recordingStatuses.get();
  flowStatuses[rig.video.id] = DezuzaRecordingStatus{rig.video.displayName, rig.video.url};
  rig.flow->recordingStatuses.set(flowStatuses);
  rig.store->setState(rig.video.url, State::failed("Talk is not where it was saved."));
  pump(&rig.main);
  EXPECT_EQ(box->statusPanel()->objectName(), "dezuza.detail.previewUnavailable");
  auto* tryAgain = findByName<QPushButton>("dezuza.detail.previewTryAgain", box);
  auto* locate = findByName<QPushButton>("dezuza.detail.previewLocate", box);
  ASSERT_TRUE(tryAgain && locate);
  EXPECT_TRUE(tryAgain->isVisible());
  EXPECT_TRUE(locate->isVisible());
  EXPECT_EQ(locate->toolTip(), "Choose where Talk is now: the file, or a folder it was copied into.");
  expectShown(box, "MomentDetailScreen.Failed");

  // A player error wins over the failed store state, which is still set. Both buttons go away,
  // though their widgets stay and can still be asked.
  rig.preview->lastError.set("This file can't be played.");
  pump(&rig.main);
  EXPECT_FALSE(tryAgain->isVisible());
  EXPECT_FALSE(locate->isVisible());
  expectShown(box, "MomentDetailScreen.PlayerError");
}

TEST(MomentDetailScreen, TheTransportRowKeepsItsWidthsAsItPlaysAndPausesAndStacksWhenNarrow) {
  offscreenApplication();
  ScreenRig rig;
  rig.open(rig.a, {900, 900});
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url; }, "the player was cued");
  pump(&rig.main);
  auto* row = rig.screen->findChild<DezuzaTransportRow*>();
  ASSERT_NE(row, nullptr);
  auto* play = findByName<DezuzaButton>("dezuza.detail.playClip", rig.screen.get());
  auto* fromStart = findByName<DezuzaButton>("dezuza.detail.playFromIn", rig.screen.get());
  auto* clock = findByName<QLabel>("dezuza.detail.clock", rig.screen.get());
  ASSERT_TRUE(play && fromStart && clock);
  EXPECT_EQ(play->text(), "Play");
  // The playhead is at the clip's start, so a second button that plays from there would do the
  // same as Play.
  EXPECT_FALSE(fromStart->isEnabled()) << "the main button already plays from the start";
  // The clock counts within the clip, not the recording: the playhead at 1 shows as 0:00, and the
  // range 1 to 4 gives a length of 0:03.
  EXPECT_EQ(clock->text(), "0:00 / 0:03");
  // Measured while paused and compared after playing, so a title or time of another length can't
  // shift the controls beside it.
  const int playWidth = play->width();
  const int clockWidth = clock->width();
  expectShown(row, "TransportRow.Paused");

  QTest::mouseClick(play, Qt::LeftButton);
  rig.settle([&] { return rig.preview->isPlaying.get(); }, "the clip plays");
  pump(&rig.main);
  EXPECT_EQ(play->text(), "Pause");
  EXPECT_EQ(play->width(), playWidth) << "the button keeps the width of its widest title";
  QTest::mouseClick(play, Qt::LeftButton);
  pump(&rig.main);
  // How far the clip got depends on timing, so the expected title comes from the position: past
  // the clip's start at 1 it is Resume, still at 1 it is Play.
  EXPECT_EQ(play->text(), rig.preview->position.get() > 1 ? "Resume" : "Play");
  EXPECT_EQ(play->width(), playWidth);
  EXPECT_EQ(clock->width(), clockWidth) << "the clock keeps the width of its longest text";

  // The speed menu: seven items, the check on the play speed.
  QStringList titles;
  QStringList checked;
  // Collects the titles and the checked ones apart, so one comparison proves the order and the
  // other that exactly one speed is checked.
  for (QAction* item : row->speedMenu()->actions()) {
    titles << item->text();
    if (item->isChecked()) checked << item->text();
  }
  EXPECT_EQ(titles, (QStringList{"0.5×", "1×", "1.25×", "1.5×", "2×", "3×", "4×"}));
  EXPECT_EQ(checked, QStringList{"1×"});
  EXPECT_EQ(row->speedButton()->text(), "1×");

  // "Play All" follows the setting.
  QTest::mouseClick(row->playAllBox(), Qt::LeftButton);
  EXPECT_TRUE(rig.view->transport().playAll());
  // The click must reach both the running transport and the stored setting, or the choice would be
  // lost with the view.
  EXPECT_EQ(rig.settings.boolean(std::string(View::playAllKey)), true);

  EXPECT_FALSE(row->isStacked());

  // Alone and narrow: the clock goes under the buttons, and back beside them when wide.
  QWidget host;
  host.resize(700, 100);
  // The host is declared first, so this row, its child, is destroyed before it. The other way
  // round the host would delete a widget that lives on the stack.
  DezuzaTransportRow narrow(rig.view, &host);
  // At its minimum width the row has to stack, and at its preferred width below it must not, so
  // the switch lies somewhere between the two hints.
  narrow.resize(narrow.minimumSizeHint().width(), 80);
  host.show();
  pump(&rig.main);
  EXPECT_TRUE(narrow.isStacked());
  expectShown(&narrow, "TransportRow.Stacked");
  narrow.resize(narrow.sizeHint().width(), 80);
  pump(&rig.main);
  EXPECT_FALSE(narrow.isStacked());
}

TEST(MomentDetailScreen, TheNotesUnderTheCardShowTheRefusalAndTheTooShortClip) {
  offscreenApplication();
  ScreenRig rig;
  // From 2 to 2.9 is 0.9 seconds, just under the one second that export needs.
  auto shortClip = clip(rig.video, 2, 2.9);
  rig.flow->moments.set({shortClip});
  rig.open(shortClip, {900, 900});
  rig.view->transport().setFeedback("Fast playback is unavailable for this item in the system player.");
  pump(&rig.main);
  auto* feedback = findByName<QLabel>("dezuza.detail.transportFeedback", rig.screen.get());
  auto* blocked = findByName<QLabel>("dezuza.detail.exportBlocked", rig.screen.get());
  ASSERT_TRUE(feedback && blocked);
  EXPECT_TRUE(feedback->isVisible());
  EXPECT_TRUE(blocked->isVisible());
  EXPECT_EQ(blocked->text(), "To export, the clip must be at least 1 second long and inside the recording.");
  expectShown(feedback->parentWidget(), "TransportNotes");
  rig.view->transport().setFeedback(std::nullopt);
  // From 2 to 4 is 2 seconds, so the export note goes as the feedback does. With both gone, the
  // parent they share must hide too and leave no empty strip.
  rig.view->setTrimEnd(4);
  pump(&rig.main);
  EXPECT_FALSE(feedback->parentWidget()->isVisible());
}

// Keys are sent to the window, not to a control, as when no field has the focus. The second half
// then shows the two cases where the same Space must do nothing.
TEST(MomentDetailScreen, KeysOfTheWindowDriveThePlayerExceptWithControlOrInATextField) {
  offscreenApplication();
  ScreenRig rig;
  rig.open(rig.a, {900, 900});
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url; }, "the player was cued");
  // Allows all the rates, backwards included, whatever the test recording supports. Without this J
  // and the faster steps of L could be refused and the test would depend on the file.
  rig.preview->rateCapabilities = [](const preview::PreviewItem&) {
    return preview::RateCapabilities{true, true, true, true, true};
  };
  rig.screen->activateWindow();
  QWidget* window = rig.screen->window();
  QTest::keyClick(window, Qt::Key_Space);
  rig.settle([&] { return rig.preview->isPlaying.get(); }, "Space plays");
  QTest::keyClick(window, Qt::Key_K);
  EXPECT_FALSE(rig.preview->isPlaying.get()) << "K pauses";
  QTest::keyClick(window, Qt::Key_J);
  rig.settle([&] { return rig.preview->isPlaying.get() && rig.preview->playbackDirection.get() == -1; }, "J");
  // From reverse, the first L plays forward at 1, then 2, then 4, and the next one goes round to
  // 1. Each press waits for its speed, because the next speed is counted from the current one.
  for (double rate : {1.0, 2.0, 4.0, 1.0}) {
    QTest::keyClick(window, Qt::Key_L);
    rig.settle([&] { return rig.preview->playbackDirection.get() == 1 && rig.preview->shownRate() == rate; },
               "L at the next speed");
  }
  // Leaves the player paused, so a Space that gets through below would show up as playing.
  QTest::keyClick(window, Qt::Key_K);
  pump(&rig.main);

  // With Control held, or while a text field has the focus: nothing.
  rig.view->transport().setFeedback("kept");
  // Two signs are checked: the player stays paused, and the marker text set just before is neither
  // cleared nor replaced.
  QTest::keyClick(window, Qt::Key_Space, Qt::ControlModifier);
  pump(&rig.main);
  EXPECT_FALSE(rig.preview->isPlaying.get());
  EXPECT_EQ(rig.view->transport().feedback(), "kept");
  auto* field = new QLineEdit(rig.screen.get());
  field->show();
  field->setFocus();
  pump(&rig.main);
  // Sent to the field that has the focus, so the key takes the path of real typing. The screen
  // owns the field and deletes it.
  QTest::keyClick(field, Qt::Key_Space);
  pump(&rig.main);
  EXPECT_FALSE(rig.preview->isPlaying.get());
  EXPECT_EQ(rig.view->transport().feedback(), "kept");
}

TEST(MomentDetailScreen, TheHeaderShowsTheLengthAndOpensTheExportSheetsOnlyWhenExportable) {
  offscreenApplication();
  ScreenRig rig;
  rig.open(rig.a, {900, 900});
  auto* subtitle = findByName<QLabel>("dezuza.detail.subtitle", rig.screen.get());
  auto* previewExport = findByName<DezuzaButton>("dezuza.detail.previewExport", rig.screen.get());
  auto* exportClip = findByName<DezuzaButton>("dezuza.detail.export", rig.screen.get());
  ASSERT_TRUE(subtitle && previewExport && exportClip);
  // The length comes first, 4 minus 1 giving 0:03, and then the range within the recording.
  EXPECT_EQ(subtitle->text(), "0:03 long · 0:01–0:04");
  EXPECT_TRUE(exportClip->isEnabled());
  QTest::mouseClick(previewExport, Qt::LeftButton);
  EXPECT_TRUE(rig.view->exports().preview());
  // Dropped by hand, so the part about the short clip starts with no preview held by the view.
  rig.view->exports().setPreview(std::nullopt);

  // From 1 to 1.5 is half a second, so both buttons are disabled and the tooltip gives the reason.
  rig.view->setTrimEnd(1.5);
  pump(&rig.main);
  EXPECT_FALSE(exportClip->isEnabled());
  EXPECT_FALSE(previewExport->isEnabled());
  EXPECT_EQ(exportClip->toolTip(), "To export, the clip must be at least 1 second long and inside the recording.");
  expectShown(subtitle->parentWidget(), "Header.TooShort");
}

// The popover and the view's flag must agree whichever side closes it: Escape starts in the
// widget, a change of clip starts in the view.
TEST(MomentDetailScreen, PreciseTimingOpensItsPopoverWhenReadyAndClosesOnEscapeOrAnotherClip) {
  offscreenApplication();
  ScreenRig rig;
  // Done step by step because the rig's own open() would go through loaded() as well, and the
  // button could not be seen while it is still disabled.
  rig.view = rig.DetailRig::open(rig.a);
  rig.screen = std::make_unique<DezuzaMomentDetailScreen>(rig.view, rig.settings);
  rig.screen->resize(900, 900);
  rig.screen->show();
  auto* button = findByName<DezuzaButton>("dezuza.detail.adjustClip", rig.screen.get());
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled()) << "disabled until the editor is ready";
  rig.loaded(rig.view);
  pump(&rig.main);
  EXPECT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  pump(&rig.main);
  // Found after the first click and used for the rest of the test: closing hides the popover and
  // does not delete it.
  auto* popover = findByName<QWidget>("dezuza.detail.preciseTiming", rig.screen.get());
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(rig.view->trim().preciseShown());
  EXPECT_TRUE(popover->isVisible());
  QTest::keyClick(popover, Qt::Key_Escape);
  pump(&rig.main);
  EXPECT_FALSE(popover->isVisible());
  EXPECT_FALSE(rig.view->trim().preciseShown());

  QTest::mouseClick(button, Qt::LeftButton);
  pump(&rig.main);
  EXPECT_TRUE(popover->isVisible());
  // Changes the clip through the view while the popover is open. If it stayed, its fields would
  // stand over a clip they were not opened for.
  rig.view->show(rig.b);
  pump(&rig.main);
  EXPECT_FALSE(rig.view->trim().preciseShown());
  EXPECT_FALSE(popover->isVisible());
}

}  // namespace
}  // namespace dedava::dezuza
