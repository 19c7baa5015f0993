// The chip flow: lines fill left to right and wrap at the width.
#include "framing/dezuza_chip_flow_layout.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using Flow = DezuzaChipFlowLayout;

// Pins down where chips wrap, with widths chosen to sit right at the limit. Each call takes the
// chips' sizes, the width and the spacing, and returns a frame for each chip along with the size
// of the whole. Three chips need 3 × 30 + 2 × 4 = 98, so a line that is exactly full does not
// wrap.
TEST(ChipFlow, ThreeChipsFillALineOfNinetyEightAndWrapAtNinetySeven) {
  const std::vector<FrameSize> chips(3, FrameSize{30, 20});
  Flow::Arrangement one = Flow::arrange(chips, 98, 4);
  EXPECT_EQ(one.size, (FrameSize{98, 20}));
  EXPECT_EQ(one.frames[2], FrameRect(68, 0, 30, 20));

  Flow::Arrangement two = Flow::arrange(chips, 97, 4);
  EXPECT_EQ(two.frames[2], FrameRect(0, 24, 30, 20));
  // The longest line now holds two chips, 30 + 4 + 30 = 64, and the height is 20 + 4 + 20.
  EXPECT_EQ(two.size, (FrameSize{64, 44}));
}

TEST(ChipFlow, EdgeCases) {
  EXPECT_EQ(Flow::arrange({}, 100, 4).size, (FrameSize{0, 0}));
  Flow::Arrangement wide = Flow::arrange({{150, 20}}, 100, 4);
  EXPECT_EQ(wide.frames[0], FrameRect(0, 0, 100, 20)) << "narrowed to the width, on the first line";
  Flow::Arrangement second = Flow::arrange({{40, 10}, {150, 30}, {10, 12}}, 100, 4);
  EXPECT_EQ(second.frames[1], FrameRect(0, 14, 100, 30)) << "a wide chip that is not first starts a line";
  // The second line starts at 14 and is 30 high, so the third begins at 14 + 30 + 4 = 48.
  EXPECT_EQ(second.frames[2], FrameRect(0, 48, 10, 12)) << "below the tallest of the line plus the spacing";
  EXPECT_EQ(Flow::maxWidth(std::nullopt), 400);
  const std::vector<FrameSize> many(20, FrameSize{36, 20});
  Flow::Arrangement unproposed = Flow::arrange(many, Flow::maxWidth(std::nullopt), 4);
  // 10 × 36 + 9 × 4 = 396; an eleventh chip would need 436.
  EXPECT_EQ(unproposed.size.width, 396) << "ten chips of 36 and nine gaps fit in 400";
  EXPECT_EQ(unproposed.frames[10], FrameRect(0, 24, 36, 20));
}

}  // namespace
}  // namespace dedava::dezuza
