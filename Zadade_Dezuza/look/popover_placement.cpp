/*
 * Computes a popover's frame in one pass with no state. The size is cut to the screen's room
 * first, since both the horizontal position and the test of each side depend on the final size.
 * The vertical position then comes from the preferred side, the opposite side, or a clamp into the
 * room.
 */
#include "look/popover_placement.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

// The value held inside [low, high]; `low` when the range is empty.
int held(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

std::string_view popoverSideName(PopoverSide side) {
  switch (side) {
    case PopoverSide::below: return "below";
    case PopoverSide::above: return "above";
    case PopoverSide::over: return "over";
  }
  return "below";
}

PopoverPlacement PopoverPlacements::place(const PopoverRequest& request) {
  const int margin = screenMargin;
  const ScreenFrame room{request.screen.x + margin, request.screen.y + margin,
                         std::max(0, request.screen.width - 2 * margin),
                         std::max(0, request.screen.height - 2 * margin)};
  PopoverPlacement placement;
  ScreenFrame& frame = placement.frame;
  frame.width = std::min(std::max(request.width, 0), room.width);
  frame.height = std::min(std::max(request.height, 0), room.height);
  // Compared with the raw request, so a negative size, raised to 0, doesn't count as cut.
  placement.cut = frame.width < request.width || frame.height < request.height;

  const ScreenFrame& anchor = request.anchor;
  const int across = request.alignment == PopoverAlignment::centred || request.side == PopoverSide::over
                         ? anchor.x + (anchor.width - frame.width) / 2
                         : anchor.x;
  // The width is already at most the room's, so the upper bound can't fall below the lower one.
  frame.x = held(across, room.x, room.right() - frame.width);

  if (request.side == PopoverSide::over) {
    placement.side = PopoverSide::over;
    frame.y = held(anchor.y + (anchor.height - frame.height) / 2, room.y, room.bottom() - frame.height);
    return placement;
  }
  // With a screen 1080 high from y 0, the room spans 4 to 1076. For an anchor at y 1000, height
  // 30, gap 6 and a popover 200 high, below would end at 1236 and fails, while above starts at 794
  // and fits.
  const int below = anchor.bottom() + request.gap;
  const int above = anchor.y - request.gap - frame.height;
  const bool fitsBelow = below + frame.height <= room.bottom();
  const bool fitsAbove = above >= room.y;
  const bool prefersBelow = request.side == PopoverSide::below;
  if (prefersBelow ? fitsBelow : fitsAbove) {
    placement.side = request.side;
    frame.y = prefersBelow ? below : above;
  } else if (prefersBelow ? fitsAbove : fitsBelow) {
    placement.side = prefersBelow ? PopoverSide::above : PopoverSide::below;
    frame.y = prefersBelow ? above : below;
  } else {
    // Neither side has the room: as close to the preferred side as the screen allows.
    placement.side = request.side;
    placement.coversAnchor = true;
    frame.y = held(prefersBelow ? below : above, room.y, room.bottom() - frame.height);
  }
  return placement;
}

}  // namespace dedava::dezuza
