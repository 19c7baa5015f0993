// Where popovers and sheets stand on the screen, as a table: the preferred
// side when it has the room, the other side when that has it, else as near
// the preferred side as the screen allows; never past the screen's room.
#include "look/popover_placement.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

using Side = PopoverSide;
using Align = PopoverAlignment;

// Each row gives a request and the frame it must lead to. Below, the top edge is the anchor's foot
// plus the gap: 100 + 28 + 0 = 128. Above, it is the anchor's top less the gap and the height: 700
// - 4 - 141 = 555. The result is then kept inside the screen less its margin.
TEST(PopoverPlacement, OpensOnTheSideWithTheRoomAndStaysOnTheScreen) {
  const ScreenFrame screen{0, 0, 1600, 1000};
  // At 720 high this screen leaves 712 between its margins, so tall popovers run out of room here
  // sooner than on the other.
  const ScreenFrame small{0, 0, 1280, 720};
  struct Case {
    const char* what;
    PopoverRequest request;
    ScreenFrame frame;
    // The side really taken, which may differ from the one the request prefers.
    Side side;
    // True when the popover had to be pushed over its own anchor. It stays false for a sheet,
    // which lies over its window by intent.
    bool coversAnchor;
    // True when the popover was made smaller to fit: 900 high becomes 720 - 2 × 4 = 712.
    bool cut;
  };
  // A request reads anchor, width, height, screen, preferred side, alignment, gap. With room on
  // neither side the popover goes as low as it can: 720 - 4 - 617 = 99. Centring works from the
  // anchor's middle: 1000 + 10 - 220 = 790, while an anchor at the left edge would give -210 and
  // is held at 4.
  const Case cases[] = {
      {"room below",
       {{100, 100, 120, 28}, 352, 471, screen, Side::below, Align::leading, 0},
       {100, 128, 352, 471},
       Side::below,
       false,
       false},
      // The Precise Timing popover under its button at the foot of the clip screen.
      {"no room below: above",
       {{1121, 516, 120, 28}, 352, 471, screen, Side::below, Align::leading, 0},
       {1121, 45, 352, 471},
       Side::above,
       false,
       false},
      {"no room on either side: as low as the screen lets it",
       {{547, 430, 150, 28}, 352, 617, small, Side::below, Align::leading, 0},
       {547, 99, 352, 617},
       Side::below,
       true,
       false},
      {"above preferred, no room above: below",
       {{800, 40, 40, 18}, 202, 141, screen, Side::above, Align::leading, 0},
       {800, 58, 202, 141},
       Side::below,
       false,
       false},
      {"above, with a gap",
       {{800, 700, 40, 18}, 202, 141, screen, Side::above, Align::leading, 4},
       {800, 555, 202, 141},
       Side::above,
       false,
       false},
      {"at the right edge: moved left",
       {{1560, 200, 30, 18}, 202, 141, screen, Side::below, Align::leading, 0},
       {1394, 218, 202, 141},
       Side::below,
       false,
       false},
      {"centred under its button",
       {{1000, 20, 20, 20}, 440, 300, screen, Side::below, Align::centred, 4},
       {790, 44, 440, 300},
       Side::below,
       false,
       false},
      {"centred at the left edge",
       {{0, 20, 20, 20}, 440, 300, screen, Side::below, Align::centred, 4},
       {4, 44, 440, 300},
       Side::below,
       false,
       false},
      {"taller than the screen: cut to it",
       {{100, 100, 20, 20}, 352, 900, small, Side::below, Align::leading, 0},
       {100, 4, 352, 712},
       Side::below,
       true,
       true},
      {"a sheet over its window",
       {{0, 0, 1280, 792}, 500, 400, small, Side::over, Align::centred, 0},
       {390, 196, 500, 400},
       Side::over,
       false,
       false},
      {"a sheet over a window past the screen's foot",
       {{0, 0, 1280, 792}, 500, 700, small, Side::over, Align::centred, 0},
       {390, 16, 500, 700},
       Side::over,
       false,
       false},
      {"a screen beside another",
       {{1700, 900, 40, 20}, 300, 200, {1600, 0, 1280, 1024}, Side::below, Align::leading, 0},
       {1700, 700, 300, 200},
       Side::above,
       false,
       false},
  };
  for (const Case& c : cases) {
    // Puts the row's description into every failure of this round.
    SCOPED_TRACE(c.what);
    const PopoverPlacement placement = PopoverPlacements::place(c.request);
    EXPECT_EQ(placement.frame, c.frame) << placement.frame.x << "," << placement.frame.y << " " << placement.frame.width
                                        << "x" << placement.frame.height;
    EXPECT_EQ(placement.side, c.side) << popoverSideName(placement.side);
    EXPECT_EQ(placement.coversAnchor, c.coversAnchor);
    EXPECT_EQ(placement.cut, c.cut);
    // The room is that of the row's own screen, whose origin need not be 0: the screen beside
    // another starts at x = 1600.
    const ScreenFrame& room = c.request.screen;
    const int margin = PopoverPlacements::screenMargin;
    // These four limits hold for every row, whatever frame it lists, so a new row with a wrongly
    // worked frame outside the margin cannot pass.
    EXPECT_GE(placement.frame.x, room.x + margin);
    EXPECT_GE(placement.frame.y, room.y + margin);
    EXPECT_LE(placement.frame.right(), room.right() - margin);
    EXPECT_LE(placement.frame.bottom(), room.bottom() - margin);
  }
}

}  // namespace
}  // namespace dedava::dezuza
