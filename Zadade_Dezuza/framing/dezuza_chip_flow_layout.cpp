/*
 * Places the sizes in one pass in input order, carrying the cursor, the current line's height and
 * the widest line so far.
 */
#include "framing/dezuza_chip_flow_layout.h"

#include <algorithm>

namespace dedava::dezuza {

DezuzaChipFlowLayout::Arrangement DezuzaChipFlowLayout::arrange(const std::vector<FrameSize>& sizes, double maxWidth,
                                                                double spacing) {
  Arrangement result;
  double x = 0;
  double y = 0;
  double lineHeight = 0;
  double widest = 0;
  for (const FrameSize& size : sizes) {
    double width = std::min(size.width, maxWidth);
    if (x > 0 && x + width > maxWidth) {
      y += lineHeight + spacing;
      lineHeight = 0;
      x = 0;
    }
    result.frames.emplace_back(x, y, width, size.height);
    lineHeight = std::max(lineHeight, size.height);
    x += width + spacing;
    // x already includes the gap after this chip, so it is taken off: widths 50 and 30 with
    // spacing 8 give 88, not 96.
    widest = std::max(widest, x - spacing);
  }
  if (!sizes.empty()) result.size = {widest, y + lineHeight};
  return result;
}

}  // namespace dedava::dezuza
