/*
 * Turns frames into small grey grids and reads from them where the picture lies and where thin
 * upright separators stand. The tally adds up row and column brightness over many frames, and its
 * bar search reads those totals, so frames have to be added before it is asked. The free picture
 * function starts from the tally's bars and then moves the left and right edges further in over
 * columns that stay still while the centre moves. The divider search uses no tally; it works from
 * left-right contrast that recurs in the same columns.
 */
#include "reframing/layout_detectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace dedava::ReframeAnalyzer {

namespace {

constexpr float darkMean = 18;
constexpr float brightMean = 36;

// Both values are the largest seen over the tallied frames, so one bright frame is enough to stop
// a line from counting as dark. The peak test also rejects a black line that carries a little
// bright text, whose mean alone would pass.
bool isDark(const BarTally::Line& line) { return line.mean < darkMean && line.peak < brightMean; }

// The sign checks come first because a negative size cast to size_t would wrap to a huge number.
// The row and column indexing below relies on this test having passed.
bool fits(const GreyFrame& frame, int width, int height) {
  return width > 0 && height > 0 && frame.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Fractions within 0.02 of an edge snap to it.
FrameRect snappedRect(double x, double y, double xEnd, double yEnd) {
  if (x < 0.02) x = 0;
  if (y < 0.02) y = 0;
  if (1 - xEnd < 0.02) xEnd = 1;
  if (1 - yEnd < 0.02) yEnd = 1;
  // The size is taken after snapping, so moving an edge stretches the rectangle instead of
  // shifting it: x 0.015 with xEnd 0.9 gives x 0 and width 0.9.
  return FrameRect(x, y, xEnd - x, yEnd - y);
}

// Mean absolute change per column between consecutive frames, over the even rows.
std::vector<double> columnMotion(const std::vector<const GreyFrame*>& frames, int width, int height) {
  std::vector<double> motion(width, 0.0);
  // With fewer than two frames there is no change to measure, and the divisor below would be zero.
  if (frames.size() < 2) return motion;
  for (std::size_t f = 1; f < frames.size(); ++f) {
    const GreyFrame& earlier = *frames[f - 1];
    const GreyFrame& later = *frames[f];
    for (int row = 0; row < height; row += 2) {
      std::size_t base = static_cast<std::size_t>(row) * width;
      for (int c = 0; c < width; ++c) motion[c] += std::fabs(later[base + c] - earlier[base + c]);
    }
  }
  // (height + 1) / 2 is the number of even rows: height 5 visits rows 0, 2 and 4, which is 3.
  double divisor = static_cast<double>(frames.size() - 1) * ((height + 1) / 2);
  for (double& value : motion) value /= divisor;
  return motion;
}

}  // namespace

GreyFrame grey(const VideoFrame& frame, int width, int height) {
  GreyFrame out(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0), 0.0f);
  const std::vector<std::uint8_t> bytes = greyPixels(frame, width, height);
  // A byte count that differs from the grid is taken as a failed scaling, and the zeros prepared
  // above are returned.
  if (bytes.size() != out.size()) return out;
  std::transform(bytes.begin(), bytes.end(), out.begin(), [](std::uint8_t level) { return float(level); });
  return out;
}

BarTally::BarTally(int width, int height)
    : width(width), height(height), rows(std::max(height, 0)), columns(std::max(width, 0)) {}

void BarTally::add(const GreyFrame& frame) {
  // Skipped frames do not raise frameCount, so the bright share in bars() is measured against the
  // frames really tallied.
  if (!fits(frame, width, height)) return;
  ++frameCount;
  std::vector<double> columnSums(width, 0.0);
  std::vector<float> columnPeaks(width, 0.0f);
  for (int r = 0; r < height; ++r) {
    const float* row = frame.data() + static_cast<std::size_t>(r) * width;
    double sum = 0;
    float peak = 0;
    for (int c = 0; c < width; ++c) {
      sum += row[c];
      peak = std::max(peak, row[c]);
      columnSums[c] += row[c];
      columnPeaks[c] = std::max(columnPeaks[c], row[c]);
    }
    float mean = static_cast<float>(sum / width);
    // Rows and columns keep the maximum over frames, not an average, while bright counts the
    // frames in which this line's own mean reached 36.
    rows[r].mean = std::max(rows[r].mean, mean);
    rows[r].peak = std::max(rows[r].peak, peak);
    if (mean >= brightMean) ++rows[r].bright;
  }
  for (int c = 0; c < width; ++c) {
    float mean = static_cast<float>(columnSums[c] / height);
    columns[c].mean = std::max(columns[c].mean, mean);
    columns[c].peak = std::max(columns[c].peak, columnPeaks[c]);
    if (mean >= brightMean) ++columns[c].bright;
  }
}

// Counts dark lines inwards from both ends, then accepts them in one of two ways: as a balanced
// pair, or side by side when the line just inside is clearly picture. With hardEdges the balanced
// way is closed.
std::pair<int, int> BarTally::bars(const std::vector<Line>& lines, int limit, bool hardEdges) const {
  if (frameCount == 0 || lines.empty()) return {0, 0};
  int count = static_cast<int>(lines.size());
  int low = 0, high = 0;
  while (low < limit && low < count && isDark(lines[low])) ++low;
  while (high < limit && high < count && isDark(lines[count - 1 - high])) ++high;
  int minimum = static_cast<int>(std::ceil(count * 0.02));
  if (!hardEdges && low >= minimum && high >= minimum) {
    int larger = std::max(low, high);
    int gap = std::abs(low - high);
    // Bars of 12 and 10 pass, since the gap 2 is within 12 / 4 = 3; bars of 12 and 8 do not and go
    // on to the edge test. For bars of up to 3 lines a difference of one is allowed, because a
    // quarter would round down to 0.
    if ((larger > 3 && gap <= larger / 4) || (larger <= 3 && gap < 2)) return {low, high};
  }
  // The line next to the bar must be bright in at least half the frames, for example 3 of 5. A
  // count that stopped at the limit with darkness still ahead fails here and becomes 0. The index
  // check covers a bar that runs over all lines.
  auto edgeBright = [&](int index) { return index >= 0 && index < count && 2 * lines[index].bright >= frameCount; };
  return {edgeBright(low) ? low : 0, edgeBright(count - 1 - high) ? high : 0};
}

FrameRect BarTally::picture(bool hardEdges) const {
  auto [top, bottom] = bars(rows, height / 3, hardEdges);
  auto [left, right] = bars(columns, width / 4, hardEdges);
  return snappedRect(double(left) / width, double(top) / height, double(width - right) / width,
                     double(height - bottom) / height);
}

FrameRect picture(const std::vector<GreyFrame>& frames, int width, int height) {
  if (frames.empty() || width < 1 || height < 1) return FrameRect::unit();
  // A frame of another size (the picture changed size) cannot be read as
  // width × height levels; it is left out here as the tally leaves it out.
  std::vector<const GreyFrame*> usable;
  // Pointers avoid copying the levels and stay valid because the caller's vector is not changed.
  // Motion is then measured between neighbours in this shorter list.
  for (const GreyFrame& frame : frames) {
    if (fits(frame, width, height)) usable.push_back(&frame);
  }
  BarTally tally(width, height);
  for (const GreyFrame* frame : usable) tally.add(*frame);
  std::vector<double> motion = columnMotion(usable, width, height);
  double centre = 0;
  // Averages the motion of the middle quarter of the columns: for width 80, columns 30 to 49,
  // divided by 20.
  for (int c = 3 * width / 8; c < 5 * width / 8; ++c) centre += motion[c];
  centre /= width < 4 ? 1 : width / 4;

  auto [top, bottom] = tally.bars(tally.rows, height / 3, false);
  auto [leftBar, rightBar] = tally.bars(tally.columns, width / 4, false);
  bool moving = usable.size() >= 2 && centre >= 3;
  // A column is still when it is below 1.5 and also below a third of the centre's motion: with a
  // centre of 3 it has to be under 1, with a centre of 6 the 1.5 decides.
  auto still = [&](int column) { return motion[column] < 1.5 && 3 * motion[column] < centre; };
  int left = leftBar;
  if (moving && left < width / 4) {
    while (left < width / 4 && still(left)) ++left;
  }
  // right is one past the last picture column, so column right - 1 is the one tested. Like the
  // left side, it starts at the black bar and can only move inwards, by at most about a quarter of
  // the width.
  int right = width - rightBar;
  if (moving && right > 3 * width / 4) {
    while (right > 3 * width / 4 && still(right - 1)) --right;
  }
  return snappedRect(double(left) / width, double(top) / height, double(right) / width,
                     double(height - bottom) / height);
}

std::vector<std::pair<double, double>> dividers(const std::vector<GreyFrame>& frames, int width, int height) {
  std::vector<std::pair<double, double>> found;
  if (frames.size() < 2 || width < 8 || height < 8) return found;
  for (const GreyFrame& frame : frames) {
    // One frame of another size gives an empty result here, whereas picture() leaves such frames
    // out.
    if (!fits(frame, width, height)) return found;
  }
  auto rowDark = [&](int r) {
    for (const GreyFrame& frame : frames) {
      double sum = 0;
      for (int c = 0; c < width; ++c) sum += frame[static_cast<std::size_t>(r) * width + c];
      if (sum / width >= darkMean) return false;
    }
    return true;
  };
  // Rows that are dark in all frames are taken off first, since they hold no edges and would lower
  // the share of rows a divider reaches.
  int top = 0;
  while (top < height / 3 && rowDark(top)) ++top;
  int bottom = height;
  while (bottom > (2 * height) / 3 && rowDark(bottom - 1)) --bottom;
  int rows = bottom - top;
  if (rows <= 0) return found;
  // 0.55f as a double is slightly more than 0.55, so 20 frames give just over 11 and round up to
  // 12.
  int need = static_cast<int>(std::ceil(static_cast<double>(frames.size()) * static_cast<double>(0.55f)));

  std::vector<std::uint8_t> edge(static_cast<std::size_t>(rows) * width, 0);
  for (int r = top; r < bottom; ++r) {
    // The contrast is taken across both neighbours, so the two outermost columns stay 0, and one
    // sharp step marks the two columns on either side of it.
    for (int c = 1; c <= width - 2; ++c) {
      int hits = 0;
      for (const GreyFrame& frame : frames) {
        const float* row = frame.data() + static_cast<std::size_t>(r) * width;
        if (std::fabs(row[c + 1] - row[c - 1]) > 16) ++hits;
      }
      edge[static_cast<std::size_t>(r - top) * width + c] = hits >= need;
    }
  }
  // A row counts once if the column or a direct neighbour has an edge, so a line that leans or
  // wobbles by a column still scores fully. share() below counts the exact column alone.
  auto presence = [&](int c) {
    int lo = std::max(c - 1, 1), hi = std::min(c + 1, width - 2), count = 0;
    for (int r = 0; r < rows; ++r) {
      for (int k = lo; k <= hi; ++k) {
        if (edge[static_cast<std::size_t>(r) * width + k]) {
          ++count;
          break;
        }
      }
    }
    return double(count) / rows;
  };
  auto share = [&](int c) {
    int count = 0;
    for (int r = 0; r < rows; ++r) count += edge[static_cast<std::size_t>(r) * width + c];
    return double(count) / rows;
  };
  int c = 1;
  while (c < width - 1) {
    if (presence(c) < 0.8) {
      ++c;
      continue;
    }
    int k = c + 1;
    while (k < width - 1 && presence(k) >= 0.8) ++k;
    double largest = 0;
    for (int j = c; j < k; ++j) largest = std::max(largest, share(j));
    int first = -1, last = -1;
    for (int j = c; j < k; ++j) {
      // Drops columns that joined the run mainly through their neighbours, keeping those with at
      // least half the best share.
      if (share(j) >= largest * 0.5) {
        if (first < 0) first = j;
        last = j;
      }
    }
    // With width 160 and one step between columns 79 and 80, first is 79 and last is 80, so both
    // ends are 80 / 160 = 0.5, the border itself. A single kept column gives a greater than b,
    // which is why the ends are ordered when stored.
    double a = double(first + 1) / width, b = double(last) / width;
    if (b - a <= 0.03) found.emplace_back(std::min(a, b), std::max(a, b));
    c = k;
  }
  return found;
}

}  // namespace dedava::ReframeAnalyzer
