/*
 * Turns normalised boxes into crop windows in source pixels. A path over time is built one axis at
 * a time: axisPath turns the samples into ranges of allowed positions through axisNeeds, answers
 * with a single position if one lies in all the ranges, and otherwise hands the ranges to
 * narrowByNeighbours and then smoothedPath. The sample overload of window pairs the two axes by
 * index into keyframes and thins them with simplified. The other functions each work out one
 * rectangle or size in a single step, sharing the even rounding helpers. No state is kept between
 * calls.
 */
#include "reframing/reframe_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

double evenDown(double value) { return value - std::fmod(value, 2.0); }
// Expects a whole number, so callers apply ceil first: 341 gives 342 and 342 stays, but 2.5 would
// become 3, which is not even.
double evenUp(double value) { return value + std::fmod(value, 2.0); }

int evenAtLeastTwo(double value) {
  double even = evenDown(std::trunc(value));
  return static_cast<int>(std::max(even, 2.0));
}

// The fallback is the whole frame and not an empty rectangle, so callers get something to crop
// even when the edges lie outside the frame or almost touch.
FrameRect pixelsInside(double left, double top, double right, double bottom, const FrameRect& frame) {
  FrameRect inside = FrameRect(left, top, right - left, bottom - top).intersection(frame);
  if (inside.isNull() || inside.width() < 2 || inside.height() < 2) return frame;
  return inside;
}

// Takes the values by copy because it sorts them; the caller's order is untouched. For 1, 2, 3, 4
// it reads index 2 and returns 3, so the result is one of the values and not an average.
double upperMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

namespace {

// Smallest time span simplified divides by.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// A fixed number of passes with no test for convergence, so the work in smoothedPath grows as 400
// times the sample count.
constexpr int kSmoothingSweeps = 400;

// Raised to `low`, then lowered to `high` (so `high` wins when they cross).
double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

struct Range {
  double start = 0;
  double end = 0;
};

// What one sample asks of the window's position along one axis.
struct AxisNeed {
  // Positions that show the boxes with the margin; starts out ordered and inside 0 to slack.
  Range corridor;
  // Position that centres the boxes, not clamped, so it can lie outside the corridor; absent for a
  // sample without boxes.
  std::optional<double> ideal;
  // Positions that just show the boxes without a margin; absent without boxes. The start can
  // exceed the end when the boxes fill the span, and narrowByNeighbours then finds no overlap with
  // it.
  std::optional<Range> hard;
};

double lowOf(const FrameRect& box, ReframeGeometry::Axis axis) {
  return axis == ReframeGeometry::Axis::horizontal ? box.minX() : box.minY();
}
double highOf(const FrameRect& box, ReframeGeometry::Axis axis) {
  return axis == ReframeGeometry::Axis::horizontal ? box.maxX() : box.maxY();
}

// Works in pixels along one axis and returns one entry per sample in the same order. With extent
// 1920, span 606 and a box from 0.4 to 0.5, the box covers 768 to 960 and the margin is 24.24. The
// corridor is then 379 to 743, the hard range 354 to 768 and the ideal position 561.
std::optional<std::vector<AxisNeed>> axisNeeds(const std::vector<ReframeGeometry::Required>& samples, double extent,
                                               double span, double slack, ReframeGeometry::Axis axis) {
  std::vector<AxisNeed> needs;
  for (const auto& sample : samples) {
    if (sample.boxes.empty()) {
      // Without boxes the whole slack is allowed, so this sample never restricts the others.
      needs.push_back(AxisNeed{Range{0, slack}, std::nullopt, std::nullopt});
      continue;
    }
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const auto& box : sample.boxes) {
      low = std::min(low, lowOf(box, axis) * extent);
      high = std::max(high, highOf(box, axis) * extent);
    }
    // Half a pixel of excess is tolerated, so boxes that fill the window up to rounding are not
    // refused. One sample that does not fit refuses the whole path.
    if (high - low > span + 0.5) return std::nullopt;
    // The margin is 4 % of the span, or half of the free room when that is smaller, so asking for
    // it can't make a fitting box unplaceable.
    double margin = std::min((span - (high - low)) / 2, 0.04 * span);
    // The start is rounded up and the end down, so a whole position between them keeps the full
    // margin on both sides.
    double a = clampTo(std::ceil(high + margin - span), 0, slack);
    double b = clampTo(std::floor(low - margin), 0, slack);
    Range hard{clampTo(std::ceil(high - span), 0, slack), clampTo(std::floor(low), 0, slack)};
    // Rounding can cross the two ends when the boxes fill the window: with span 100 and boxes from
    // 10.3 to 110.3, a is 11 and b is 10. Ordering them keeps the corridor usable by clampTo.
    needs.push_back(AxisNeed{Range{std::min(a, b), std::max(a, b)}, (low + high) / 2 - span / 2, hard});
  }
  return needs;
}

// Narrows each corridor so the window also holds its neighbours' boxes where
// it can: both neighbours, else the next one, else the previous one.
void narrowByNeighbours(std::vector<AxisNeed>& needs) {
  std::vector<Range> narrowed;
  for (std::size_t i = 0; i < needs.size(); ++i) {
    // Neighbours contribute their hard range, without the margin, which leaves more room for an
    // overlap than their corridor would.
    const Range* previous = i > 0 && needs[i - 1].hard ? &*needs[i - 1].hard : nullptr;
    const Range* next = i + 1 < needs.size() && needs[i + 1].hard ? &*needs[i + 1].hard : nullptr;
    const std::vector<std::vector<const Range*>> tries = {{previous, next}, {next}, {previous}};
    Range chosen = needs[i].corridor;
    for (const auto& attempt : tries) {
      Range trial = needs[i].corridor;
      for (const Range* range : attempt) {
        // A missing neighbour adds no limit, so an attempt made up of missing neighbours succeeds
        // with the sample's own corridor.
        if (range == nullptr) continue;
        trial.start = std::max(trial.start, range->start);
        trial.end = std::min(trial.end, range->end);
      }
      // The first attempt that leaves a position wins. With a corridor of 379 to 743 and a next
      // hard range of 700 to 900, the result is 700 to 743; if no attempt works, the corridor
      // stays as it was.
      if (trial.start <= trial.end) {
        chosen = trial;
        break;
      }
    }
    narrowed.push_back(chosen);
  }
  for (std::size_t i = 0; i < needs.size(); ++i) needs[i].corridor = narrowed[i];
}

// Starts from the clamped ideal positions and relaxes them like a string pulled taut through the
// corridors. Sample times play no part; neighbours count equally whatever their distance in time.
std::vector<double> smoothedPath(const std::vector<AxisNeed>& needs, double slack) {
  const std::size_t count = needs.size();
  // Samples before the first box take the first known ideal, and later ones without boxes hold the
  // last one, so empty samples don't pull the window back to the middle.
  double target = slack / 2;
  for (const auto& need : needs) {
    if (need.ideal) {
      target = *need.ideal;
      break;
    }
  }
  std::vector<double> positions;
  for (const auto& need : needs) {
    if (need.ideal) target = *need.ideal;
    positions.push_back(clampTo(target, need.corridor.start, need.corridor.end));
  }
  if (count >= 2) {
    for (int sweep = 0; sweep < kSmoothingSweeps; ++sweep) {
      // The ends have one neighbour and simply follow it as far as their corridor allows, so the
      // path has no reason to move before it must.
      positions[0] = clampTo(positions[1], needs[0].corridor.start, needs[0].corridor.end);
      for (std::size_t i = 1; i < count; ++i) {
        // Updates in place: the left neighbour already holds this sweep's value, the right one
        // still the previous sweep's. Clamping at every step keeps the path inside the corridors
        // throughout.
        double value = i + 1 < count ? (positions[i - 1] + positions[i + 1]) / 2 : positions[i - 1];
        positions[i] = clampTo(value, needs[i].corridor.start, needs[i].corridor.end);
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Clamped once more after rounding, so that rounding can't carry a position out of its
    // corridor.
    positions[i] = clampTo(std::round(positions[i]), needs[i].corridor.start, needs[i].corridor.end);
  }
  return positions;
}

}  // namespace

// The limiting side is taken whole and the other derived from it. A 1920 × 1080 source with aspect
// 0.5625 gives a width of 607.5, cut to 607 and then 606, at height 1080.
ReframeGeometry::WindowSize ReframeGeometry::windowSize(FrameSize source, double aspect) {
  double width = 0;
  double height = 0;
  if (aspect < source.width / source.height) {
    width = std::floor(source.height * aspect);
    height = source.height;
  } else {
    width = source.width;
    height = std::floor(source.width / aspect);
  }
  return WindowSize{evenAtLeastTwo(width), evenAtLeastTwo(height)};
}

ReframePlan::Window ReframeGeometry::window(const FrameRect& around, FrameSize source, double aspect, double time) {
  const double sourceWidth = source.width;
  const double sourceHeight = source.height;
  // The height must hold the box, hold its width at this aspect, and reach the minimum. In 1920 ×
  // 1080 with aspect 0.5625, a box 0.1 wide and 0.2 high asks for 341.33, 216 and 108; the largest
  // leads to a window of 194 × 342.
  double needed = std::max({sourceHeight * around.height(), sourceWidth * around.width() / aspect, 0.1 * sourceHeight});
  double largestHeight = evenDown(std::floor(std::min(sourceWidth / aspect, sourceHeight)));
  // The upper limit is applied last, so a box larger than the largest window is not shown whole.
  double height = std::min(std::max(evenUp(std::ceil(needed)), 2.0), largestHeight);
  if (largestHeight < 2) height = 2;
  double largestWidth = evenDown(std::floor(sourceWidth));
  double width = std::min(std::max(evenUp(std::ceil(aspect * height)), 2.0), largestWidth);
  if (largestWidth < 2) width = 2;

  double x = std::round(sourceWidth * around.midX() - width / 2);
  double y = std::round(sourceHeight * around.midY() - height / 2);
  // The outer maximum matters when the window is larger than the source, where the upper limit is
  // negative: the position then becomes 0.
  x = std::max(std::min(std::max(x, 0.0), sourceWidth - width), 0.0);
  y = std::max(std::min(std::max(y, 0.0), sourceHeight - height), 0.0);
  return ReframePlan::Window{static_cast<int>(width), static_cast<int>(height), {{time, x, y}}};
}

// Returns as many positions as there are samples, which window relies on when it indexes both
// axes; without samples it returns the single centred position.
std::optional<std::vector<double>> ReframeGeometry::axisPath(const std::vector<Required>& samples, double extent,
                                                             double span, Axis axis) {
  const double slack = std::max(extent - span, 0.0);
  if (samples.empty()) return std::vector<double>{std::round(slack / 2)};
  auto needs = axisNeeds(samples, extent, span, slack, axis);
  if (!needs) return std::nullopt;

  double latestStart = -std::numeric_limits<double>::infinity();
  double earliestEnd = std::numeric_limits<double>::infinity();
  for (const auto& need : *needs) {
    latestStart = std::max(latestStart, need.corridor.start);
    earliestEnd = std::min(earliestEnd, need.corridor.end);
  }
  // The corridors overlap in a common range exactly when the latest start is not past the earliest
  // end.
  if (latestStart <= earliestEnd) {
    // One position serves every sample: centre it on all boxes together.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const auto& sample : samples) {
      for (const auto& box : sample.boxes) {
        low = std::min(low, lowOf(box, axis));
        high = std::max(high, highOf(box, axis));
      }
    }
    // Still infinite means that no sample has a box, and the window goes to the middle of the
    // slack.
    double centre = std::isinf(low) ? slack / 2 : extent * (low + high) / 2 - span / 2;
    double still = std::round(clampTo(centre, latestStart, earliestEnd));
    return std::vector<double>(samples.size(), still);
  }
  narrowByNeighbours(*needs);
  return smoothedPath(*needs, slack);
}

std::optional<ReframePlan::Window> ReframeGeometry::window(const std::vector<Required>& samples, FrameSize source,
                                                           WindowSize size) {
  // Without a sample there is no time to put a keyframe at.
  if (samples.empty()) return std::nullopt;
  // Both axes must succeed; boxes too large along either one leave no window.
  auto xs = axisPath(samples, source.width, size.width, Axis::horizontal);
  if (!xs) return std::nullopt;
  auto ys = axisPath(samples, source.height, size.height, Axis::vertical);
  if (!ys) return std::nullopt;
  std::vector<ReframePlan::Keyframe> keyframes;
  for (std::size_t i = 0; i < samples.size(); ++i) keyframes.push_back({samples[i].time, (*xs)[i], (*ys)[i]});
  bool still = std::all_of(keyframes.begin(), keyframes.end(), [&](const ReframePlan::Keyframe& keyframe) {
    return keyframe.x == keyframes.front().x && keyframe.y == keyframes.front().y;
  });
  // One keyframe is enough for a still window, because Window::origin holds its position before
  // and after it. Positions were rounded, so the exact comparison above is meaningful.
  if (still) keyframes.resize(1);
  else keyframes = simplified(keyframes);
  return ReframePlan::Window{size.width, size.height, std::move(keyframes)};
}

// Each inner keyframe is compared with the line from the last kept keyframe to the one after it.
// For x of 0, 10 and 20 at times 0, 1 and 2 the line gives 10 at time 1, so the middle one goes.
// The first and last are kept, which preserves the ends of the movement.
std::vector<ReframePlan::Keyframe> ReframeGeometry::simplified(const std::vector<ReframePlan::Keyframe>& keyframes) {
  if (keyframes.size() < 3) return keyframes;
  std::vector<ReframePlan::Keyframe> kept{keyframes.front()};
  for (std::size_t i = 1; i + 1 < keyframes.size(); ++i) {
    const auto& anchor = kept.back();
    const auto& current = keyframes[i];
    const auto& next = keyframes[i + 1];
    double span = next.time - anchor.time;
    // Keyframes at the same time would otherwise divide by zero; the negated test catches
    // not-a-number too.
    if (!(span > kEpsilon)) span = kEpsilon;
    double u = (current.time - anchor.time) / span;
    double offX = std::abs(anchor.x + (next.x - anchor.x) * u - current.x);
    double offY = std::abs(anchor.y + (next.y - anchor.y) * u - current.y);
    // The anchor refers into kept and may dangle after this push, so nothing after it in the loop
    // body may use it.
    if (offX > 1 || offY > 1) kept.push_back(current);
  }
  kept.push_back(keyframes.back());
  return kept;
}

// Uses the horizontal extent of the boxes alone. In 1920 × 1080, boxes from 0.4 to 0.5 need 207
// pixels with the spare room, so the 4:3 width of 1440 wins and the region starts at 144.
FrameRect ReframeGeometry::fitRegion(const std::vector<FrameRect>& boxes, FrameSize source) {
  const double evenWidth = evenDown(source.width);
  const double evenHeight = evenDown(source.height);
  if (boxes.empty()) return FrameRect(0, 0, evenWidth, evenHeight);
  double left = std::numeric_limits<double>::infinity();
  double right = -std::numeric_limits<double>::infinity();
  for (const auto& box : boxes) {
    left = std::min(left, box.minX());
    right = std::max(right, box.maxX());
  }
  left *= source.width;
  right *= source.width;
  double width = std::max((right - left) * 1.08, source.height * 4 / 3);
  width = evenDown(std::ceil(std::min(width, evenWidth)));
  double x = std::round((left + right) / 2 - width / 2);
  // A region near the border is shifted inwards and not made narrower.
  x = std::min(std::max(x, 0.0), source.width - width);
  return FrameRect(x, 0, width, evenHeight);
}

// Snaps the edges and not the size: the difference of two even edges is even, so the width and
// height are too. An edge at 195.3 rounds to 195 and then goes down to 194.
FrameRect ReframeGeometry::pixels(const FrameRect& rect, FrameSize source) {
  // For an odd source size the frame leaves out the last column or row, so the fallback is even as
  // well.
  FrameRect frame(0, 0, evenDown(source.width), evenDown(source.height));
  double left = evenDown(std::round(rect.minX() * source.width));
  double top = evenDown(std::round(rect.minY() * source.height));
  double right = evenDown(std::round(rect.maxX() * source.width));
  double bottom = evenDown(std::round(rect.maxY() * source.height));
  return pixelsInside(left, top, right, bottom, frame);
}

}  // namespace dedava
