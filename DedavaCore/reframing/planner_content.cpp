// Planning a picture that sits between black bars: the analysis and the
// overrides are re-expressed inside the picture, planned there, and the
// plan's windows moved back onto the whole source.
#include "reframing/reframe_planner.h"

#include <cmath>

namespace dedava {

namespace {

// The smallest picture, as a share of each side, worth planning inside.
constexpr double kSmallestContent = 0.2;

// Converts shares of the whole source into shares of the picture between the bars. It divides by
// the picture's sides, so it needs a content rectangle with area; plan checks that first.
struct ContentFrame {
  FrameRect content;

  // For content from 0.125 to 0.875 vertically, a box at y 0.2 with height 0.3 becomes y 0.1 with
  // height 0.4. What lies in the bars is clipped away, so the result may be empty and callers have
  // to test for that.
  FrameRect inside(const FrameRect& rect) const {
    return FrameRect((rect.minX() - content.minX()) / content.width(), (rect.minY() - content.minY()) / content.height(),
                     rect.width() / content.width(), rect.height() / content.height())
        .intersection(FrameRect::unit());
  }
  // Not clipped, unlike inside: a result outside 0 to 1 tells the caller that the position is in a
  // bar.
  double insideX(double x) const { return (x - content.minX()) / content.width(); }
};

std::vector<FrameRect> keptInside(const ContentFrame& frame, const std::vector<FrameRect>& boxes) {
  std::vector<FrameRect> kept;
  for (const auto& box : boxes) {
    auto moved = frame.inside(box);
    if (!moved.isEmpty()) kept.push_back(moved);
  }
  return kept;
}

std::vector<ReframeAnalysis::TextLine> linesInside(const ContentFrame& frame,
                                                   const std::vector<ReframeAnalysis::TextLine>& lines) {
  std::vector<ReframeAnalysis::TextLine> kept;
  for (const auto& line : lines) {
    auto moved = frame.inside(line.bounds);
    if (!moved.isEmpty()) kept.push_back({moved, line.text, line.confidence});
  }
  return kept;
}

// Works on a copy and leaves the caller's analysis alone, because plan needs the original again
// for the caption obstacles.
ReframeAnalysis analysisInside(const ReframeAnalysis& analysis, const ContentFrame& frame) {
  ReframeAnalysis copy = analysis;
  for (auto& shot : copy.shots) {
    for (auto& sample : shot.samples) {
      sample.faces = keptInside(frame, sample.faces);
      sample.people = keptInside(frame, sample.people);
      sample.text = linesInside(frame, sample.text);
    }
  }
  copy.recurringText = linesInside(frame, analysis.recurringText);
  for (auto& facecam : copy.facecams) facecam = Facecam{frame.inside(facecam.bounds), frame.inside(facecam.face)};
  copy.dividers.clear();
  for (auto divider : analysis.dividers) {
    divider.minX = frame.insideX(divider.minX);
    divider.maxX = frame.insideX(divider.maxX);
    // A divider is kept only if it is strictly inside the picture; one touching an edge has no
    // picture on its far side.
    if (divider.minX > 0 && divider.maxX < 1) copy.dividers.push_back(divider);
  }
  copy.pictures.clear();
  for (auto picture : analysis.pictures) {
    picture.bounds = frame.inside(picture.bounds);
    if (!picture.bounds.isEmpty()) copy.pictures.push_back(picture);
  }
  // Every box stays, so boxes and scores stay aligned tick for tick.
  for (auto& track : copy.speakers) {
    for (auto& box : track.boxes) box = frame.inside(box);
  }
  const auto& content = frame.content;
  // The size in pixels shrinks with the picture, at the same scale: 1080 lines with a content
  // height of 0.75 become 810. Windows planned in it therefore need only a shift to fit the
  // source.
  copy.sourceSize = FrameSize{std::round(analysis.sourceSize.width * content.width()),
                              std::round(analysis.sourceSize.height * content.height())};
  copy.content = FrameRect::unit();
  return copy;
}

// Regions are kept all together or not at all. Dropping just one would move the next into its
// place, such as a bottom region becoming the top band; with none left, the layout chooses its own
// defaults.
std::vector<ReframeOverride> overridesInside(const ContentFrame& frame, const std::vector<ReframeOverride>& overrides) {
  std::vector<ReframeOverride> moved;
  for (auto override : overrides) {
    std::vector<FrameRect> regions;
    bool allKept = true;
    for (const auto& region : override.regions) {
      auto inside = frame.inside(region);
      if (inside.isEmpty()) allKept = false;
      regions.push_back(inside);
    }
    override.regions = allKept ? regions : std::vector<FrameRect>{};
    moved.push_back(std::move(override));
  }
  return moved;
}

// Changes positions only, in pixels; the window's size already holds for the source.
void moveWindow(ReframePlan::Window& window, double dx, double dy) {
  for (auto& keyframe : window.keyframes) {
    keyframe.x += dx;
    keyframe.y += dy;
  }
}

}  // namespace

ReframePlan ReframePlanner::plan(const ReframeAnalysis& analysis, FrameSize outputSize,
                                 const std::vector<ReframeOverride>& overrides) {
  const FrameRect& content = analysis.content;
  // The whole source is planned directly when there are no bars, or when the content is at most a
  // fifth of a side, which is too little to plan inside. The negated comparisons also send
  // undefined sizes this way.
  if (content == FrameRect::unit() || !(content.width() > kSmallestContent) ||
      !(content.height() > kSmallestContent)) {
    return framed(analysis, outputSize, overrides);
  }
  const ContentFrame frame{content};
  ReframePlan inner = framed(analysisInside(analysis, frame), outputSize, overridesInside(frame, overrides));

  // Whole pixels, so that the shift does not move keyframes off the pixel grid: a bar of 0.125 on
  // 1080 lines gives 135.
  const double dx = std::round(content.minX() * analysis.sourceSize.width);
  const double dy = std::round(content.minY() * analysis.sourceSize.height);
  // Each kind of layout keeps its geometry in a different place, and all of it has to be shifted,
  // including both windows of a banded shot.
  for (auto& shot : inner.shots) {
    if (auto* window = shot.layout.fillWindow()) moveWindow(*window, dx, dy);
    if (auto* rect = shot.layout.fitRect()) *rect = rect->offsetBy(dx, dy);
    if (auto* rows = shot.layout.stackRows()) {
      for (auto& row : *rows) moveWindow(row.window, dx, dy);
    }
  }
  ReframePlan result;
  result.sourceSize = analysis.sourceSize;
  result.outputSize = outputSize;
  result.shots = std::move(inner.shots);
  result.pictureCuts = std::move(inner.pictureCuts);
  result.sampledFrames = inner.sampledFrames;
  result.failedFrames = inner.failedFrames;
  // Comes last because it reads the result's shots, which by now are in coordinates of the whole
  // source, as are the samples of the original analysis. Computing it from the inner plan would
  // mix two coordinate systems.
  result.captionObstacles = captionObstacles(result, obstacleSamples(analysis));
  return result;
}

}  // namespace dedava
