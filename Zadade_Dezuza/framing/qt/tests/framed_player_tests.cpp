// The framed player grabbed offscreen over a plan with fill, fit, split and
// stack shots in both modes, its box drags driven with mouse events, and
// once over real frames of a generated clip.
#include "framing/qt/dezuza_framed_player.h"
#include "framing/qt/dezuza_crop_guide.h"
#include "framing/tests/framing_preview_fixtures.h"
#include "framing/qt/tests/picture_engine.h"
#include "preview/qt/dezuza_video_surface.h"
#include "preview/tests/preview_test_media.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace framing_testing;

// Members are built in the order they are declared: the application before the widget, and the
// engine before the player, which keeps a reference to it. They are destroyed in reverse, so the
// engine outlives the player.
struct PlayerRig {
  QApplication& application = offscreenApplication();  // before any widget
  PictureEngine engine;
  DezuzaFramedPlayer player{engine};
  PlayerRig() {
    engine.showFrame(stripedFrame());
    player.resize(320, 180);
    player.show();
    pump();
  }
  // Positions are seconds of the recording, and the fixture's clip starts at 10. The tests use
  // 11.5 for the fill shot, 12.5 for the fit, 14.5 for the split and 16.5 for the stack.
  void show(DezuzaFramingView view, double position) { player.setInputs(framedInputs(view, position)); }
  QImage grab() { return player.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Asks about visibility relative to the player, so the state of the window itself does not
  // matter. A widget that does not exist counts as not shown.
  bool shown(const char* name) {
    QWidget* widget = findByName(name, &player);
    return widget && widget->isVisibleTo(&player);
  }
  QColor at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }
};

TEST(FramedPlayer, ExportedOnlyShowsTheFillThenTheVeiledBlurAndPanelsOfAFit) {
  PlayerRig rig;
  rig.show(DezuzaFramingView::exportedOnly, 11.5);
  QImage fill = rig.grab();
  keepScreenshot(fill, "FramedPlayer.ExportedFill");
  // The exported 9:16 frame lies at x 109 … 211; the fill crop shows the
  // second stripe and the start of the third.
  EXPECT_EQ(rig.at(fill, 50, 20), QColor(Qt::black)) << "nothing outside the exported frame";
  EXPECT_TRUE(colorsClose(rig.at(fill, 115, 20), stripeColors[1], 10));
  // The crop spans 0.25 … 0.57 of the picture and the third stripe starts at 0.5. That is nearly
  // four fifths across the exported frame, about x 189, so 205 is past the border.
  EXPECT_TRUE(colorsClose(rig.at(fill, 205, 20), stripeColors[2], 10));
  EXPECT_FALSE(rig.shown("dezuza.detail.framingOverlay"));
  EXPECT_FALSE(rig.shown("dezuza.detail.framingFill"));
  EXPECT_TRUE(rig.shown("dezuza.detail.captionOverlay"));

  rig.show(DezuzaFramingView::exportedOnly, 12.5);
  QImage fit = rig.grab();
  keepScreenshot(fit, "FramedPlayer.ExportedFit");
  EXPECT_TRUE(rig.shown("dezuza.detail.framingFill"));
  // The whole picture fits the middle band; above it the veiled blur.
  const QColor veiled = rig.at(fit, 160, 10);
  EXPECT_NE(veiled, QColor(Qt::black));
  // Unveiled, a fully bright stripe would reach 255 in one channel, so the limit looks at the
  // brightest of the three.
  EXPECT_LT(std::max({veiled.red(), veiled.green(), veiled.blue()}), 230) << "the veil darkens the fill";
  // Only 3 points inside the exported frame's left edge the first stripe shows, which the fill
  // crop had cut off.
  EXPECT_TRUE(colorsClose(rig.at(fit, 112, 90), stripeColors[0], 12)) << "the fit panel shows the whole width";
  EXPECT_TRUE(rig.shown("dezuza.detail.captionOverlay")) << "exported-only captions every shot";
}

TEST(FramedPlayer, FullFrameDimsOutlinesAndLabelsEachShot) {
  PlayerRig rig;
  struct Case {
    double position;
    const char* label;
    bool caption;
  };
  const Case cases[] = {
      {11.5, "Exported crop", true},
      {12.5, "Exported region, shown whole over a blurred fill", false},
      {14.5, "Exported regions for the top and bottom of a split", false},
      {16.5, "Exported regions for the top and bottom bands", false},
  };
  // The same player goes through all the shots, so the guide has to change its label and the
  // caption has to come and go with each new position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rig.show(DezuzaFramingView::fullFrame, c.position);
    auto* guide = findByName<DezuzaCropGuide>("dezuza.detail.framingOverlay", &rig.player);
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisibleTo(&rig.player));
    EXPECT_EQ(guide->accessibleName().toStdString(), c.label);
    // Presses have to pass through the guide to reach the boxes that are dragged.
    EXPECT_TRUE(guide->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(rig.shown("dezuza.detail.captionOverlay"), c.caption) << "a caption only inside a fill crop";
  }
  rig.show(DezuzaFramingView::fullFrame, 11.5);
  QImage fill = rig.grab();
  keepScreenshot(fill, "FramedPlayer.FullFrameFill");
  // The crop spans x 80 … 181: outside it the first stripe is dimmed to 40 %.
  const QColor dimmed = rig.at(fill, 20, 20);
  // 40 % of a full red of 255 is 102.
  EXPECT_NEAR(dimmed.red(), 102, 6);
  EXPECT_TRUE(colorsClose(rig.at(fill, 100, 20), stripeColors[1], 6)) << "full brightness inside the crop";
  EXPECT_GT(qGray(rig.at(fill, 80, 100).rgb()), 200) << "the white outline along the crop's edge";

  rig.show(DezuzaFramingView::fullFrame, 14.5);
  QImage split = rig.grab();
  keepScreenshot(split, "FramedPlayer.FullFrameSplit");
  // "Top" on a dark capsule centred 34 points right of and 12 below the first region's corner.
  int light = 0;
  for (int x = 24; x <= 44; ++x) light += qGray(split.pixel(x, 12)) > 180 ? 1 : 0;
  // Which pixels a letter covers depends on the font, so a single light one on the dark capsule is
  // enough.
  EXPECT_GT(light, 0) << "the label's white text";
}

TEST(FramedPlayer, WithoutAPlanOrAFramingOnlyThePlainSurfaceShows) {
  PlayerRig rig;
  auto inputs = framedInputs(DezuzaFramingView::fullFrame, 11.5);
  // The plan is there but its shots are still being found, so there is no crop to draw yet.
  inputs.plan->framing = DezuzaLiveFraming::Framing::findingShots();
  rig.player.setInputs(inputs);
  EXPECT_TRUE(rig.shown("dezuza.detail.player"));
  EXPECT_FALSE(rig.shown("dezuza.detail.framingOverlay"));
  EXPECT_FALSE(rig.shown("dezuza.detail.captionOverlay"));
  inputs = framedInputs(DezuzaFramingView::exportedOnly, 11.5);
  // Without the video's size the exported frame cannot be laid over the picture, so even the
  // exported-only view falls back to the plain surface.
  inputs.videoSize.reset();
  rig.player.setInputs(inputs);
  QImage image = rig.grab();
  // x 10 lies far left of the exported frame at 109 … 211 and would be black if that view were
  // still drawn.
  EXPECT_TRUE(colorsClose(rig.at(image, 10, 90), stripeColors[0], 8)) << "the whole picture";
  EXPECT_FALSE(rig.shown("dezuza.detail.captionOverlay"));
}

TEST(FramedPlayer, TicksOnlyWhilePlaying) {
  PlayerRig rig;
  auto inputs = framedInputs(DezuzaFramingView::exportedOnly, 11.5);
  rig.player.setInputs(inputs);
  EXPECT_FALSE(rig.player.isTicking());
  inputs.isPlaying = true;
  // The engine's clock is set apart from the position in the inputs to tell the two sources: 13.25
  // − 10 gives 3.25, while the position of 11.5 would give 1.5.
  rig.engine.script.time = *preview::MediaTime::fromSeconds(13.25);
  rig.player.setInputs(inputs);
  EXPECT_TRUE(rig.player.isTicking());
  EXPECT_DOUBLE_EQ(rig.player.scene().clipTime, 3.25) << "the engine's clock while playing";
  inputs.isPlaying = false;
  rig.player.setInputs(inputs);
  EXPECT_FALSE(rig.player.isTicking());
}

// Mouse events in the player's coordinates (a top-level widget: also the window's).
void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  // childAt passes over widgets that are transparent for the mouse, as Qt's own delivery does.
  // There is no mouse grab here: the receiver is looked up anew for each event, from that event's
  // position.
  QWidget* receiver = target->childAt(at.toPoint());
  if (!receiver) receiver = target;
  const QPointF local = receiver->mapFrom(target, at);
  QMouseEvent event(type, local, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(receiver, &event);
}

// A full-frame player with a drag handler that counts the begins and ends and keeps each reported
// change. The handler's functions hold the rig's address, so the rig must not be moved.
struct DragRig : PlayerRig {
  int began = 0;
  int ended = 0;
  std::vector<std::tuple<std::vector<FrameRect>, ReframePlan::Kind, double>> changes;
  DragRig(double position) {
    show(DezuzaFramingView::fullFrame, position);
    player.setFramingDrag(DezuzaFramingDrag{[this] { ++began; },
                                            [this](const std::vector<FrameRect>& regions, ReframePlan::Kind kind,
                                                   double clipTime) { changes.emplace_back(regions, kind, clipTime); },
                                            [this] { ++ended; }});
  }
  // One press, one move and one release, so a drag that takes effect reports exactly one change.
  // As Qt does for a move, the held button appears only among the buttons, not as the event's own
  // button.
  void drag(QPointF from, QPointF to) {
    send(&player, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(&player, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(&player, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
};

TEST(FramedPlayerBoxes, APressMovingUnderThreePointsCallsNothing) {
  DragRig rig(11.5);
  // The move of 2 and 1 points is about 2.2 long, below the 3 points that start a drag.
  rig.drag({130, 90}, {132, 91});
  EXPECT_EQ(rig.began, 0);
  EXPECT_TRUE(rig.changes.empty());
  EXPECT_EQ(rig.ended, 0);
}

TEST(FramedPlayerBoxes, AMoveKeepsTheSizeAndReportsTheShotOfItsStart) {
  DragRig rig(14.5);  // the split: two regions
  const std::vector<FrameRect> before = rig.player.scene().regions;
  ASSERT_EQ(before.size(), 2u);
  rig.drag({240, 90}, {200, 90});  // the second region, 40 points left = an eighth of the picture
  EXPECT_EQ(rig.began, 1);
  EXPECT_EQ(rig.ended, 1);
  ASSERT_EQ(rig.changes.size(), 1u);
  const auto& [regions, kind, clipTime] = rig.changes[0];
  EXPECT_EQ(kind, ReframePlan::Kind::split);
  // The time is given from the clip's start: 14.5 − 10.
  EXPECT_DOUBLE_EQ(clipTime, 4.5);
  ASSERT_EQ(regions.size(), 2u);
  // The change lists all the regions of the shot, including the one that was not touched.
  EXPECT_EQ(regions[0], before[0]);
  // 40 of the player's 320 points are 0.125 of the picture's width, the unit in which regions are
  // given.
  EXPECT_NEAR(regions[1].minX(), before[1].minX() - 0.125, 1e-9);
  EXPECT_NEAR(regions[1].width(), before[1].width(), 1e-12);
}

TEST(FramedPlayerBoxes, AFitCornerChangesTheAspectAFillCornerKeepsIt) {
  struct Case {
    double position;
    bool keepsAspect;
  };
  for (const Case& c : {Case{12.5, false}, Case{11.5, true}}) {
    DragRig rig(c.position);
    // Crops are in the player's points and serve to aim the mouse; regions are fractions of the
    // picture and are what a drag reports.
    const FrameRect box = rig.player.scene().crops.at(0);
    const FrameRect before = rig.player.scene().regions.at(0);
    // The top-left handle, dragged right and down.
    rig.drag({box.minX() + 1, box.minY() + 1}, {box.minX() + 31, box.minY() + 11});
    ASSERT_EQ(rig.changes.size(), 1u) << c.position;
    const FrameRect after = std::get<0>(rig.changes[0])[0];
    const double aspectBefore = before.width() / before.height();
    const double aspectAfter = after.width() / after.height();
    if (c.keepsAspect) {
      EXPECT_NEAR(aspectAfter, aspectBefore, 1e-9);
    } else {
      EXPECT_GT(std::abs(aspectAfter - aspectBefore), 0.01);
    }
  }
}

TEST(FramedPlayerBoxes, AZeroWidthPictureBeginsAndEndsOnly) {
  DragRig rig(11.5);
  auto inputs = framedInputs(DezuzaFramingView::fullFrame, 11.5);
  inputs.videoSize = FrameSize{0, 1080};
  rig.player.setInputs(inputs);
  // Every box collapses to the origin; its handles are still there to grab.
  rig.drag({2, 2}, {40, 40});
  // Begin and end stay paired although no change can be worked out from a picture without width.
  EXPECT_EQ(rig.began, 1);
  EXPECT_TRUE(rig.changes.empty());
  EXPECT_EQ(rig.ended, 1);
}

TEST(FramedPlayerBoxes, HoveringABoxShowsTheOpenHandAndLeavingRestoresTheCursor) {
  DragRig rig(11.5);
  QWidget* boxes = findByName("dezuza.detail.framingBoxes", &rig.player);
  ASSERT_NE(boxes, nullptr);
  EXPECT_EQ(boxes->toolTip(), "Drag a box to move what the export shows; drag a corner to resize it.");
  QImage handles = rig.grab();
  keepScreenshot(handles, "FramedPlayerBoxes.Handles");
  // Both sampled points lie 3 points inside the crop's corners, so they fall on the handles and
  // not on the thin outline.
  EXPECT_EQ(rig.at(handles, 83, 3), QColor(Qt::white)) << "the top-left handle of the fill crop (x 80 … 181)";
  EXPECT_EQ(rig.at(handles, 178, 177), QColor(Qt::white)) << "its bottom-right handle";
  // Qt drops moves without a pressed button for a widget that has no mouse tracking, so this also
  // needs tracking on the boxes.
  send(&rig.player, QEvent::MouseMove, {130, 90}, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(boxes->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(boxes->cursor().shape(), Qt::OpenHandCursor);
  send(&rig.player, QEvent::MouseMove, {20, 90}, Qt::NoButton, Qt::NoButton);
  // Qt clears this attribute when a widget's own cursor is unset. Setting an arrow instead would
  // leave it on and hide the parent's cursor.
  EXPECT_FALSE(boxes->testAttribute(Qt::WA_SetCursor)) << "the cursor from before";

  rig.player.setFramingDrag(std::nullopt);
  EXPECT_FALSE(boxes->isVisibleTo(&rig.player)) << "no drag handler: no boxes";
}

TEST(FramedPlayerRealFrames, AGeneratedWideClipShowsItsVerticalCrop) {
  offscreenApplication();
  // 16:9, dark but for a bright band over x 0.26 … 0.5, inside the fill shot's crop (0.25 … 0.57).
  auto clip = dedava::testing::testMedia(
      "framing-band.mp4",
      {"-f", "lavfi", "-i", "color=black:s=384x216:r=30:d=2", "-vf",
       "format=yuv420p,geq=lum='if(between(X,W*0.26,W*0.5),220,30)':cb=128:cr=128", "-c:v", "libx264"});
  preview::testing::EngineRig engineRig;
  ASSERT_TRUE(engineRig.open({clip, std::nullopt}));
  // The picture comes from the engine, at 0.5 s of the generated file, while the position of 10.5
  // in the inputs only chooses the fill shot. The two need not agree as long as playback is
  // paused.
  ASSERT_TRUE(engineRig.seek(*preview::MediaTime::fromSeconds(0.5)));
  DezuzaFramedPlayer player(*engineRig.engine);
  player.resize(320, 180);
  auto inputs = framedInputs(DezuzaFramingView::exportedOnly, 10.5);
  player.setInputs(inputs);
  QImage image = player.grab().toImage();
  keepScreenshot(image, "FramedPlayer.RealFrames");
  const QRect exported(110, 0, 101, 180);
  EXPECT_GT(qGray(image.pixel(exported.left() + 15, 90)), 170);
  EXPECT_GT(qGray(image.pixel(exported.center().x(), 20)), 170);
  // The crop shows 0.25 … 0.57 and the band ends at 0.5, so the band stops near x 190 of the
  // exported frame's 110 … 210. The sample at 208 is well past it.
  EXPECT_LT(qGray(image.pixel(exported.right() - 2, 160)), 90) << "the dark beyond the band, at the crop's right";
  EXPECT_EQ(QColor(image.pixel(40, 90)), QColor(Qt::black));
}

}  // namespace
}  // namespace dedava::dezuza
