/*
 * Writes the ffmpeg filter text that cuts, scales and rejoins the shots of a reframe plan. The
 * checks in validate are separate from the building, and reframeGraph does not run them itself, so
 * a plan has to pass them first, at the same frame rate. reframeGraph gives each shot its own copy
 * of the input and a clock, the shot's start, because every trimmed segment counts its time from
 * zero again. layoutGraph then picks a moving crop, a fitted picture or a stack of bands, and the
 * shot's tag keeps the labels of the latter two unique within the one graph.
 */
#include "rendering/reframe_graph.h"

#include "foundation/format.h"
#include "rendering/caption_burn_error.h"

#include <algorithm>
#include <cmath>

namespace dedava::CaptionBurner {

namespace {

// Used both for seconds, where shots meet, and for the sum of the band heights as fractions of the
// frame.
constexpr double kTolerance = 1e-6;
// Larger pictures than this are no pictures at all; it also keeps the sums
// of the graph's arithmetic far from 64-bit overflow.
constexpr double kLargestPixelValue = 1e9;
constexpr char kUnusable[] = "The reframe plan is unusable: ";

// The rate a plan is cut at: below one frame a second (or none) counts as 1.
double usableRate(double frameRate) { return std::isfinite(frameRate) && frameRate > 1 ? frameRate : 1; }

// The test comes before the rounding because llround has no defined result for NaN, infinity or a
// value beyond 64 bits.
std::int64_t wholePixels(double value) {
  if (!std::isfinite(value) || std::abs(value) > kLargestPixelValue) {
    throw BurnError::exportFailed("The reframe plan has a size or position that isn't a usable number of pixels.");
  }
  return std::llround(value);
}

std::string number(std::int64_t value) { return formatInteger(value); }

// Messages count shots from 1, so index 0 reads as "shot 1".
std::string shotText(std::size_t index) { return formatInteger(static_cast<std::int64_t>(index + 1)); }

BurnError unusable(const std::string& reason) { return BurnError::exportFailed(kUnusable + reason); }

bool isEvenWhole(double value) {
  return std::isfinite(value) && value >= 2 && std::floor(value) == value && std::fmod(value, 2.0) == 0;
}

// Half a pixel of slack absorbs rounding in the plan: a 608 wide window in a 1920 wide source may
// sit at x 1312.5 but not at 1313. Testing the keyframes is enough, since the path between two of
// them is a straight line and holds still outside them.
bool windowInside(const ReframePlan::Window& window, const FrameSize& source) {
  if (window.width < 2 || window.height < 2 || window.width % 2 != 0 || window.height % 2 != 0) return false;
  // all_of accepts an empty list, so a window without keyframes has to be refused here.
  if (window.keyframes.empty()) return false;
  return std::all_of(window.keyframes.begin(), window.keyframes.end(), [&](const ReframePlan::Keyframe& key) {
    return key.x >= -0.5 && key.y >= -0.5 && key.x + window.width <= source.width + 0.5 &&
           key.y + window.height <= source.height + 0.5;
  });
}

void validateLayout(const ReframePlan::Shot& shot, std::size_t index, const FrameSize& source) {
  const auto& layout = shot.layout;
  if (const auto* rect = layout.fitRect()) {
    const bool inside = rect->size.width >= 2 && rect->size.height >= 2 && rect->origin.x >= -0.5 &&
                        rect->origin.y >= -0.5 && rect->origin.x + rect->size.width <= source.width + 0.5 &&
                        rect->origin.y + rect->size.height <= source.height + 0.5;
    // The condition states what must hold, so a NaN fails its comparison and the shot is refused;
    // the negated tests on the band sum and in validate work the same way.
    if (!inside) throw unusable("shot " + shotText(index) + " fits a region outside the picture.");
    return;
  }
  std::vector<const ReframePlan::Window*> windows;
  if (const auto* rows = layout.stackRows()) {
    double sum = 0;
    for (const auto& row : *rows) sum += row.height;
    // vstack needs at least two inputs, so a single band is refused even when it fills the frame.
    if (rows->size() < 2 || !(std::abs(sum - 1) <= kTolerance)) {
      throw unusable("shot " + shotText(index) + "'s bands don't fill the frame.");
    }
    for (const auto& row : *rows) windows.push_back(&row.window);
  } else {
    windows.push_back(layout.fillWindow());
  }
  for (const auto* window : windows) {
    if (!windowInside(*window, source)) throw unusable("shot " + shotText(index) + " has a window outside the picture.");
  }
}

// One coordinate's path over the keyframes.
std::string pathExpression(const std::vector<ReframePlan::Keyframe>& keys, double clock,
                           double ReframePlan::Keyframe::*coordinate) {
  if (keys.empty()) return "0.0";
  // The path is the first value plus one ramp per later keyframe, each running from 0 to 1 over
  // its span. With x 100 at 0 s and 300 at 2 s and a clock of 0, t = 1 gives 100 + 200 * 0.5 =
  // 200, and from t = 2 on it stays at 300. Keyframe times are clip seconds, so the clock is added
  // to the segment's t.
  std::string text = formatFixed(keys.front().*coordinate, 1);
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    const double change = keys[k + 1].*coordinate - keys[k].*coordinate;
    if (keys[k + 1].*coordinate == keys[k].*coordinate) continue;
    // Two keyframes at the same time would divide by zero; a span of 1 ms turns them into a jump.
    const double span = std::max(keys[k + 1].time - keys[k].time, 0.001);
    text += "+(" + formatFixed(change, 1) + ")*clip((t+" + formatFixed(clock, 4) + "-" + formatFixed(keys[k].time, 4) +
            ")/" + formatFixed(span, 4) + ",0,1)";
  }
  return text;
}

struct Backdrop {
  std::int64_t width = 2;
  std::int64_t height = 2;
  std::int64_t radius = 1;
};

// Blurring at an eighth of the size needs only a small radius. A 1080x1920 output gives 134x240
// (135 made even) and a radius of 134 / 6 = 22.
Backdrop backdrop(std::int64_t outputWidth, std::int64_t outputHeight) {
  Backdrop b;
  b.width = evenSize(double(outputWidth) / 8);
  b.height = evenSize(double(outputHeight) / 8);
  b.radius = std::max<std::int64_t>(std::min(b.width, b.height) / 6, 1);
  return b;
}

// The blurred, darkened picture behind fitted content, from `input` to `output`.
std::string backdropChain(const std::string& input, const Backdrop& b, std::int64_t width, std::int64_t height,
                          const std::string& output) {
  // Scaling with "increase" covers the small canvas on both sides and the crop removes the
  // surplus, so the fill has no bars and keeps its shape. Only luma is lowered, which darkens
  // without shifting the hue.
  return input + "scale=" + number(b.width) + ":" + number(b.height) + ":force_original_aspect_ratio=increase,crop=" +
         number(b.width) + ":" + number(b.height) + "," + fillBlur(static_cast<int>(b.radius)) + ",scale=" +
         number(width) + ":" + number(height) + ",lutyuv=y=val-31" + output;
}

std::string fitGraph(const FrameRect& rect, std::int64_t width, std::int64_t height, const std::string& input,
                     const std::string& output, const std::string& tag) {
  // The panel's size is a fraction of the output. Both picture sides become even, so centring in
  // an even output leaves no remainder: 606 rows in 1920 start at (1920 - 606) / 2 = 657.
  const FrameRect panel = ReframePlan::fitPanel(rect.size, FrameSize{double(width), double(height)});
  const std::int64_t pictureWidth = evenSize(panel.size.width * double(width));
  const std::int64_t pictureHeight = evenSize(panel.size.height * double(height));
  const Backdrop b = backdrop(width, height);
  return input + "split=2[fa" + tag + "][fb" + tag + "];" +
         backdropChain("[fa" + tag + "]", b, width, height, "[fill" + tag + "];") + "[fb" + tag +
         "]crop=w=" + number(evenSize(rect.size.width)) + ":h=" + number(evenSize(rect.size.height)) +
         ":x=" + number(wholePixels(rect.origin.x)) + ":y=" + number(wholePixels(rect.origin.y)) + ",scale=" +
         number(pictureWidth) + ":" + number(pictureHeight) + ":flags=lanczos[pic" + tag + "];[fill" + tag + "][pic" +
         tag + "]overlay=" + number((width - pictureWidth) / 2) + ":" + number((height - pictureHeight) / 2) +
         ",setsar=1" + output;
}

std::string labels(const std::string& prefix, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "[" + prefix + number(std::int64_t(i)) + "]";
  return text;
}

std::string stackGraph(const std::vector<ReframePlan::Row>& rows, std::int64_t width, std::int64_t height,
                       const std::string& input, const std::string& output, double clock, const std::string& tag) {
  const std::size_t n = rows.size();
  std::vector<std::int64_t> tops(n), heights(n);
  double running = 0;
  std::int64_t top = 0;
  for (std::size_t i = 0; i < n; ++i) {
    running += rows[i].height;
    // Each edge is rounded from the running sum, not from the band's own height, so the bands meet
    // exactly and the last one ends at the output's height. Three thirds of 1000 end at 332, 666
    // and 1000; rounding each height alone would give 3 * 332 = 996 and miss the frame.
    const std::int64_t bottom = evenSize(running * double(height));
    tops[i] = top;
    heights[i] = bottom - top;
    top = bottom;
  }
  const std::string row = "[r" + tag + "_";
  const bool anyFitted = std::any_of(rows.begin(), rows.end(), [](const ReframePlan::Row& r) { return r.fitted; });
  if (!anyFitted) {
    std::string text = input + "split=" + number(std::int64_t(n)) + labels("r" + tag + "_", n) + ";";
    for (std::size_t i = 0; i < n; ++i) {
      text += row + number(std::int64_t(i)) + "]" + crop(rows[i].window, clock) + ",scale=" + number(width) + ":" +
              number(heights[i]) + ":flags=lanczos,setsar=1[b" + tag + "_" + number(std::int64_t(i)) + "];";
    }
    return text + labels("b" + tag + "_", n) + "vstack=inputs=" + number(std::int64_t(n)) + output;
  }
  // One copy more than there are bands: the last feeds the backdrop, which becomes canvas 0. Each
  // band is laid over canvas i to make canvas i + 1, and the last one writes the output.
  std::string text = input + "split=" + number(std::int64_t(n + 1)) + labels("r" + tag + "_", n + 1) + ";" +
                     backdropChain(row + number(std::int64_t(n)) + "]", backdrop(width, height), width, height,
                                   "[c" + tag + "_0];");
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t pictureWidth = width;
    std::int64_t pictureHeight = heights[i];
    if (rows[i].fitted) {
      const FrameRect panel =
          ReframePlan::fitPanel(FrameSize{double(rows[i].window.width), double(rows[i].window.height)},
                                FrameSize{double(width), double(height) * rows[i].height});
      pictureWidth = evenSize(panel.size.width * double(width));
      // The panel is a fraction of the band, hence the extra factor of the row's height. The
      // band's edges are rounded separately, so the cap keeps the picture within it: with two
      // leading bands of 0.3336 in 1000 pixels, the second is 332 high while its own share rounds
      // to 334.
      pictureHeight = std::min(evenSize(rows[i].height * panel.size.height * double(height)), heights[i]);
    }
    const std::string index = number(std::int64_t(i));
    text += row + index + "]" + crop(rows[i].window, clock) + ",scale=" + number(pictureWidth) + ":" +
            number(pictureHeight) + ":flags=lanczos,setsar=1[b" + tag + "_" + index + "];[c" + tag + "_" + index +
            "][b" + tag + "_" + index + "]overlay=" + number((width - pictureWidth) / 2) + ":" +
            number(tops[i] + (heights[i] - pictureHeight) / 2);
    text += i + 1 < n ? "[c" + tag + "_" + number(std::int64_t(i + 1)) + "];" : ",setsar=1" + output;
  }
  return text;
}

}  // namespace

std::int64_t evenSize(double value) {
  std::int64_t rounded = wholePixels(value);
  rounded -= rounded % 2;
  // The floor also catches zero and negative values; scale would read a 0 as "keep the input's
  // size".
  return std::max<std::int64_t>(rounded, 2);
}

void validate(const ReframePlan& plan, double frameRate) {
  const auto& shots = plan.shots;
  if (shots.empty()) throw unusable("it has no shots.");
  if (!(std::abs(shots.front().start) < kTolerance)) throw unusable("the first shot doesn't start the clip.");
  if (!isEvenWhole(plan.outputSize.width) || !isEvenWhole(plan.outputSize.height)) {
    throw unusable("the output size isn't even.");
  }
  const double frame = 1 / usableRate(frameRate);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (i + 1 < shots.size() && !(std::abs(shots[i + 1].start - shots[i].end) <= kTolerance)) {
      throw unusable("shots " + shotText(i) + " and " + shotText(i + 1) + " leave a gap or overlap.");
    }
    // A shorter shot could fall between two frames and leave its trim empty.
    if (!(shots[i].end - shots[i].start >= frame - kTolerance)) {
      throw unusable("shot " + shotText(i) + " is shorter than a frame.");
    }
    validateLayout(shots[i], i, plan.sourceSize);
  }
}

std::string reframeGraph(const ReframePlan& plan, const std::string& input, double frameRate) {
  const auto& shots = plan.shots;
  if (shots.size() == 1) return layoutGraph(shots.front().layout, plan, input, "[base]", 0, 0);
  const double half = 0.5 / usableRate(frameRate);
  const std::size_t n = shots.size();
  std::string text = input + "split=" + number(std::int64_t(n)) + labels("in", n) + ";";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string index = number(std::int64_t(i));
    // Cutting half a frame early puts the edge between two frames, where small timestamp errors
    // can't move a frame into the wrong shot. At 25 fps a shot starting at 2 s is cut at 1.98: the
    // frame at 1.96 stays in the shot before, the one at 2.00 opens this shot.
    const double start = i == 0 ? 0 : shots[i].start - half;
    // The last shot has no end, so frames at the very end of the clip are not lost to rounding.
    const std::string end = i + 1 == n ? "" : ":end=" + formatFixed(shots[i].end - half, 6);
    text += "[in" + index + "]trim=start=" + formatFixed(start, 6) + end + ",setpts=PTS-STARTPTS[t" + index + "];";
    text += layoutGraph(shots[i].layout, plan, "[t" + index + "]", "[v" + index + "]", shots[i].start,
                        static_cast<int>(i)) + ";";
  }
  return text + labels("v", n) + "concat=n=" + number(std::int64_t(n)) + ":v=1:a=0[base]";
}

std::string layoutGraph(const ReframePlan::Layout& layout, const ReframePlan& plan, const std::string& input,
                        const std::string& output, double clock, int tag) {
  const std::int64_t width = wholePixels(plan.outputSize.width);
  const std::int64_t height = wholePixels(plan.outputSize.height);
  const std::string tagText = number(tag);
  if (const auto* window = layout.fillWindow()) {
    // concat refuses segments that differ in size or pixel aspect, so each layout ends at the
    // output size with setsar=1.
    return input + crop(*window, clock) + ",scale=" + number(width) + ":" + number(height) +
           ":flags=lanczos,setsar=1" + output;
  }
  if (const auto* rect = layout.fitRect()) return fitGraph(*rect, width, height, input, output, tagText);
  return stackGraph(*layout.stackRows(), width, height, input, output, clock, tagText);
}

std::string crop(const ReframePlan::Window& window, double clock) {
  // The quotes keep the commas inside clip(...) from being read as the end of the filter.
  return "crop=w=" + number(window.width) + ":h=" + number(window.height) + ":x='" +
         pathExpression(window.keyframes, clock, &ReframePlan::Keyframe::x) + "':y='" +
         pathExpression(window.keyframes, clock, &ReframePlan::Keyframe::y) + "'";
}

std::string fillBlur(int radius) {
  const std::string r = number(radius);
  return "avgblur=sizeX=" + r + ",avgblur=sizeX=" + r;
}

std::vector<double> frameCuts(const std::vector<double>& times, double frameRate) {
  const double rate = usableRate(frameRate);
  std::vector<double> snapped;
  snapped.reserve(times.size());
  // This must agree with the trims in reframeGraph. At 30 fps, 1.01 s gives ceil(30.3 - 0.5) = 30,
  // so 1 s, while 1.02 s gives ceil(30.1) = 31. The 1e-6 keeps a time exactly on the edge from
  // slipping a frame later through floating-point noise.
  for (double t : times) snapped.push_back(std::ceil(rate * t - 0.5 - 1e-6) / rate);
  return snapped;
}

}  // namespace dedava::CaptionBurner
