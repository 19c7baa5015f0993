// The clip view's widgets offscreen over the real model rig: the divider's
// drag, release and double-click through the column layout, the compact
// audio card, and the player box's panels (kept as screenshots).
#include "clipdetail/tests/detail_rig.h"

#include "clipdetail/qt/dezuza_editor_column_layout.h"
#include "clipdetail/qt/dezuza_moment_detail_screen.h"
#include "clipdetail/qt/dezuza_player_box.h"
#include "clipdetail/qt/dezuza_player_transcript_divider.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace dedava {
namespace {

using namespace testing;
using namespace dezuza::testing;
using State = DezuzaPreviewMediaState;

struct ScreenRig : DetailRig {
  std::unique_ptr<DezuzaMomentDetailScreen> screen;

  void open(const DezuzaMoment& moment, QSize size) {
    view = DetailRig::open(moment);
    screen = std::make_unique<DezuzaMomentDetailScreen>(view, settings);
    screen->resize(size);
    screen->show();
    loaded(view);
    pump(&main);
  }
  ~ScreenRig() {
    screen.reset();
    pump(&main);
  }
  int boxHeight() const { return screen->playerBox()->height(); }
};

TEST(MomentDetailScreen, TheDividerPinsThePlayerKeepsTheMeasuredHeightAndResetsOnDoubleClick) {
  offscreenApplication();
  ScreenRig rig;
  rig.open(rig.a, {900, 900});
  auto* divider = rig.screen->divider();
  ASSERT_TRUE(divider->isVisible());
  EXPECT_EQ(rig.view->pinnedPlayerHeight(), 0);
  EXPECT_EQ(rig.view->playerBoxHeight(), rig.boxHeight());
  const QPoint middle = divider->rect().center();

  // 500 points up from the player's height: pinned at 120, not less.
  QTest::mousePress(divider, Qt::LeftButton, {}, middle);
  QTest::mouseMove(divider, middle - QPoint(0, 500));
  EXPECT_EQ(rig.view->pinnedPlayerHeight(), 120);
  EXPECT_TRUE(rig.view->dividerDragStartHeight());
  QTest::mouseRelease(divider, Qt::LeftButton, {}, middle - QPoint(0, 500));
  pump(&rig.main);
  EXPECT_EQ(rig.boxHeight(), 120);
  EXPECT_EQ(rig.view->pinnedPlayerHeight(), 120);
  EXPECT_FALSE(rig.view->dividerDragStartHeight());
  EXPECT_EQ(divider->accessibleDescription(), "Video 120 points tall");

  // Far down in this window: the player stops at the free height and the
  // release keeps what it really got.
  const QPoint start = divider->rect().center();
  QTest::mousePress(divider, Qt::LeftButton, {}, start);
  QTest::mouseMove(divider, start + QPoint(0, 2000));
  EXPECT_EQ(rig.view->pinnedPlayerHeight(), 2120);
  pump(&rig.main);
  QTest::mouseRelease(divider, Qt::LeftButton, {}, start + QPoint(0, 2000));
  pump(&rig.main);
  EXPECT_LT(rig.view->pinnedPlayerHeight(), 900);
  EXPECT_GT(rig.view->pinnedPlayerHeight(), 340);
  EXPECT_EQ(rig.view->pinnedPlayerHeight(), rig.boxHeight());
  EXPECT_EQ(rig.settings.string(std::string(View::playerHeightKey)),
            std::to_string(rig.boxHeight()) + ".0");
  // The transcript keeps its minimum below the pinned player.
  EXPECT_GE(rig.screen->transcriptSection()->height(), 140);

  QTest::mouseDClick(divider, Qt::LeftButton, {}, divider->rect().center());
  pump(&rig.main);
  EXPECT_EQ(rig.view->pinnedPlayerHeight(), 0);
  EXPECT_FALSE(rig.view->playerHeightIsPinned());
  expectShown(rig.screen.get(), "MomentDetailScreen.Column");
}

TEST(MomentDetailScreen, AnAudioOnlyRecordingThatPlaysGetsTheCompactCardAndNoDivider) {
  offscreenApplication();
  ScreenRig rig;
  rig.video.kind = MediaFile::Kind::audio;
  fs::remove(rig.video.url);
  rig.video.url = rig.folder.path() / "Talk.wav";
  fs::copy_file(recorderSound(), rig.video.url);
  rig.setRecordings({rig.video});
  rig.settings.setString(std::string(View::playerHeightKey), "500.0");
  rig.open(rig.a, {900, 900});
  rig.settle([&] { return rig.view->canPlay(); }, "the recording plays");
  pump(&rig.main);
  EXPECT_EQ(rig.view->playerBoxHeights(), (DezuzaPlayerHeight::Range{80, 88, 100}));
  EXPECT_FALSE(rig.view->playerHeightIsPinned()) << "the stored pin does not apply";
  EXPECT_EQ(rig.view->pinnedPlayerHeight(), 500) << "but stays stored";
  EXPECT_FALSE(rig.screen->divider()->isVisible());
  EXPECT_GE(rig.boxHeight(), 80);
  EXPECT_LE(rig.boxHeight(), 100);
  auto* card = findByName<QLabel>("dezuza.detail.audioRecording", rig.screen.get());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  EXPECT_FALSE(rig.screen->playerBox()->playGlyph()->isVisible());
  expectShown(rig.screen->playerBox(), "MomentDetailScreen.AudioCard");
}

TEST(MomentDetailScreen, ThePlayerBoxPanels) {
  offscreenApplication();
  ScreenRig rig;
  rig.open(rig.a, {900, 900});
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url && rig.engine->currentFrame(); },
             "the recording was cued");
  pump(&rig.main);
  auto* box = rig.screen->playerBox();
  EXPECT_TRUE(box->playGlyph()->isVisible());
  EXPECT_FALSE(box->statusPanel()->isVisible());
  const QImage paused = expectShown(box, "MomentDetailScreen.Paused");
  int lit = 0;
  for (int x = 0; x < paused.width(); x += 4) {
    if (qGray(paused.pixel(x, paused.height() / 4)) > 40) ++lit;
  }
  EXPECT_GT(lit, paused.width() / 4 / 2) << "the picture shows in the box";

  rig.store->setState(rig.video.url, State::checking());
  pump(&rig.main);
  EXPECT_TRUE(box->statusPanel()->isVisible());
  EXPECT_EQ(box->statusPanel()->objectName(), "dezuza.detail.previewPreparing");
  EXPECT_FALSE(box->playGlyph()->isVisible());
  expectShown(box, "MomentDetailScreen.Checking");

  rig.store->setState(rig.video.url, State::building(0.4, "Making a preview copy"));
  pump(&rig.main);
  EXPECT_TRUE(box->progressBar()->isVisible());
  EXPECT_EQ(box->progressBar()->value(), 400);
  EXPECT_LE(box->progressBar()->width(), DezuzaPlayerBox::progressWidth);
  expectShown(box, "MomentDetailScreen.Building");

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

  rig.preview->lastError.set("This file can't be played.");
  pump(&rig.main);
  EXPECT_FALSE(tryAgain->isVisible());
  EXPECT_FALSE(locate->isVisible());
  expectShown(box, "MomentDetailScreen.PlayerError");
}

}  // namespace
}  // namespace dedava
