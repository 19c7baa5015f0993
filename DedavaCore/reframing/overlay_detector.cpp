/*
 * Measures, for the cells of a grey grid, how often a contrast edge recurs and how much the level
 * changes, and turns this evidence into rectangles. The constructor fills three maps from the
 * frames, and the other methods just read them. One search walks outwards from a given face until
 * it meets lines or a jump in motion; the other pairs lines over the whole grid into closed boxes.
 * Both rest on the same two line tests, which count the border of the frame as a line.
 */
#include "reframing/overlay_detector.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace dedava::OverlayDetector {

namespace {

// A cell is on a line when the edge shows in at least 55% of the frames; a side counts as drawn
// when at least 80% of its cells are on a line.
constexpr double lineEvidence = 0.55;
constexpr double covered = 0.8;

// Cuts off the fraction, so 1.0 gives size itself, one past the last cell. Code that indexes with
// the result has to clip it.
int cell(double value, int size) { return static_cast<int>(value * size); }

bool fits(const GreyFrame& frame, int W, int H) { return frame.size() == static_cast<std::size_t>(W) * H; }

// Corners that coincide still give a rectangle one cell wide and high, so its area is not zero.
FrameRect cellRect(int x1, int y1, int x2, int y2, int W, int H) {
  return FrameRect(double(x1) / W, double(y1) / H, double(std::max(x2 - x1, 1)) / W, double(std::max(y2 - y1, 1)) / H);
}

// Intersection area over the smaller area, with a tiny floor on the latter.
bool overlapsMostly(const FrameRect& a, const FrameRect& b) {
  FrameRect common = a.intersection(b);
  if (common.isEmpty()) return false;
  double smaller = std::min(a.area(), b.area());
  double limit = 1.0 / 4503599627370496.0;  // 2^-52
  if (smaller <= limit) return common.area() * 4503599627370496.0 > smaller;
  // Measured against the smaller area, so a small box lying mostly inside a large one counts:
  // areas 0.10 and 0.04 with 0.03 in common pass, since 0.03 is more than 0.02.
  return common.area() > 0.5 * smaller;
}

// Lines along one direction: positions 0, the accepted lines, count-1.
std::vector<int> findLines(int count, int length, const std::function<bool(int line, int along)>& onLine) {
  struct Accepted {
    int position;
    int run;
  };
  std::vector<Accepted> accepted;
  // The two outermost positions at either end are left out because the line tests answer true
  // there along the full length. The borders themselves are added to the result further down.
  for (int i = 2; i <= count - 3; ++i) {
    int longest = 0, current = 0;
    for (int k = 0; k < length; ++k) {
      current = onLine(i, k) ? current + 1 : 0;
      longest = std::max(longest, current);
    }
    // The longest unbroken run decides, not the total: at length 160 it has to reach 8 cells, so
    // scattered marks do not make a line.
    if (longest < length / 20) continue;
    // One drawn line answers at several neighbouring positions, because the line tests look one
    // cell to each side. Positions within 2 of the last accepted one are merged, and the longer
    // run gives the position.
    if (!accepted.empty() && i - accepted.back().position <= 2) {
      if (longest > accepted.back().run) accepted.back() = {i, longest};
      continue;
    }
    accepted.push_back({i, longest});
  }
  std::stable_sort(accepted.begin(), accepted.end(), [](const Accepted& a, const Accepted& b) { return a.run > b.run; });
  // closedRegions() tries pairs of rows with pairs of columns, so the count is capped. 60 lines
  // and the two borders already give 1891 pairs in one direction.
  if (accepted.size() > 60) accepted.resize(60);
  std::vector<int> positions = {0};
  std::vector<int> middle;
  for (const Accepted& line : accepted) middle.push_back(line.position);
  // Back to rising order after the sort by strength; the callers rely on an earlier entry being
  // the top or left side.
  std::sort(middle.begin(), middle.end());
  positions.insert(positions.end(), middle.begin(), middle.end());
  positions.push_back(count - 1);
  return positions;
}

}  // namespace

Maps::Maps(const std::vector<GreyFrame>& frames, int W, int H)
    : W(W), H(H), rowEdges(std::size_t(W) * H, 0.0f), columnEdges(std::size_t(W) * H, 0.0f), activity(std::size_t(W) * H, 0.0f) {
  // Points at the last usable frame, so a skipped frame does not break the chain: the next change
  // is measured across the gap.
  const GreyFrame* previous = nullptr;
  int n = 0;
  for (const GreyFrame& frame : frames) {
    if (!fits(frame, W, H)) continue;
    ++n;
    auto g = [&](const GreyFrame& f, int x, int y) { return f[std::size_t(y) * W + x]; };
    // The edge tests read a neighbour on both sides, so the outermost ring of cells stays 0 in all
    // three maps.
    for (int y = 1; y <= H - 2; ++y) {
      for (int x = 1; x <= W - 2; ++x) {
        std::size_t index = std::size_t(y) * W + x;
        if (std::fabs(g(frame, x, y + 1) - g(frame, x, y - 1)) > 16) rowEdges[index] += 1;
        if (std::fabs(g(frame, x + 1, y) - g(frame, x - 1, y)) > 16) columnEdges[index] += 1;
        if (previous) activity[index] += std::fabs(g(frame, x, y) - g(*previous, x, y));
      }
    }
    previous = &frame;
  }
  // n frames give n - 1 steps of change. Both divisors are at least 1, so with no usable frame the
  // maps stay zero.
  float frameCount = float(std::max(n, 1));
  float steps = float(n < 2 ? 1 : n - 1);
  for (std::size_t i = 0; i < activity.size(); ++i) {
    rowEdges[i] /= frameCount;
    columnEdges[i] /= frameCount;
    activity[i] /= steps;
  }
}

// The two rows nearest either border count as lines, so a panel that runs into the frame edge is
// closed there. That also keeps y - 1 and y + 1 inside the map. Taking the best of three rows
// tolerates a line that drifts by one; x has to be a valid column.
bool Maps::onHorizontalLine(int x, int y) const {
  if (y <= 1 || y >= H - 2) return true;
  return std::max({at(rowEdges, x, y - 1), at(rowEdges, x, y), at(rowEdges, x, y + 1)}) >= lineEvidence;
}

bool Maps::onVerticalLine(int x, int y) const {
  if (x <= 1 || x >= W - 2) return true;
  return std::max({at(columnEdges, x - 1, y), at(columnEdges, x, y), at(columnEdges, x + 1, y)}) >= lineEvidence;
}

double Maps::meanActivity(const FrameRect& inside) const {
  int x0 = std::max(0, cell(inside.minX(), W));
  // The end is exclusive and at least one past the start, so a rectangle thinner than a cell still
  // reads one: with W 160, 0.5 to 0.504 reads column 80. A rectangle wholly outside the grid reads
  // nothing and gives 0.
  int x1 = std::min(W, std::max(cell(inside.maxX(), W), cell(inside.minX(), W) + 1));
  int y0 = std::max(0, cell(inside.minY(), H));
  int y1 = std::min(H, std::max(cell(inside.maxY(), H), cell(inside.minY(), H) + 1));
  double sum = 0;
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x, ++count) sum += at(activity, x, y);
  }
  return count ? sum / count : 0;
}

double Maps::meanActivityOutside(const FrameRect& rect) const {
  double sum = 0;
  int count = 0;
  // Samples every second cell in both directions and decides by the cell's centre. The result is 0
  // when the rectangle contains all the samples.
  for (int y = 0; y < H; y += 2) {
    for (int x = 0; x < W; x += 2) {
      if (rect.contains(FramePoint{(x + 0.5) / W, (y + 0.5) / H})) continue;
      sum += at(activity, x, y);
      ++count;
    }
  }
  return count ? sum / count : 0;
}

// Both ends are inclusive and are clipped to the grid first, so the part of a span beyond the
// frame does not lower the share. A span of a single cell or less gives 0.
double Maps::coverH(int y, int x0, int x1) const {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, W - 1);
  if (x0 >= x1 || y < 0 || y >= H) return 0;
  int count = 0;
  for (int x = x0; x <= x1; ++x) count += onHorizontalLine(x, y);
  return double(count) / (x1 - x0 + 1);
}

double Maps::coverV(int x, int y0, int y1) const {
  y0 = std::max(y0, 0);
  y1 = std::min(y1, H - 1);
  if (y0 >= y1 || x < 0 || x >= W) return 0;
  int count = 0;
  for (int y = y0; y <= y1; ++y) count += onVerticalLine(x, y);
  return double(count) / (y1 - y0 + 1);
}

// Finds the position where mean activity changes most sharply on the way from one position to
// another, with the end left out. With columns true it moves along x and averages over the rows a
// to b; otherwise the roles are swapped.
std::optional<int> Maps::activityStep(bool columns, int from, int to, int a, int b) const {
  if (from == to) return std::nullopt;
  int direction = from < to ? 1 : -1;
  int positions = columns ? W : H;
  int band = columns ? H : W;
  auto lineMean = [&](int p) {
    // Clamping repeats the border line when a window of 8 reaches past the grid.
    p = std::clamp(p, 0, positions - 1);
    double sum = 0;
    int count = 0;
    for (int k = std::max(a, 0); k <= std::min(b, band - 1); k += 2, ++count) {
      sum += columns ? at(activity, p, k) : at(activity, k, p);
    }
    return count ? sum / count : 0.0;
  };
  std::optional<int> best;
  double bestDifference = 0;
  for (int p = from; p != to; p += direction) {
    double behind = 0, ahead = 0;
    for (int k = 0; k < 8; ++k) {
      // The near window holds p and the 7 lines before it, the far one the 8 lines after it, so
      // the jump lies just beyond the returned position.
      behind += lineMean(p - k * direction);
      ahead += lineMean(p + (k + 1) * direction);
    }
    behind /= 8;
    ahead /= 8;
    double difference = std::fabs(ahead - behind);
    // The change has to be large both in levels and in proportion: 10 against 5 passes, since 5 *
    // 1.6 = 8 is below 10, while 10 against 6.5 fails, since 10.4 is not. On equal differences the
    // first position stays.
    if (difference > 3 && std::min(ahead, behind) * 1.6 < std::max(ahead, behind) && (!best || difference > bestDifference)) {
      best = p;
      bestDifference = difference;
    }
  }
  return best;
}

// Searches outwards for the four sides of a window around the face. Top and bottom come first,
// over a width guessed from the face, because the left and right searches need them to bound their
// own span.
Maps::Region Maps::grow(const FrameRect& face) const {
  int fx0 = cell(face.minX(), W), fx1 = cell(face.maxX(), W);
  int fy0 = cell(face.minY(), H), fy1 = cell(face.maxY(), H);
  int bw = std::max(fx1 - fx0, 4), bh = std::max(fy1 - fy0, 4);
  // The limits are measured from the far side of the face, so a side found as a line stays within
  // about 0.6 of the frame from there.
  int topLimit = std::max(fy1 - int(0.6 * H), 1), bottomLimit = std::min(fy0 + int(0.6 * H), H - 2);
  int leftLimit = std::max(fx1 - int(0.6 * W), 1), rightLimit = std::min(fx0 + int(0.6 * W), W - 2);
  Region r;
  // Named references, not a structured binding: the lambdas below use them,
  // which clang before 16 refuses (the fuzz builds compile with clang).
  Side& topSide = r.sides[0];
  Side& bottomSide = r.sides[1];
  Side& leftSide = r.sides[2];
  Side& rightSide = r.sides[3];
  // Each search sets its side's kind as well as returning the position; when no line is found
  // before the limit, the side falls back to the frame border.
  auto searchTop = [&](int y, int x0, int x1) {
    for (; y > topLimit; --y) {
      if (coverH(y, x0, x1) >= covered) return topSide = Side::line, y;
    }
    return topSide = Side::frame, 0;
  };
  auto searchBottom = [&](int y, int x0, int x1) {
    for (; y < bottomLimit; ++y) {
      if (coverH(y, x0, x1) >= covered) return bottomSide = Side::line, y;
    }
    return bottomSide = Side::frame, H - 1;
  };
  auto searchLeft = [&](int x, int y0, int y1) {
    for (; x > leftLimit; --x) {
      if (coverV(x, y0, y1) >= covered) return leftSide = Side::line, x;
    }
    return leftSide = Side::frame, 0;
  };
  auto searchRight = [&](int x, int y0, int y1) {
    for (; x < rightLimit; ++x) {
      if (coverV(x, y0, y1) >= covered) return rightSide = Side::line, x;
    }
    return rightSide = Side::frame, W - 1;
  };
  r.y1 = searchTop(fy0 - bh / 3, fx0 - bw / 2, fx1 + bw / 2);
  r.y2 = searchBottom(fy1 + bh / 2, fx0 - bw / 2, fx1 + bw / 2);
  r.x1 = searchLeft(fx0 - bw / 3, std::max(r.y1, fy0), std::min(fy1 + bh, r.y2));
  r.x2 = searchRight(fx1 + bw / 3, std::max(r.y1, fy0), std::min(fy1 + bh, r.y2));
  // The first searches used guessed spans, so the lines are tested again over the sides now found.
  // A line that fails is searched for further out, which changes the spans of the others, hence
  // the repeats, at most four.
  for (int pass = 0; pass < 4; ++pass) {
    bool changed = false;
    if (topSide == Side::line && coverH(r.y1, r.x1, r.x2) < covered) r.y1 = searchTop(r.y1 - 1, r.x1, r.x2), changed = true;
    if (bottomSide == Side::line && coverH(r.y2, r.x1, r.x2) < covered) r.y2 = searchBottom(r.y2 + 1, r.x1, r.x2), changed = true;
    if (leftSide == Side::line && coverV(r.x1, r.y1, r.y2) < covered) r.x1 = searchLeft(r.x1 - 1, r.y1, r.y2), changed = true;
    if (rightSide == Side::line && coverV(r.x2, r.y1, r.y2) < covered) r.x2 = searchRight(r.x2 + 1, r.y1, r.y2), changed = true;
    if (!changed) break;
  }
  // Only a side that found no line may be placed by a jump in activity; drawn lines have priority.
  auto step = [&](Side& side, int& value, bool columns, int from, int to, int a, int b) {
    if (side != Side::frame) return;
    if (auto found = activityStep(columns, from, to, a, b)) value = *found, side = Side::activity;
  };
  // A side is searched only when the face leaves room there. For a face in the bottom right corner
  // that means left and top, and the other two stay on the frame border.
  if (fx1 < 2 * W / 3) step(rightSide, r.x2, true, fx1 + bw / 2, W - 2, r.y1, r.y2);
  if (fx0 > W / 3) step(leftSide, r.x1, true, fx0 - bw / 2, 1, r.y1, r.y2);
  // The rows are searched after the columns so that they are averaged over the final x1 and x2.
  if (fy0 > H / 3) step(topSide, r.y1, false, fy0 - bh / 2, 1, r.x1, r.x2);
  if (fy1 < 2 * H / 3) step(bottomSide, r.y2, false, fy1 + bh, H - 2, r.x1, r.x2);
  return r;
}

std::vector<FrameRect> Maps::closedRegions() const {
  // Running counts make every segment coverage a constant-time read.
  std::vector<std::vector<int>> rowCounts(H, std::vector<int>(W + 1, 0));
  std::vector<std::vector<int>> columnCounts(W, std::vector<int>(H + 1, 0));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) rowCounts[y][x + 1] = rowCounts[y][x] + onHorizontalLine(x, y);
  }
  for (int x = 0; x < W; ++x) {
    for (int y = 0; y < H; ++y) columnCounts[x][y + 1] = columnCounts[x][y] + onVerticalLine(x, y);
  }
  // Both ends are inclusive: cells 10 to 29 are the count at 30 minus the count at 10, divided by
  // 20.
  auto rowCover = [&](int y, int a, int b) { return double(rowCounts[y][b + 1] - rowCounts[y][a]) / (b - a + 1); };
  auto columnCover = [&](int x, int a, int b) { return double(columnCounts[x][b + 1] - columnCounts[x][a]) / (b - a + 1); };
  std::vector<int> horizontal = findLines(H, W, [&](int y, int x) { return onHorizontalLine(x, y); });
  std::vector<int> vertical = findLines(W, H, [&](int x, int y) { return onVerticalLine(x, y); });
  std::vector<FrameRect> candidates;
  for (std::size_t i = 0; i < horizontal.size(); ++i) {
    for (std::size_t j = i + 1; j < horizontal.size(); ++j) {
      int top = horizontal[i], bottom = horizontal[j];
      int height = bottom - top;
      // Cheap size tests come before any coverage is read, as this runs for very many
      // combinations. With H 80 the height has to be 10 to 48 cells.
      if (height < H / 8 || height > int(0.6 * H)) continue;
      int marginY = std::max(height, 16) / 8;
      for (std::size_t k = 0; k < vertical.size(); ++k) {
        for (std::size_t l = k + 1; l < vertical.size(); ++l) {
          int left = vertical[k], right = vertical[l];
          int width = right - left;
          if (width < W / 10 || width > int(0.6 * W)) continue;
          double share = double(width) * height / (double(W) * H);
          if (share < 0.03 || share > 0.15) continue;
          bool onTop = top == 0, onBottom = bottom == H - 1, onLeft = left == 0, onRight = right == W - 1;
          if (onTop + onBottom + onLeft + onRight >= 3) continue;
          if (rowCover(top, left, right) < covered || rowCover(bottom, left, right) < covered ||
              columnCover(left, top, bottom) < covered || columnCover(right, top, bottom) < covered) {
            continue;
          }
          int marginX = std::max(width, 16) / 8;
          // A side may reach 80% and still miss its ends, as when unrelated lines nearly meet.
          // Both arms of a corner therefore need marks on 30% of the cells near it, unless the
          // corner touches the frame border.
          auto corner = [&](bool onEdge, int y, int xa, int xb, int x, int ya, int yb) {
            return onEdge || (rowCover(y, xa, xb) >= 0.3 && columnCover(x, ya, yb) >= 0.3);
          };
          if (!corner(onTop || onLeft, top, left, left + marginX, left, top, top + marginY) ||
              !corner(onTop || onRight, top, right - marginX, right, right, top, top + marginY) ||
              !corner(onBottom || onLeft, bottom, left, left + marginX, left, bottom - marginY, bottom) ||
              !corner(onBottom || onRight, bottom, right - marginX, right, right, bottom - marginY, bottom)) {
            continue;
          }
          // A side on the frame border is moved to a drawn line close by, up to 6% of the size
          // inwards, or 9 columns for W 160. The search starts at 2 because positions 0 and 1
          // count as lines anyway.
          int limitX = std::max(2, 6 * W / 100), limitY = std::max(2, 6 * H / 100);
          int l2 = left, r2 = right, t2 = top, b2 = bottom;
          if (onLeft) {
            for (int c = 2; c <= limitX; ++c) if (columnCover(c, t2, b2) >= covered) { l2 = c; break; }
          }
          if (onRight) {
            for (int j2 = 2; j2 <= limitX; ++j2) if (columnCover(W - 1 - j2, t2, b2) >= covered) { r2 = W - 1 - j2; break; }
          }
          // Uses the left and right sides already corrected, so columns outside the panel do not
          // spoil the coverage.
          if (onTop) {
            for (int r = 2; r <= limitY; ++r) if (rowCover(r, l2, r2) >= covered) { t2 = r; break; }
          }
          if (onBottom) {
            for (int j2 = 2; j2 <= limitY; ++j2) if (rowCover(H - 1 - j2, l2, r2) >= covered) { b2 = H - 1 - j2; break; }
          }
          FrameRect candidate = cellRect(l2, t2, r2, b2, W, H);
          // Boxes whose content hardly changes, such as still graphics, are left out.
          if (meanActivity(candidate) >= 2) candidates.push_back(candidate);
        }
      }
    }
  }
  // Largest first, so that of nested or mostly overlapping boxes the outer one is kept and the
  // later, smaller ones are dropped against it.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FrameRect& a, const FrameRect& b) { return a.area() > b.area(); });
  std::vector<FrameRect> kept;
  for (const FrameRect& candidate : candidates) {
    bool drop = std::any_of(kept.begin(), kept.end(), [&](const FrameRect& region) {
      return region.insetBy(-0.005, -0.005).contains(candidate) || overlapsMostly(candidate, region);
    });
    if (!drop) kept.push_back(candidate);
  }
  return kept;
}

std::vector<FrameRect> closedRegions(const std::vector<GreyFrame>& frames, int width, int height) {
  std::size_t usable = std::count_if(frames.begin(), frames.end(), [&](const GreyFrame& f) { return fits(f, width, height); });
  // Evidence from fewer than four frames is not used. The constructor skips misfitting frames
  // itself; the count here serves this test alone.
  if (usable < 4 || width < 9 || height < 9) return {};
  return Maps(frames, width, height).closedRegions();
}

}  // namespace dedava::OverlayDetector
