// The two banded automatic layouts: a camera overlay above the content
// (stack) and two people side by side, one above the other (split).
#include "reframing/reframe_planner.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

bool faceOfFacecam(const FrameRect& face, const Facecam& facecam) {
  double ratio = face.height() / facecam.face.height();
  return facecam.bounds.contains(FramePoint{face.midX(), face.midY()}) && ratio >= 0.5 && ratio <= 1.5;
}

// Used both to choose the overlay and to place its window, so both steps agree on which faces
// count. One sample may yield several.
std::vector<FrameRect> facecamFaces(const ReframeAnalysis::Sample& sample, const Facecam& facecam) {
  std::vector<FrameRect> faces;
  for (const auto& face : sample.faces) {
    if (faceOfFacecam(face, facecam)) faces.push_back(face);
  }
  return faces;
}

// Returns the first overlay in list order, not the best, whose face shows in at least 40 percent
// of the samples: 4 of 10 are enough. Without samples the threshold is 0 and the first overlay
// would pass, so stacked checks for samples beforehand. The pointer refers into the caller's
// vector.
const Facecam* chosenFacecam(const ReframeAnalysis::Shot& shot, const std::vector<Facecam>& facecams) {
  for (const auto& facecam : facecams) {
    std::size_t showing = 0;
    for (const auto& sample : shot.samples) {
      if (!facecamFaces(sample, facecam).empty()) ++showing;
    }
    if (static_cast<double>(showing) >= 0.4 * static_cast<double>(shot.samples.size())) return &facecam;
  }
  return nullptr;
}

// A face like the camera's that stays in one place elsewhere in the picture
// means the camera window is part of the content, not an overlay on it.
bool hasSteadyRival(const ReframeAnalysis::Shot& shot, const Facecam& facecam) {
  const auto& face = facecam.face;
  // One list per sample, empty ones included, so that the count below is a count of samples.
  std::vector<std::vector<FrameRect>> rivals;
  for (const auto& sample : shot.samples) {
    std::vector<FrameRect> list;
    for (const auto& candidate : sample.faces) {
      double ratio = candidate.height() / face.height();
      bool outside = !facecam.bounds.contains(FramePoint{candidate.midX(), candidate.midY()});
      // A rival must share the camera face's row or its column, within half a face height or
      // width. Similar faces placed diagonally from it are ignored.
      bool level = std::abs(candidate.midY() - face.midY()) < face.height() / 2;
      bool inLine = std::abs(candidate.midX() - face.midX()) < face.width() / 2;
      if (outside && ratio >= 0.6 && ratio <= 1.5 && (level || inLine)) list.push_back(candidate);
    }
    rivals.push_back(std::move(list));
  }
  // The rival's own sample counts as well: with 10 samples, it has to be near the same place in 5
  // including its own.
  const double needed = 0.5 * static_cast<double>(shot.samples.size());
  for (const auto& list : rivals) {
    for (const auto& rival : list) {
      std::size_t seen = 0;
      for (const auto& other : rivals) {
        // Each sample is compared with the one fixed rival position, not with the sample before
        // it, so a face that drifts slowly across the picture does not add up to a steady one.
        bool near = std::any_of(other.begin(), other.end(), [&](const FrameRect& candidate) {
          return std::abs(candidate.midX() - rival.midX()) < 0.03 && std::abs(candidate.midY() - rival.midY()) < 0.05;
        });
        if (near) ++seen;
      }
      if (static_cast<double>(seen) >= needed) return true;
    }
  }
  return false;
}

FrameRect inPixels(const FrameRect& box, FrameSize source) {
  return FrameRect(box.minX() * source.width, box.minY() * source.height, box.width() * source.width,
                   box.height() * source.height);
}

// Plans the camera band as if the overlay were a picture of its own, then moves the result onto
// the source. That keeps the crop from wandering outside the overlay.
std::optional<ReframePlan::Window> cameraWindow(const ReframeAnalysis::Shot& shot, const Facecam& facecam,
                                                FrameSize source, double aspect) {
  const auto& bounds = facecam.bounds;
  FrameRect faces = FrameRect::null();
  for (const auto& sample : shot.samples) {
    for (const auto& face : facecamFaces(sample, facecam)) faces = faces.united(face);
  }
  // The inset trims the overlay's rim, and the union brings back rim that a face reaches into.
  // Bounds from 0.7 to 1.0 shrink to 0.718 to 0.982, but a face ending at 0.99 extends the region
  // to 0.99. Intersecting with the bounds stops a face from pulling in content around the overlay.
  FrameRect region = bounds.insetBy(0.06 * bounds.width(), 0.06 * bounds.height())
                         .united(faces.intersection(bounds));
  FrameRect camera = inPixels(region, source);
  // The tallest band that fits the region: limited by width when the region is narrower than the
  // band's shape, else by height.
  double height = std::min(camera.width() / (3 * aspect), camera.height());
  ReframeGeometry::WindowSize size{evenAtLeastTwo(3 * aspect * height), evenAtLeastTwo(height)};

  std::vector<ReframeGeometry::Required> required;
  for (const auto& sample : shot.samples) {
    ReframeGeometry::Required entry{sample.time, {}};
    for (const auto& face : facecamFaces(sample, facecam)) {
      FrameRect pixels = inPixels(face, source);
      // Boxes must be shares of the size given to the window call, here the camera region. A face
      // starting at pixel 1500 in a region starting at 1400 and 400 wide gets x = 0.25.
      FrameRect relative((pixels.minX() - camera.minX()) / camera.width(),
                         (pixels.minY() - camera.minY()) / camera.height(), pixels.width() / camera.width(),
                         pixels.height() / camera.height());
      auto inside = relative.intersection(FrameRect::unit());
      if (!inside.isNull()) entry.boxes.push_back(inside);
    }
    // A sample without a face still adds its time, with no boxes.
    required.push_back(std::move(entry));
  }
  auto window = ReframeGeometry::window(required, FrameSize{camera.width(), camera.height()}, size);
  if (!window) return std::nullopt;
  // The keyframes are relative to the camera region until its corner is added. Rounding after the
  // addition puts them on whole source pixels.
  for (auto& keyframe : window->keyframes) {
    keyframe.x = std::round(keyframe.x + camera.minX());
    keyframe.y = std::round(keyframe.y + camera.minY());
  }
  return window;
}

// The content band sits beside the camera where it can, else in the middle.
std::optional<ReframePlan::Window> contentWindow(const ReframeAnalysis::Shot& shot, const Facecam& facecam,
                                                 FrameSize source, double aspect) {
  const auto size = ReframeGeometry::windowSize(source, 1.5 * aspect);
  const double half = size.width / source.width / 2;
  double centre = 0.5;
  if (facecam.bounds.midX() < 0.5) {
    // The centre moves only if standing beside the overlay carries it past the middle. For an
    // overlay ending at 0.25 and a half width of 0.2375, beside is 0.4875; the centre stays at 0.5
    // and the column starts at 0.2625, already clear of the overlay.
    double beside = facecam.bounds.maxX() + half;
    if (beside >= 0.5) centre = beside;
  } else {
    double beside = facecam.bounds.minX() - half;
    if (beside < 0.5) centre = beside;
  }
  // Applied last, so a very wide overlay may be partly covered by the column instead of pushing it
  // out of the frame.
  centre = std::min(std::max(centre, half), 1 - half);
  std::vector<ReframeGeometry::Required> required;
  for (const auto& sample : shot.samples) {
    // The same small box around the centre is required at each sample, which gives the window call
    // a target that does not move.
    required.push_back({sample.time, {FrameRect(centre - 0.01, 0.45, 0.02, 0.1)}});
  }
  return ReframeGeometry::window(required, source, size);
}

}  // namespace

// Gives up, so that the caller can try another layout, unless an overlay is chosen, it has no
// steady rival and both windows can be made.
std::optional<ReframePlanner::Framing> ReframePlanner::stacked(const ReframeAnalysis::Shot& shot,
                                                               const std::vector<Facecam>& facecams,
                                                               FrameSize source, double aspect) {
  if (!(aspect < 1) || shot.samples.empty() || facecams.empty()) return std::nullopt;
  const Facecam* facecam = chosenFacecam(shot, facecams);
  if (facecam == nullptr || hasSteadyRival(shot, *facecam)) return std::nullopt;
  auto camera = cameraWindow(shot, *facecam, source, aspect);
  if (!camera) return std::nullopt;
  auto content = contentWindow(shot, *facecam, source, aspect);
  if (!content) return std::nullopt;
  return Framing{ReframePlan::Layout::stack({{1.0 / 3, *camera, false}, {2.0 / 3, *content, false}}),
                 ReframePlan::Kind::stack};
}

namespace {

// The three alternative requirement lists of one band, most preferred first:
// tall wide boxes, wide boxes, close boxes.
using BandLists = std::array<std::vector<ReframeGeometry::Required>, 3>;

// The minimum width is in source pixels and the output height in output pixels; bandWindow
// compares the latter with source heights only through an enlargement factor.
struct BandContext {
  FrameSize source;
  double bandAspect = 0;
  double minimumWidth = 0;
  double outputHeight = 0;
};

// Re-expresses boxes as shares of a column, clipped at its sides; vertical values stay as they
// are. In a 1000 pixel source with a column from 500 to 1000, a box from 0.4 to 0.75 becomes 0 to
// 0.5. A box wholly outside stays in the list with zero width.
BandLists withinColumns(const BandLists& lists, double offset, double columnWidth, double sourceWidth) {
  BandLists moved = lists;
  for (auto& list : moved) {
    for (auto& required : list) {
      for (auto& box : required.boxes) {
        double x = std::max((sourceWidth * box.minX() - offset) / columnWidth, 0.0);
        double width = std::max(std::min((sourceWidth * box.maxX() - offset) / columnWidth, 1.0) - x, 0.0);
        box = FrameRect(x, box.minY(), width, box.height());
      }
    }
  }
  return moved;
}

// Finds one band's window between two horizontal shares of the source. The work is done in the
// column's own coordinates, and the column's offset is added to the keyframes at the end.
std::optional<ReframePlan::Window> bandWindow(const BandLists& given, double from, double to,
                                              const BandContext& context) {
  const double sourceWidth = context.source.width;
  const double sourceHeight = context.source.height;
  const bool whole = from <= 0 && to >= 1;
  double offset = 0;
  double columnWidth = sourceWidth;
  if (!whole) {
    // Rounding goes inwards on both sides, so the column never takes in a pixel beyond the given
    // limits: at width 1920, a right limit of 0.499 is 958.08 and becomes 958.
    offset = std::ceil(from * sourceWidth);
    columnWidth = std::floor(to * sourceWidth) - offset;
  }
  // Has to come before withinColumns, which divides by this width; limits that leave no column end
  // here too.
  if (columnWidth < 2) return std::nullopt;
  const BandLists lists = whole ? given : withinColumns(given, offset, columnWidth, sourceWidth);

  std::vector<double> heights;
  for (const auto& required : lists[1]) {
    for (const auto& box : required.boxes) {
      // The band height needed to hold this box both ways. A box 432 pixels high and 576 wide in a
      // band of aspect 1.125 needs 576 / 1.125 = 512.
      heights.push_back(std::max(sourceHeight * box.height(), columnWidth * box.width() / context.bandAspect));
    }
  }
  // Without a single wide box there is nothing to size the band by, even if close boxes exist.
  if (heights.empty()) return std::nullopt;
  const double typical = upperMedian(heights);
  // Starts from the typical height, raised to reach the minimum width, then limited by the column
  // and by 1.5 times the typical height, a limit that itself is at least 0.4 of the source height.
  // With typical 500, minimum width 900 and aspect 1.125 in a 1920x1080 source, 800 is wanted but
  // the limit is 750.
  double height = std::min({std::max(typical, context.minimumWidth / context.bandAspect),
                            columnWidth / context.bandAspect,
                            std::min(std::max(1.5 * typical, 0.4 * sourceHeight), sourceHeight)});
  // A band enlarged more than four times to fill half the output is too soft.
  if (context.outputHeight / 2 > 4 * height) return std::nullopt;
  ReframeGeometry::WindowSize size{evenAtLeastTwo(context.bandAspect * height), evenAtLeastTwo(height)};

  // Takes the first list whose boxes can be followed on both axes at this size. Later lists are
  // tried only when a path is missing; a failed window call after that ends the search.
  for (const auto& list : lists) {
    if (!ReframeGeometry::axisPath(list, columnWidth, size.width, ReframeGeometry::Axis::horizontal)) continue;
    if (!ReframeGeometry::axisPath(list, sourceHeight, size.height, ReframeGeometry::Axis::vertical)) continue;
    auto window = ReframeGeometry::window(list, FrameSize{columnWidth, sourceHeight}, size);
    if (!window) return std::nullopt;
    // Only x is shifted, because a column spans the full height of the source.
    for (auto& keyframe : window->keyframes) keyframe.x += offset;
    return window;
  }
  return std::nullopt;
}

// Whether the samples show two people of similar height side by side around
// the middle, and never more than two.
bool showsTwoSideBySide(const ReframePlanner::Subjects& subjects) {
  std::size_t similar = 0;
  std::vector<double> midpoints;
  std::vector<double> levels;
  for (const auto& list : subjects) {
    // A single sample with three or more people rejects the whole shot, while samples with fewer
    // than two are only skipped.
    if (list.size() > 2) return false;
    if (list.size() != 2) continue;
    double shorter = std::min(list[0].height(), list[1].height());
    double taller = std::max(list[0].height(), list[1].height());
    if (shorter >= 0.65 * taller) ++similar;
    midpoints.push_back((list[0].midX() + list[1].midX()) / 2);
    levels.push_back(std::abs(list[0].midY() - list[1].midY()));
  }
  // Skipped samples still count in the total: of 10 samples, 6 must show a pair of similar height.
  // Passing this test also means the midpoints and levels are not empty when their medians are
  // taken.
  if (subjects.empty() || static_cast<double>(similar) < 0.6 * static_cast<double>(subjects.size())) return false;
  // People centred at 0.3 and 0.72 have their midpoint at 0.51, well within 0.15 of the middle.
  // Medians let a few odd samples pass.
  return std::abs(upperMedian(midpoints) - 0.5) <= 0.15 && upperMedian(levels) <= 0.2;
}

// The left person supplies the top band and the right person the bottom one.
struct SplitLists {
  BandLists top;
  BandLists bottom;
  std::vector<double> spacing;  // pixels between the wide boxes' centres
  // Left box first. They serve to test whether a divider really runs between the two people.
  std::vector<std::pair<FrameRect, FrameRect>> closePairs;
};

SplitLists splitLists(const ReframeAnalysis::Shot& shot, const ReframePlanner::Subjects& subjects, double width) {
  SplitLists result;
  for (std::size_t i = 0; i < shot.samples.size(); ++i) {
    const double time = shot.samples[i].time;
    // Each sample gets an entry in all six lists before it can be skipped, so the lists share the
    // same times. The pushes through back() below rely on this entry being there.
    for (auto* lists : {&result.top, &result.bottom}) {
      for (auto& list : *lists) list.push_back({time, {}});
    }
    if (i >= subjects.size() || subjects[i].size() != 2) continue;
    auto pair = subjects[i];
    // Subjects may come in either order; sorting by centre decides who is left, and so who goes on
    // top.
    std::stable_sort(pair.begin(), pair.end(), [](const FrameRect& a, const FrameRect& b) { return a.midX() < b.midX(); });
    auto wideLeft = wideSubjectBox(pair[0]);
    auto wideRight = wideSubjectBox(pair[1]);
    auto closeLeft = closeSubjectBox(pair[0]);
    auto closeRight = closeSubjectBox(pair[1]);
    if (wideLeft) {
      // The preferred box reaches 30 percent further down for the top person and, below, 30
      // percent further up for the bottom person. A wide box from 0.2 to 0.7 becomes 0.2 to 0.85
      // on top, or 0.05 to 0.7 at the bottom.
      FrameRect tall(wideLeft->minX(), wideLeft->minY(), wideLeft->width(), 1.3 * wideLeft->height());
      auto inside = tall.intersection(FrameRect::unit());
      if (!inside.isNull()) result.top[0].back().boxes.push_back(inside);
      result.top[1].back().boxes.push_back(*wideLeft);
    }
    if (wideRight) {
      FrameRect tall(wideRight->minX(), wideRight->minY() - 0.3 * wideRight->height(), wideRight->width(),
                     1.3 * wideRight->height());
      auto inside = tall.intersection(FrameRect::unit());
      if (!inside.isNull()) result.bottom[0].back().boxes.push_back(inside);
      result.bottom[1].back().boxes.push_back(*wideRight);
    }
    if (closeLeft) result.top[2].back().boxes.push_back(*closeLeft);
    if (closeRight) result.bottom[2].back().boxes.push_back(*closeRight);
    if (wideLeft && wideRight) result.spacing.push_back(width * (wideRight->midX() - wideLeft->midX()));
    if (closeLeft && closeRight) result.closePairs.emplace_back(*closeLeft, *closeRight);
  }
  return result;
}

}  // namespace

// Produces both rows or nothing. Columns on either side of a divider are preferred, with the whole
// picture as second choice for both bands.
std::optional<std::vector<ReframePlan::Row>> ReframePlanner::split(
    const ReframeAnalysis::Shot& shot, const Subjects& subjects, FrameSize source, double aspect,
    const std::vector<ReframeAnalysis::Divider>& dividers, double outputHeight) {
  if (shot.samples.empty() || !showsTwoSideBySide(subjects)) return std::nullopt;
  const SplitLists lists = splitLists(shot, subjects, source.width);
  // Asks for a band nearly as wide as the distance between the two people: centres at 0.3 and 0.7
  // of 1920 pixels are 768 apart, which gives 729.6. Without a measured distance the full source
  // width is asked for.
  const double minimumWidth = lists.spacing.empty() ? source.width : 0.95 * upperMedian(lists.spacing);
  const BandContext context{source, 2 * aspect, minimumWidth, outputHeight};
  auto rows = [](const ReframePlan::Window& top, const ReframePlan::Window& bottom) {
    return std::vector<ReframePlan::Row>{{0.5, top, false}, {0.5, bottom, false}};
  };

  std::vector<const ReframeAnalysis::Divider*> used;
  for (const auto& divider : dividers) {
    // A divider counts if its time overlaps the shot; one that ends exactly when the shot starts
    // does not.
    if (!(divider.start < shot.end && shot.start < divider.end)) continue;
    // Every pair of close boxes must lie clear of the divider, though touching its edge is
    // allowed. With no pairs recorded the test passes.
    bool separates = std::all_of(lists.closePairs.begin(), lists.closePairs.end(), [&](const auto& pair) {
      return pair.first.maxX() <= divider.minX && pair.second.minX() >= divider.maxX;
    });
    if (separates) used.push_back(&divider);
  }
  if (!used.empty()) {
    // These starting values are replaced by the first divider. With several, the columns end at
    // the outermost edges, so the strip between them belongs to neither band.
    double leftmost = 1;
    double rightmost = 0;
    for (const auto* divider : used) {
      leftmost = std::min(leftmost, divider->minX);
      rightmost = std::max(rightmost, divider->maxX);
    }
    // The extra 0.001, about 2 pixels at width 1920, keeps the divider's edge out of both columns.
    auto top = bandWindow(lists.top, 0, leftmost - 0.001, context);
    auto bottom = bandWindow(lists.bottom, rightmost + 0.001, 1, context);
    if (top && bottom) return rows(*top, *bottom);
  }
  // Both bands are planned again even if only one failed, so a result never mixes a column crop
  // with a crop from the whole picture.
  auto top = bandWindow(lists.top, 0, 1, context);
  auto bottom = bandWindow(lists.bottom, 0, 1, context);
  if (top && bottom) return rows(*top, *bottom);
  return std::nullopt;
}

}  // namespace dedava
