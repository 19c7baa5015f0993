// Where a popover or a sheet stands on the screen it opens on, as plain
// numbers: the one rule every popover and sheet of the window follows. It
// opens on the side of its anchor it prefers when it fits there whole, on
// the other side when it fits there instead, and otherwise moves along the
// screen until it fits, over its anchor if it must; it never reaches past
// the screen's room, and one larger than the room is cut to it (its content
// then has less than it asks for). Lengths are device-independent pixels in
// the screen's coordinates.
#pragma once

#include <string_view>

namespace dedava::dezuza {

struct ScreenFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }    // one past the last column
  int bottom() const { return y + height; }  // one past the last row
  friend bool operator==(const ScreenFrame&, const ScreenFrame&) = default;
};

// The side of the anchor a popover opens on: under it, above it, or centred
// over it (a sheet over its window).
enum class PopoverSide { below, above, over };
std::string_view popoverSideName(PopoverSide side);

// How it lines up with its anchor across that side.
enum class PopoverAlignment { leading, centred };

struct PopoverRequest {
  ScreenFrame anchor;  // the control it points at (or the sheet's window)
  int width = 0;       // what its content asks for
  int height = 0;
  ScreenFrame screen;  // the room of the screen it opens on (its available area)
  PopoverSide side = PopoverSide::below;
  PopoverAlignment alignment = PopoverAlignment::leading;
  int gap = 0;  // between the anchor and the popover, on a side
};

struct PopoverPlacement {
  ScreenFrame frame;
  PopoverSide side = PopoverSide::below;  // the side taken
  bool coversAnchor = false;              // neither side had the room
  bool cut = false;                       // smaller than it asked for
};

struct PopoverPlacements {
  PopoverPlacements() = delete;
  // Kept free along the screen's edges.
  static constexpr int screenMargin = 4;
  static PopoverPlacement place(const PopoverRequest& request);
};

}  // namespace dedava::dezuza
