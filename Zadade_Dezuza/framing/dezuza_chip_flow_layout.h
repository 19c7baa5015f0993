// The flow of the caption editor's word chips: left to right, a new line when
// the next chip would pass the width, like words filling a paragraph. Pure
// geometry in points, y downward; the Qt layout in qt/ measures the chips and
// places them where this says.
#pragma once

#include "reframing/frame_rect.h"

#include <optional>
#include <vector>

namespace dedava::dezuza {

struct DezuzaChipFlowLayout {
  DezuzaChipFlowLayout() = delete;

  // The width chips wrap at when the caller proposes none.
  static constexpr double unproposedWidth = 400;

  struct Arrangement {
    FrameSize size;                 // the widest line's width, the lines' total height
    std::vector<FrameRect> frames;  // one per size, relative to the layout's top-left corner
    bool operator==(const Arrangement&) const = default;
  };

  // Each child is narrowed to `maxWidth`; a child starts a new line when it is
  // not the first on its line and would pass `maxWidth`. Children on a line
  // share its top edge; the next line starts below its tallest child plus
  // `spacing`. No sizes give (0, 0).
  static Arrangement arrange(const std::vector<FrameSize>& sizes, double maxWidth, double spacing);

  // The width to lay out in for a proposed width (none: `unproposedWidth`).
  static double maxWidth(std::optional<double> proposedWidth) { return proposedWidth.value_or(unproposedWidth); }
};

}  // namespace dedava::dezuza
