// The reframed picture as ffmpeg filter-graph text: a reframe plan checked
// for what the graph needs, then every shot cut out of the source (a moving
// crop window, a picture fitted over its own blurred backdrop, or bands
// stacked from the top) and the shots joined again. Times are clip seconds.
#pragma once

#include "reframing/reframe_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dedava::CaptionBurner {

// Throws BurnError exportFailed ("The reframe plan is unusable: ...") for a
// plan the graph cannot render: no shots, a first shot after 0, an output
// size that is not even, gaps or overlaps, a shot shorter than a frame, a fit
// region or a window outside the picture, bands that do not fill the frame.
void validate(const ReframePlan& plan, double frameRate);

// The whole plan from `input` to "[base]"; one shot reads `input` directly,
// several are split, trimmed half a frame early and concatenated.
std::string reframeGraph(const ReframePlan& plan, const std::string& input, double frameRate);

// One layout from `input` to `output`; `clock` is the clip time at which the
// layout's segment starts and `tag` keeps its inner labels apart.
std::string layoutGraph(const ReframePlan::Layout& layout, const ReframePlan& plan, const std::string& input,
                        const std::string& output, double clock, int tag);

// "crop=w=W:h=H:x='X':y='Y'" with piecewise-linear expressions of the
// segment's own time t between the window's keyframes.
std::string crop(const ReframePlan::Window& window, double clock);

// The box blur of fitted backdrops, applied twice.
std::string fillBlur(int radius);

// Each time snapped to the first frame a trim half a frame before it keeps.
std::vector<double> frameCuts(const std::vector<double>& times, double frameRate);

// Rounded (halves away from zero), made even toward zero, at least 2. Throws
// BurnError exportFailed for a value that is not a usable picture size.
std::int64_t evenSize(double value);

}  // namespace dedava::CaptionBurner
