// The caption cue's sizes on screen and the cropped surface's geometry.
#include "framing/dezuza_caption_cue_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava::dezuza {

namespace {

using Layout = DezuzaCaptionCueLayout;

// Checks how a caption cue in output pixels becomes sizes in a view, how a line splits into
// coloured pieces, and where a cropped picture lies on its surface. The layout tests start from
// this one cue of two lines, with word 1 spoken, and vary the style, output size and frame to
// reach each floor. The geometry test needs no cue and works on plain rectangles.
CaptionPreviewCue twoLineCue() {
  CaptionPreviewCue cue;
  cue.lines = {{{0, "one", ""}, {1, "two", " "}}, {{2, "three", " "}}};
  cue.activeWordIndex = 1;
  cue.fontSize = 100;
  cue.verticalAnchor = 0.8;
  return cue;
}

TEST(CaptionCueLayout, ScalesAFullHeightOutputIntoItsFrame) {
  CaptionStyle style = CaptionStyle::tiktokPop();
  style.strokeWidth = 6;
  style.tracking = 2;
  style.horizontalMargin = 96;
  style.shadowRadius = -3;
  style.shadowOffsetY = 4;
  style.backgroundColor = CaptionStyle::RGBA{0, 0, 0, 0.5};
  const FrameRect frame(10, 20, 270, 480);
  Layout layout = Layout::of(twoLineCue(), style, {1080, 1920}, frame);
  // The frame's height over the output's, 480 / 1920. The output pixel sizes below shrink by it:
  // font 100 to 25, stroke 6 to 1.5, tracking 2 to 0.5.
  EXPECT_DOUBLE_EQ(layout.viewScale, 0.25);
  EXPECT_DOUBLE_EQ(layout.styleScale, 1);
  EXPECT_DOUBLE_EQ(layout.lineHeight, 25);
  EXPECT_DOUBLE_EQ(layout.outlineRadius, 1.5);
  EXPECT_DOUBLE_EQ(layout.tracking, 0.5);
  EXPECT_EQ(layout.platePadding, 3.0) << "the plate pads at least 12 output pixels";
  EXPECT_DOUBLE_EQ(layout.blockWidth, 270 - 2 * 0.25 * 96);
  // The middle of the frame, not of the view: 10 + 270 / 2.
  EXPECT_DOUBLE_EQ(layout.blockMidX, 145);
  EXPECT_DOUBLE_EQ(layout.blockHeight, 50);
  // The frame ends at 20 + 480 = 500. An anchor of 0.8 leaves 0.2 × 1920 = 384 output pixels below
  // the block, 96 on screen, so the bottom lies at 404.
  EXPECT_DOUBLE_EQ(layout.blockBottom, 500 - 0.25 * 384);
  EXPECT_DOUBLE_EQ(layout.shadowRadius, 0) << "a negative radius draws no blur";
  EXPECT_DOUBLE_EQ(layout.shadowOffsetY, 1);
}

TEST(CaptionCueLayout, FloorsAndSmallOutputs) {
  CaptionStyle style = CaptionStyle::tiktokPop();
  style.strokeWidth = 0;
  style.backgroundColor = CaptionStyle::RGBA{0, 0, 0, 1};
  style.horizontalMargin = 1;
  CaptionPreviewCue cue = twoLineCue();
  // An anchor past 1 would put the block's bottom at 480, below the 400 high picture, so the
  // bottom limit has to act.
  cue.verticalAnchor = 1.2;
  // Frame and output are the same size, so the view scale is 1 and the floors show unscaled. 300 /
  // 1080 is about 0.28, which the style scale raises to 0.4.
  Layout small = Layout::of(cue, style, {300, 400}, FrameRect(0, 0, 300, 400));
  EXPECT_DOUBLE_EQ(small.styleScale, 0.4) << "a short side under 432 pixels";
  EXPECT_DOUBLE_EQ(*small.platePadding, 0.4 * 12) << "stroke 0 still pads k·A·12";
  EXPECT_DOUBLE_EQ(small.outlineRadius, 0);
  EXPECT_DOUBLE_EQ(small.blockWidth, 300 - 24) << "side margins of at least 12 pixels";
  EXPECT_DOUBLE_EQ(small.blockBottom, 400 - 12) << "the bottom stays 12 pixels above the picture's edge";

  Layout unknown = Layout::of(twoLineCue(), style, {0, 0.5}, FrameRect(0, 0, 200, 50));
  // The output height counts as at least 1; dividing by the 0.5 given would make this 100.
  EXPECT_DOUBLE_EQ(unknown.viewScale, 50) << "no render size: the frame height itself";

  style.backgroundColor.reset();
  // Without a background colour there is no plate, and the padding is empty rather than 0.
  EXPECT_FALSE(Layout::of(twoLineCue(), style, {1080, 1920}, FrameRect(0, 0, 270, 480)).platePadding);
}

TEST(CaptionCueLayout, TheSpokenWordTakesTheHighlightAndSeparatorsNever) {
  const CaptionStyle style = CaptionStyle::tiktokPop();
  const auto line = twoLineCue().lines[0];
  auto pieces = Layout::attributed(line, 1, style);
  // Two words make three pieces, as the separator before "two" is a piece of its own and the empty
  // one before "one" gives none.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], (Layout::Piece{"one", style.baseColor}));
  EXPECT_EQ(pieces[1], (Layout::Piece{" ", style.baseColor}));
  EXPECT_EQ(pieces[2], (Layout::Piece{"two", style.highlightColor}));
  // 7 is the number of no word in this line, so nothing is highlighted, just as with no spoken
  // word at all.
  for (const auto& piece : Layout::attributed(line, 7, style)) EXPECT_EQ(piece.color, style.baseColor);
  for (const auto& piece : Layout::attributed(line, std::nullopt, style)) EXPECT_EQ(piece.color, style.baseColor);
  // A colour given as the last argument overrides the highlight too, so the spoken word's outline
  // matches the rest.
  for (const auto& piece : Layout::attributed(line, 1, style, style.strokeColor)) {
    EXPECT_EQ(piece.color, style.strokeColor);
  }
  auto offsets = Layout::outlineOffsets(2);
  // The offsets go round a circle of radius 2 in steps of 45°: index 2 is at 90°, and index 5 at
  // 225°, where x is 2 · cos 225° = −√2.
  EXPECT_NEAR(offsets[0].x, 2, 1e-12);
  EXPECT_NEAR(offsets[2].y, 2, 1e-12);
  EXPECT_NEAR(offsets[5].x, -std::sqrt(2.0), 1e-12);
}

TEST(CroppedSurfaceGeometry, TheCropFillsTheSurfaceAndABlurGrowsIt) {
  using Geometry = DezuzaCroppedSurfaceGeometry;
  // Half the picture's width must fill 100, so the whole is drawn 200 wide and moved left by 0.25
  // × 200 = 50.
  EXPECT_EQ(Geometry::pictureRect(FrameRect(0.25, 0, 0.5, 1), {100, 50}, false), FrameRect(-50, 0, 200, 50));
  EXPECT_EQ(Geometry::pictureRect(FrameRect(0.3, 0.3, 0, 0.2), {100, 50}, false), FrameRect(0, 0, 100, 50))
      << "a crop with no width shows the whole picture";
  EXPECT_DOUBLE_EQ(Geometry::blurRadius(true, 100), 12);
  // With a radius of 12 the picture grows by 18 on each side: 100 + 36 = 136 and 50 + 36 = 86.
  EXPECT_EQ(Geometry::pictureRect(FrameRect::unit(), {100, 50}, true), FrameRect(-18, -18, 136, 86));
  EXPECT_EQ(Geometry::blurRadius(true, 0), 0);
  EXPECT_EQ(Geometry::pictureRect(FrameRect::unit(), {0, 50}, true), FrameRect(0, 0, 0, 50))
      << "a blurred surface of width 0 neither blurs nor grows";
}

}  // namespace
}  // namespace dedava::dezuza
