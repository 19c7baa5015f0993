// The video surface grabbed offscreen after a cue (the cued frame letter-boxed
// on black, a rotated file upright) and the sound card's output without a
// sound server (an item still ends on the clock, silently).
#include "preview/qt/dezuza_video_surface.h"
#include "preview/qt/qt_audio_output.h"
#include "preview/tests/preview_test_media.h"
#include "testsupport/ui_application.h"

#include <QImage>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace preview::testing;

// The grabbed picture inside the surface, as a frame the helpers can read.
VideoFrame grabbedPicture(DezuzaVideoSurface& surface) {
  // Format_RGB32 lays its bytes out as blue, green, red and filler on a little-endian machine,
  // which is the order the frame's bgra buffer holds.
  QImage image = surface.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QRect inside = surface.pictureRect();
  QImage picture = image.copy(inside);
  VideoFrame frame;
  frame.width = picture.width();
  frame.height = picture.height();
  for (int y = 0; y < picture.height(); ++y) {
    const auto* row = picture.constScanLine(y);
    // Copying width * 4 bytes of each row, not bytesPerLine(), keeps the buffer tightly packed, so
    // its stride follows from the width.
    frame.bgra.insert(frame.bgra.end(), row, row + picture.width() * 4);
  }
  return frame;
}

TEST(PreviewSurface, ShowsTheCuedFrameLetterBoxedOnBlack) {
  testing::offscreenApplication();
  EngineRig rig;
  ASSERT_TRUE(rig.open({numberedH264()}));
  // The expected numbers count 30 frames a second: 3.0 s is frame 90, and the later seek to 4.0 s
  // is frame 120.
  ASSERT_TRUE(rig.seek(*preview::MediaTime::fromSeconds(3.0)));
  DezuzaVideoSurface surface(*rig.engine);
  surface.resize(200, 100);
  EXPECT_EQ(surface.objectName(), "dezuza.detail.player");
  QRect inside = surface.pictureRect();
  EXPECT_EQ(inside.height(), 100);
  // A 4:3 picture fitted to the height of 100 is about 133 wide. That leaves bars of some 33
  // pixels on either side, so columns 3 and 196 read below lie well inside them.
  EXPECT_NEAR(inside.width(), 133, 1);
  QImage image = surface.grab().toImage();
  EXPECT_EQ(QColor(image.pixel(3, 50)), QColor(Qt::black)) << "bars beside a wide-enough picture";
  EXPECT_EQ(QColor(image.pixel(196, 50)), QColor(Qt::black));
  EXPECT_EQ(frameNumberOf(grabbedPicture(surface)), 90);

  ASSERT_TRUE(rig.seek(*preview::MediaTime::fromSeconds(4.0)));
  testing::pump(&rig.main);
  EXPECT_EQ(frameNumberOf(grabbedPicture(surface)), 120) << "a new picture repaints the surface";
}

TEST(PreviewSurface, ShowsARotatedRecordingUpright) {
  testing::offscreenApplication();
  // Stored 64 × 48, dark on the left and bright on the right, to be shown
  // turned a quarter clockwise: 48 × 64, dark at the top.
  auto stored = dedava::testing::testMedia(
      "halves.mp4", {"-f", "lavfi", "-i", "color=black:s=64x48:r=30:d=1", "-vf",
                     "format=yuv420p,geq=lum='if(lt(X,W/2),40,220)':cb=128:cr=128", "-c:v", "libx264"});
  // The stream copy leaves the pixels stored as 64 × 48 and changes the rotation entry alone, so
  // an upright picture has to come from the engine's turning.
  auto file = dedava::testing::testMedia("halves-turned.mp4",
                                         {"-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=270"});
  EngineRig rig;
  ASSERT_TRUE(rig.open({file}));
  ASSERT_TRUE(rig.seek(preview::MediaTime::zero()));
  auto frame = rig.engine->currentFrame();
  ASSERT_TRUE(frame);
  // The engine's frame already has its sides swapped, before a surface is involved.
  EXPECT_EQ(frame->width, 48);
  EXPECT_EQ(frame->height, 64);
  DezuzaVideoSurface surface(*rig.engine);
  surface.resize(300, 200);
  EXPECT_LT(surface.pictureRect().width(), surface.pictureRect().height());
  QImage image = surface.grab().toImage();
  QRect inside = surface.pictureRect();
  // The samples sit a fifth of the height from either end, far from the blurred edge in the
  // middle. In limited-range video, luma 40 becomes a grey of about 28 and luma 220 about 238, so
  // the bounds 80 and 180 leave room for coding loss.
  int top = qGray(image.pixel(inside.center().x(), inside.top() + inside.height() / 5));
  int bottom = qGray(image.pixel(inside.center().x(), inside.bottom() - inside.height() / 5));
  EXPECT_LT(top, 80);
  EXPECT_GT(bottom, 180);
}

TEST(PreviewSoundCard, WithoutASoundServerAnItemEndsOnTheClockSilently) {
  testing::offscreenApplication();
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "the test program points PULSE_SERVER nowhere";
  ManualMainExecutor main;
  auto output = std::make_shared<preview::QtAudioOutput>(main);
  EXPECT_FALSE(output->isAvailable());
  preview::LibavPreviewEngineOptions options;
  options.waitsForDecoding = true;
  preview::LibavPreviewEngine engine(main, output, options);
  auto load = engine.loadAsset({flashClick(3)});
  ASSERT_TRUE(main.pumpUntil([&] { return load.isComplete(); }, 30s));
  auto item = engine.makeItem(*load.peek());
  engine.replaceCurrentItem(item);
  int ends = 0;
  auto token = item->observeDidPlayToEnd([&] { ++ends; });
  engine.setRate(1);
  // The two advances stop at 2.9 s and 3.1 s, on either side of the item's end at 3 s. The time
  // checked last is the end itself, not the 3.1 s the clock has reached.
  main.advance(2900ms);
  EXPECT_EQ(ends, 0);
  main.advance(200ms);
  main.runUntilIdle();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(engine.rate(), 0);
  EXPECT_NEAR(engine.currentTime().seconds(), 3.0, 0.001);
}

}  // namespace
}  // namespace dedava::dezuza
