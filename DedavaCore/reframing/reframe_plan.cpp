/*
 * Answers what a finished plan shows at a given time, and writes plans and overrides as JSON. A
 * query goes from the time to a shot, from its layout to source rectangles, with moving windows
 * interpolated between keyframes, and from there to normalised panels in the output. The lookups
 * expect shots and keyframes in ascending time order and do not check it. The queries are const
 * and compute their answer afresh from the plan's fields, so a change to a shot shows in the next
 * call.
 */
#include "reframing/reframe_plan.h"

#include "foundation/json_codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

namespace {

// Smallest keyframe span that origin divides by.
constexpr double kPlanEpsilon = std::numeric_limits<double>::epsilon();

// Seams this close to the middle count as equally near; the earlier wins.
constexpr double kSeamTie = 1e-9;

}  // namespace

FramePoint ReframePlan::Window::origin(double time) const {
  if (keyframes.empty()) return FramePoint{0, 0};
  const auto& first = keyframes.front();
  if (time <= first.time) return FramePoint{first.x, first.y};
  for (std::size_t i = 1; i < keyframes.size(); ++i) {
    const auto& next = keyframes[i];
    // The first keyframe later than the time ends the segment. A time equal to a keyframe moves on
    // to the segment starting there, where u is 0 and the position is exactly that keyframe's.
    if (time < next.time) {
      const auto& previous = keyframes[i - 1];
      double span = next.time - previous.time;
      if (!(span > kPlanEpsilon)) span = kPlanEpsilon;
      double u = (time - previous.time) / span;
      return FramePoint{previous.x + u * (next.x - previous.x), previous.y + u * (next.y - previous.y)};
    }
  }
  return FramePoint{keyframes.back().x, keyframes.back().y};
}

FrameRect ReframePlan::Window::rect(double time) const {
  auto corner = origin(time);
  return FrameRect(corner.x, corner.y, width, height);
}

// Searches from the back, so of two shots starting at the same time the later one in the list
// wins. The end of a shot is not looked at: a time in a gap or after the last end still gets a
// shot. The pointer refers into shots and is valid until that vector changes.
const ReframePlan::Shot* ReframePlan::shot(double time) const {
  if (shots.empty()) return nullptr;
  for (auto it = shots.rbegin(); it != shots.rend(); ++it) {
    if (it->start <= time) return &*it;
  }
  return &shots.front();
}

// Only the proportions count, so content and output may use different units. Content of 1440 ×
// 1080 in an output of 1080 × 1920 is scaled by 0.75, fills the width and takes 0.421875 of the
// height, starting at 0.2890625.
FrameRect ReframePlan::fitPanel(FrameSize content, FrameSize output) {
  // Avoids dividing by zero; an unusable size yields the whole output.
  if (content.width <= 0 || content.height <= 0 || output.width <= 0 || output.height <= 0) return FrameRect::unit();
  double scale = std::min(output.height / content.height, output.width / content.width);
  double width = content.width * scale / output.width;
  double height = content.height * scale / output.height;
  return FrameRect((1 - width) / 2, (1 - height) / 2, width, height);
}

FrameRect ReframePlan::bandPanel(const Row& row, double top, FrameSize output) {
  if (!row.fitted) return FrameRect(0, top, 1, row.height);
  // Treats the band as an output of its own and then scales the vertical values back by the row
  // height. The horizontal ones need no scaling, as the band is as wide as the output. A 1920 ×
  // 1080 window in the lower half of 1080 × 1920 takes 0.6328 of the band, hence 0.3164 of the
  // output height.
  auto inner = fitPanel(FrameSize{static_cast<double>(row.window.width), static_cast<double>(row.window.height)},
                        FrameSize{output.width, output.height * row.height});
  return FrameRect(inner.origin.x, top + row.height * inner.origin.y, inner.size.width,
                   row.height * inner.size.height);
}

ReframePlan::Regions ReframePlan::regions(double time) const {
  const Shot* current = shot(time);
  // Without shots the result has no panels and no background.
  if (current == nullptr) return {};
  const double sourceWidth = sourceSize.width;
  const double sourceHeight = sourceSize.height;
  // Divides by the source size, which must therefore be set and not zero.
  auto normalised = [&](FramePoint corner, double width, double height) {
    return FrameRect(corner.x / sourceWidth, corner.y / sourceHeight, width / sourceWidth, height / sourceHeight);
  };
  // A window already has its crop size, so its panel is the whole output and no background shows.
  if (const auto* window = current->layout.fillWindow()) {
    return Regions{false, {Panel{normalised(window->origin(time), window->width, window->height), FrameRect::unit()}}};
  }
  if (const auto* rect = current->layout.fitRect()) {
    return Regions{true,
                   {Panel{normalised(rect->origin, rect->size.width, rect->size.height),
                          fitPanel(FrameSize{rect->size.width, rect->size.height}, outputSize)}}};
  }
  // The layout holds one of three payloads, and the two others were ruled out above, so this
  // pointer is not null.
  const auto& rows = *current->layout.stackRows();
  Regions result;
  if (rows.empty()) return result;
  // One fitted row is enough to ask for a background, since it may leave part of its band
  // uncovered.
  result.background = std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.fitted; });
  double top = 0;
  // Panels are added in row order, so panel i belongs to row i; captionObstacles in the planner
  // pairs them by index.
  for (const auto& row : rows) {
    result.panels.push_back(Panel{normalised(row.window.origin(time), row.window.width, row.window.height),
                                  bandPanel(row, top, outputSize)});
    top += row.height;
  }
  return result;
}

std::vector<double> ReframePlan::cuts() const {
  std::vector<double> times;
  for (std::size_t i = 1; i < shots.size(); ++i) times.push_back(shots[i].start);
  return times;
}

std::vector<double> ReframePlan::captionCuts() const {
  std::vector<double> times = cuts();
  times.insert(times.end(), pictureCuts.begin(), pictureCuts.end());
  // Sorting has to come first, because unique drops only neighbouring repeats. Equality is exact,
  // so times that differ by a rounding error both remain.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

// Gives at most one seam per shot, the one nearest the middle of the output. Row heights of 0.3,
// 0.3 and 0.4 have seams at 0.3 and 0.6, and 0.6 is chosen.
std::vector<ReframePlan::Join> ReframePlan::joins() const {
  std::vector<Join> seams;
  for (const auto& shot : shots) {
    const auto* rows = shot.layout.stackRows();
    if (rows == nullptr || rows->size() < 2) continue;
    double running = 0;
    std::optional<double> best;
    // Stops before the last row, whose lower edge is the end of the stack and not a seam. With at
    // least two rows the loop runs, so best is set when it is read below.
    for (std::size_t i = 0; i + 1 < rows->size(); ++i) {
      running += (*rows)[i].height;
      // The sums of row heights carry rounding; a seam is only nearer when
      // it is nearer by more than that.
      if (!best || std::abs(running - 0.5) < std::abs(*best - 0.5) - kSeamTie) best = running;
    }
    seams.push_back(Join{shot.start, shot.end, *best});
  }
  return seams;
}

namespace {

Json windowJson(const ReframePlan::Window& window) {
  Json keyframes = Json::array();
  for (const auto& keyframe : window.keyframes) {
    keyframes.push_back(JsonObjectWriter().set("time", keyframe.time).set("x", keyframe.x).set("y", keyframe.y).take());
  }
  Json object = JsonObjectWriter().set("width", window.width).set("height", window.height).take();
  object["keyframes"] = std::move(keyframes);
  return object;
}

// Writes a single key that names the case, so a reader can tell the layouts apart by which key is
// present. A shot of kind split has its layout under "stack" too; the kind field of the shot holds
// the difference.
Json layoutJson(const ReframePlan::Layout& layout) {
  Json object = Json::object();
  if (const auto* window = layout.fillWindow()) {
    object["fill"] = windowJson(*window);
  } else if (const auto* rect = layout.fitRect()) {
    object["fit"] = encodeJson(*rect);
  } else {
    Json rows = Json::array();
    for (const auto& row : *layout.stackRows()) {
      Json entry = JsonObjectWriter().set("height", row.height).set("fitted", row.fitted).take();
      entry["window"] = windowJson(row.window);
      rows.push_back(std::move(entry));
    }
    object["stack"] = std::move(rows);
  }
  return object;
}

}  // namespace

// Shots and obstacles are built as arrays first and moved in at the end, while the plain fields go
// through the writer.
Json ReframePlan::toJson() const {
  Json shotList = Json::array();
  for (const auto& shot : shots) {
    Json entry = JsonObjectWriter()
                     .set("start", shot.start)
                     .set("end", shot.end)
                     .set("kind", shot.kind)
                     .set("manual", shot.manual)
                     .take();
    entry["layout"] = layoutJson(shot.layout);
    shotList.push_back(std::move(entry));
  }
  Json obstacles = Json::array();
  for (const auto& obstacle : captionObstacles) {
    obstacles.push_back(JsonObjectWriter()
                            .set("time", obstacle.time)
                            .set("bounds", obstacle.bounds)
                            .set("picture", obstacle.picture)
                            .take());
  }
  Json object = JsonObjectWriter()
                    .set("sourceSize", sourceSize)
                    .set("outputSize", outputSize)
                    .set("pictureCuts", pictureCuts)
                    .set("sampledFrames", sampledFrames)
                    .set("failedFrames", failedFrames)
                    .take();
  object["shots"] = std::move(shotList);
  object["captionObstacles"] = std::move(obstacles);
  return object;
}

// Works on a copy, so the stored override keeps the recording's clock. A time of 65 in a clip
// starting at 60 becomes 5; an override without a time applies to the whole clip and needs no
// shift. A time before the clip becomes negative.
ReframeOverride ReframeOverride::inClip(double start) const {
  ReframeOverride moved = *this;
  if (moved.time) *moved.time -= start;
  return moved;
}

Json ReframeOverride::toJson() const {
  return JsonObjectWriter().set("time", time).set("layout", layout).set("regions", regions).take();
}

// The keys must match those toJson writes. The time may be absent, which means the whole clip,
// while the layout and the regions are required.
ReframeOverride ReframeOverride::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return ReframeOverride{reader.optional<double>("time"), reader.required<Layout>("layout"),
                         reader.required<std::vector<FrameRect>>("regions")};
}

}  // namespace dedava
