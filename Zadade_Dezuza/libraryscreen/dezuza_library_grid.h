// The library's adaptive grid: as many columns of 240 to 340 points as the
// width holds, 20 points apart, stretched evenly up to their widest; a width
// too narrow for one column gets one column of that width.
#pragma once

namespace dedava::dezuza {

struct DezuzaLibraryGrid {
  static constexpr double minimumColumnWidth = 240;
  static constexpr double maximumColumnWidth = 340;
  static constexpr double spacing = 20;  // between columns and between rows

  struct Columns {
    int count = 1;
    double width = 0;
    bool operator==(const Columns&) const = default;
  };
  static Columns columns(double availableWidth);
};

}  // namespace dedava::dezuza
