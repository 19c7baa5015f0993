/*
 * Checks how black bars, the moving picture and divider columns are found in grey frames stored
 * row by row, 480 cells wide. Hand-made frames give results exact to the cell, while short encoded
 * clips allow some slack because scaling and compression blur the edges. Frames reach a `BarTally`
 * one at a time through `add`, and its bars and picture are read afterwards; `picture` and
 * `dividers` take the whole list at once. Results are shares of the frame, apart from `bars`,
 * which counts rows.
 */
#include "reframing/layout_detectors.h"

#include "reframing/tests/grey_frames.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using namespace ReframeAnalyzer;
using testing::GreyClip;

// A 480 × 270 frame: `level` everywhere, rows [darkTop) and the last
// darkBottom rows black.
GreyFrame barred(int darkTop, int darkBottom, float level = 200) {
  GreyFrame frame(480 * 270, level);
  for (int r = 0; r < 270; ++r) {
    // With `darkBottom` 0 the second test is never true, so the last row stays bright.
    if (r < darkTop || r >= 270 - darkBottom) std::fill_n(frame.begin() + r * 480, 480, 0.0f);
  }
  return frame;
}

TEST(BarTally, BarsAndPicture) {
  struct Case {
    int top;
    int bottom;
    bool hardEdges;
    std::pair<int, int> rows;
  };
  for (const Case& c : {Case{34, 34, false, {34, 34}}, Case{1, 1, false, {1, 1}}, Case{40, 10, false, {40, 10}},
                        Case{40, 0, true, {40, 0}}}) {
    BarTally tally(480, 270);
    tally.add(barred(c.top, c.bottom));
    EXPECT_EQ(tally.bars(tally.rows, 90, c.hardEdges), c.rows) << c.top << "/" << c.bottom;
  }
  // The edge line of a bar must be bright in at least half the frames.
  BarTally dim(480, 270);
  // All three frames have the same black rows, but the line beside the bar is at 200 in one and 20
  // in two. One bright frame in three is under half, so neither side counts as a bar.
  dim.add(barred(40, 10));
  dim.add(barred(40, 10, 20));
  dim.add(barred(40, 10, 20));
  EXPECT_EQ(dim.bars(dim.rows, 90, false), std::make_pair(0, 0));

  BarTally letterbox(480, 270);
  letterbox.add(barred(34, 34));
  FrameRect inside = letterbox.picture(false);
  // The picture is what the bars leave: it starts at row 34 and is 270 - 34 - 34 = 202 rows high.
  EXPECT_NEAR(inside.minY(), 34.0 / 270, 1e-9);
  EXPECT_NEAR(inside.height(), 202.0 / 270, 1e-9);
  EXPECT_EQ(inside.minX(), 0);
  EXPECT_EQ(inside.width(), 1);

  // One pixel of 40 keeps a row from being dark; a wrong-sized frame is ignored.
  GreyFrame speck = barred(34, 34);
  // Cell 7 lies in row 0. Rows 1 to 33 are still black, yet the top bar becomes 0, because a bar
  // has to begin at the frame's edge. The bottom bar keeps its 34 rows.
  speck[7] = 40;
  BarTally specked(480, 270);
  specked.add(speck);
  specked.add(GreyFrame(10, 0.0f));
  EXPECT_EQ(specked.frameCount, 1);
  EXPECT_EQ(specked.bars(specked.rows, 90, false), std::make_pair(0, 34));
}

TEST(LayoutDetectors, LetterboxedVideo) {
  // The padding puts 45 black rows above and below 270 rows of picture: 45 / 360 = 0.125 and 270 /
  // 360 = 0.75. At 480 cells wide the edge falls at row 33.75, inside a cell, hence the slack.
  GreyClip clip("layout-letterbox-testsrc.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x270:rate=10:duration=2", "-vf",
                                          "pad=640:360:0:45:black", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  BarTally tally(clip.width, clip.height);
  for (const GreyFrame& frame : clip.frames) tally.add(frame);
  FrameRect bars = tally.picture(true);
  EXPECT_NEAR(bars.minY(), 0.125, 0.01);
  EXPECT_NEAR(bars.height(), 0.75, 0.015);
  FrameRect content = picture(clip.frames, clip.width, clip.height);
  EXPECT_NEAR(content.minY(), 0.125, 0.01);
  EXPECT_NEAR(content.maxY(), 0.875, 0.01);
  EXPECT_EQ(content.minX(), 0);
  EXPECT_EQ(content.width(), 1);
}

TEST(LayoutDetectors, EmbeddedPictureIsTrimmedOfStillColumns) {
  // A still grey slide with a moving picture in its middle 60 %.
  GreyClip clip("layout-embedded-noise.mp4",
                {"-f", "lavfi", "-i", "color=c=0x707070:size=640x360:rate=10:duration=2", "-f", "lavfi", "-i",
                 "color=c=0x808080:size=384x216:rate=10", "-filter_complex",
                 "[1]noise=alls=60:allf=t[moving];[0][moving]overlay=128:72:shortest=1",
                 "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  // The overlay begins at 128 of 640 columns and is 384 wide, so the moving part runs from 0.2 to
  // 0.8. Its noise changes with every frame while the slide stays still.
  FrameRect content = picture(clip.frames, clip.width, clip.height);
  EXPECT_NEAR(content.minX(), 0.2, 0.01);
  EXPECT_NEAR(content.maxX(), 0.8, 0.01);
  // One frame never trims; a frame of another size is left out.
  EXPECT_EQ(picture({clip.frames[0]}, clip.width, clip.height), FrameRect::unit());
  std::vector<GreyFrame> mixed = clip.frames;
  mixed.insert(mixed.begin() + 3, GreyFrame(100, 0.0f));
  // Exact equality shows that the odd-sized frame has no influence at all, even in the middle of
  // the list.
  EXPECT_EQ(picture(mixed, clip.width, clip.height), content);
}

TEST(LayoutDetectors, DividerBands) {
  struct Case {
    int band;
    std::vector<std::pair<int, int>> columns;  // in 480ths
  };
  // Up to four cells, a dark band is one divider with a left and a right side, the right one
  // exclusive: a band of 2 at 238 gives 238 to 240. From five cells on, its two sides are reported
  // as separate dividers without width, such as 238 and 243.
  std::vector<Case> cases = {{1, {{238, 239}}}, {2, {{238, 240}}}, {4, {{238, 242}}},
                             {5, {{238, 238}, {243, 243}}}, {8, {{238, 238}, {246, 246}}}};
  for (const Case& c : cases) {
    GreyFrame frame(480 * 270, 200.0f);
    for (int r = 0; r < 270; ++r) std::fill_n(frame.begin() + r * 480 + 238, c.band, 0.0f);
    auto found = dividers({frame, frame, frame}, 480, 270);
    ASSERT_EQ(found.size(), c.columns.size()) << "band " << c.band;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_NEAR(found[i].first, c.columns[i].first / 480.0, 1e-9) << "band " << c.band;
      EXPECT_NEAR(found[i].second, c.columns[i].second / 480.0, 1e-9) << "band " << c.band;
    }
  }
  GreyFrame step(480 * 270, 200.0f);
  // A single change of level at column 240 has no band, so the divider found starts and ends at
  // the same place.
  for (int r = 0; r < 270; ++r) std::fill(step.begin() + r * 480 + 240, step.begin() + r * 480 + 480, 0.0f);
  auto edge = dividers({step, step}, 480, 270);
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_NEAR(edge[0].first, 240 / 480.0, 1e-9);
  EXPECT_EQ(edge[0].first, edge[0].second);
  EXPECT_TRUE(dividers({step}, 480, 270).empty());
  // Once the frame of 5 cells is dropped only one is left, which is too few, as in the line above.
  EXPECT_TRUE(dividers({step, GreyFrame(5, 0.0f)}, 480, 270).empty());
}

TEST(LayoutDetectors, TwoPixelDividerInVideo) {
  // The left half is 239 columns padded to 241 with black, and its mirror image of 239 follows,
  // 480 in all. The black columns are 239 and 240. Mirroring gives both sides of the band the same
  // picture, so only the band itself stands out.
  GreyClip clip("layout-divider.mp4",
                {"-f", "lavfi", "-i", "mandelbrot=size=239x360:rate=10", "-filter_complex",
                 "[0]split[a][b];[b]hflip[c];[a]pad=241:360:0:0:black[d];[d][c]hstack", "-t", "2",
                 "-c:v", "libx264", "-crf", "12", "-pix_fmt", "yuv420p"});
  auto found = dividers(clip.frames, clip.width, clip.height);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].first, 239.0 / 480, 2.0 / 480);
  EXPECT_NEAR(found[0].second, 241.0 / 480, 2.0 / 480);
}

}  // namespace
}  // namespace dedava
