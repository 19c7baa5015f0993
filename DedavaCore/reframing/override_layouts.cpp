// The framing of a shot under the user's override: the drawn regions where
// there are enough of them, otherwise subjects, camera overlays, the
// automatic layouts or fixed default placements.
#include "reframing/reframe_planner.h"

#include <algorithm>

namespace dedava {

namespace {

// Passed by const reference to the framing functions below. It refers to the caller's shot and
// analysis instead of owning them, so it must not outlive the call to manual that builds it.
struct OverrideContext {
  const ReframeAnalysis::Shot& shot;
  const ReframeAnalysis& analysis;
  FrameSize source;
  double aspect = 0;
  double time = 0;  // the one keyframe time of every window made here
  // Shares of the source picture, already clipped and filtered by cleanedRegions, so the functions
  // below can use them without testing for empty ones.
  std::vector<FrameRect> regions;
};

// Clips each region to the picture and drops those with no area left. Order is kept but positions
// can shift: if the first of two regions lies wholly outside, the second becomes regions[0] and
// takes the first one's role.
std::vector<FrameRect> cleanedRegions(const std::vector<FrameRect>& regions) {
  std::vector<FrameRect> kept;
  for (const auto& region : regions) {
    auto inside = region.intersection(FrameRect::unit());
    if (!inside.isNull() && inside.width() > 0 && inside.height() > 0) kept.push_back(inside);
  }
  return kept;
}

// The aspect is a parameter because a band needs a multiple of the output aspect, while a fill
// needs the output aspect itself.
ReframePlan::Window around(const OverrideContext& context, const FrameRect& region, double aspect) {
  return ReframeGeometry::window(region, context.source, aspect, context.time);
}

// Tries the first drawn region, then a window following the subjects, then the whole picture, so
// it ends with a framing even for a shot without subjects. Regions after the first have no effect
// here.
ReframePlanner::Framing fillFraming(const OverrideContext& context) {
  auto framing = [](ReframePlan::Window window) {
    return ReframePlanner::Framing{ReframePlan::Layout::fill(std::move(window)), ReframePlan::Kind::fill};
  };
  if (!context.regions.empty()) return framing(around(context, context.regions[0], context.aspect));
  auto subjects = ReframePlanner::subjects(context.shot);
  bool anySubject = std::any_of(subjects.begin(), subjects.end(), [](const auto& list) { return !list.empty(); });
  if (anySubject) {
    if (auto window = ReframePlanner::subjectWindow(context.shot, subjects, context.source, context.aspect)) {
      return framing(*window);
    }
  }
  return framing(around(context, FrameRect::unit(), context.aspect));
}

// The rectangle handed to the layout is in source pixels, so a drawn region, held as shares of the
// picture, is converted first.
ReframePlanner::Framing fitFraming(const OverrideContext& context) {
  FrameRect rect = context.regions.empty()
                       ? ReframePlanner::wholePicture(context.shot, context.source, context.analysis.pictures)
                       : ReframeGeometry::pixels(context.regions[0], context.source);
  return {ReframePlan::Layout::fit(rect), ReframePlan::Kind::fit};
}

// The automatic split is tried only when nothing is drawn. With one region drawn, that region is
// the top band and the bottom band takes its default place in the right half.
ReframePlanner::Framing splitFraming(const OverrideContext& context) {
  const double aspect = context.aspect;
  if (context.regions.empty()) {
    auto subjects = ReframePlanner::subjects(context.shot);
    // The last argument is the output height that bandWindow tests enlargement against: with 1920,
    // half is 960, so a band less than 240 source pixels high is refused and the defaults below
    // are used.
    if (auto rows = ReframePlanner::split(context.shot, subjects, context.source, aspect, context.analysis.dividers,
                                          1920)) {
      return {ReframePlan::Layout::stack(*rows), ReframePlan::Kind::split};
    }
  }
  // Each row has the full output width and half its height, so its aspect is twice the output's:
  // 9:16 gives 1.125.
  const double bandAspect = 2 * aspect;
  // The share of the source height at which a region half the picture wide has the band's aspect.
  // For 1920x1080 and 1.125: 960 / 1.125 = 853 pixels, or 0.79, centred from about 0.105 down. The
  // cap at 1 keeps the region inside a source too narrow for that height.
  const double height = std::min((0.5 * context.source.width) / bandAspect / context.source.height, 1.0);
  FrameRect top = context.regions.size() >= 1 ? context.regions[0] : FrameRect(0, (1 - height) / 2, 0.5, height);
  FrameRect bottom = context.regions.size() >= 2 ? context.regions[1] : FrameRect(0.5, (1 - height) / 2, 0.5, height);
  return {ReframePlan::Layout::stack({{0.5, around(context, top, bandAspect), false},
                                      {0.5, around(context, bottom, bandAspect), false}}),
          ReframePlan::Kind::split};
}

// The top region of a stack override drawn without regions: the camera
// overlay's inside, else the tallest subject with room around it, else the
// lower left of the picture.
FrameRect defaultStackTop(const OverrideContext& context) {
  // The top row is a third of the output height, hence three times the output aspect.
  const double bandAspect = 3 * context.aspect;
  const double width = context.source.width;
  const double height = context.source.height;
  // This also runs when the automatic stack has declined the overlays, so the first overlay is
  // taken without asking how often its face shows in the shot.
  if (!context.analysis.facecams.empty()) {
    const auto& bounds = context.analysis.facecams.front().bounds;
    FrameRect inner = bounds.insetBy(0.06 * bounds.width(), 0.06 * bounds.height());
    // Height in pixels of the largest band-shaped rectangle that fits the inset overlay. An inner
    // area of 384x216 pixels with band aspect 1.6875 allows 227 by width and 216 by height, so 216
    // wins. On a 1920x1080 source the region is then about 0.19 wide and 0.2 high, centred on the
    // overlay.
    double pixels = std::min(width * inner.width() / bandAspect, height * inner.height());
    double regionWidth = bandAspect * pixels / width;
    double regionHeight = pixels / height;
    return FrameRect(inner.midX() - regionWidth / 2, inner.midY() - regionHeight / 2, regionWidth, regionHeight);
  }
  // Points into the local subjects list, which therefore has to stay alive until the box has been
  // used. The strict comparison keeps the earliest box among equally tall ones.
  const FrameRect* tallest = nullptr;
  auto subjects = ReframePlanner::subjects(context.shot);
  for (const auto& list : subjects) {
    for (const auto& box : list) {
      if (tallest == nullptr || box.height() > tallest->height()) tallest = &box;
    }
  }
  if (tallest != nullptr) {
    if (auto wide = wideSubjectBox(*tallest)) return *wide;
  }
  return FrameRect(0, 0.6, 0.3, 0.4);
}

// The automatic stack comes first when no region is drawn. If it declines, or regions exist, both
// bands are built here, so each path returns a framing although the type is optional.
std::optional<ReframePlanner::Framing> stackFraming(const OverrideContext& context) {
  if (context.regions.empty()) {
    if (auto stacked = ReframePlanner::stacked(context.shot, context.analysis.facecams, context.source,
                                               context.aspect)) {
      return stacked;
    }
  }
  FrameRect top = context.regions.empty() ? defaultStackTop(context) : context.regions[0];
  FrameRect bottom;
  // A second region is used as drawn, even if it overlaps the top one. With fewer than two, the
  // bottom band is placed relative to the top region, which may itself be a default.
  if (context.regions.size() >= 2) {
    bottom = context.regions[1];
  } else {
    // A full-height column beside the top region, never crossing the middle
    // towards it, inside the frame.
    double width = ReframeGeometry::windowSize(context.source, 1.5 * context.aspect).width / context.source.width;
    double half = width / 2;
    // With a column 0.475 wide and a top region from 0 to 0.3, the centre is 0.3 + 0.2375 = 0.5375
    // and the column runs from 0.3 to 0.775. With a top region starting at 0.7 the centre is
    // 0.4625 and the column ends at 0.7.
    double centre = top.midX() < 0.5 ? std::max({top.maxX() + half, 0.5, half})
                                     : std::max(half, std::min(top.minX() - half, 0.5));
    // Staying inside the frame outranks staying beside the top region: if that region reaches 0.9,
    // the wanted centre 1.1375 becomes 0.7625 and the two overlap.
    centre = std::min(centre, 1 - half);
    bottom = FrameRect(centre - half, 0, width, 1);
  }
  // A third of the height needs three times the output aspect and two thirds need one and a half
  // times. The shares and the aspects must change together, or the crops no longer match their
  // rows.
  return ReframePlanner::Framing{
      ReframePlan::Layout::stack({{1.0 / 3, around(context, top, 3 * context.aspect), false},
                                  {2.0 / 3, around(context, bottom, 1.5 * context.aspect), false}}),
      ReframePlan::Kind::stack};
}

}  // namespace

// Turns one override into a framing. An empty result means that the chosen layout does not apply
// at this aspect.
std::optional<ReframePlanner::Framing> ReframePlanner::manual(const ReframeOverride& override,
                                                              const ReframeAnalysis::Shot& shot,
                                                              const ReframeAnalysis& analysis, double aspect) {
  // The keyframe time is that of the first sample, or the shot's start when it has no samples.
  // Regions are cleaned here once, before a layout counts them.
  OverrideContext context{shot,
                          analysis,
                          analysis.sourceSize,
                          aspect,
                          shot.samples.empty() ? shot.start : shot.samples.front().time,
                          cleanedRegions(override.regions)};
  switch (override.layout) {
    case ReframeOverride::Layout::fill:
      return fillFraming(context);
    case ReframeOverride::Layout::fit:
      return fitFraming(context);
    case ReframeOverride::Layout::split:
      // Bands are offered only for outputs taller than wide; a square output, with aspect 1, is
      // refused too. Fill and fit above have no such limit.
      if (!(aspect < 1)) return std::nullopt;
      return splitFraming(context);
    case ReframeOverride::Layout::stack:
      if (!(aspect < 1)) return std::nullopt;
      return stackFraming(context);
  }
  return std::nullopt;
}

}  // namespace dedava
