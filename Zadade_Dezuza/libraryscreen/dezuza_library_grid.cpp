/*
 * Works out how many columns fit a width and how wide each becomes.
 */
#include "libraryscreen/dezuza_library_grid.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

DezuzaLibraryGrid::Columns DezuzaLibraryGrid::columns(double availableWidth) {
  const double width = std::max(availableWidth, 0.0);
  // The extra gap offsets the last column having none after it: 760 gives 780 / 260 = 3 columns,
  // each (760 - 40) / 3 = 240 wide.
  const int count = std::max(1, static_cast<int>(std::floor((width + spacing) / (minimumColumnWidth + spacing))));
  const double stretched = (width - spacing * (count - 1)) / count;
  return {count, std::min(stretched, maximumColumnWidth)};
}

}  // namespace dedava::dezuza
