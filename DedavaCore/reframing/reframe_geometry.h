// The pixel arithmetic of crop windows: how large a window of an aspect can
// be, where it sits around a box, which full-height region shows a group of
// boxes, how a normalised rectangle snaps to even pixels, and how a window
// of fixed size moves over time so that the required boxes stay inside it
// with a margin (still when one place serves, else a smoothed, thinned path).
// Sizes come out as even whole pixels of at least 2, positions as whole
// pixels; halves round away from zero.
#pragma once

#include "reframing/frame_rect.h"
#include "reframing/reframe_plan.h"

#include <optional>
#include <vector>

namespace dedava {

struct ReframeGeometry {
  // The normalised boxes a window must show at one time (none: anything).
  struct Required {
    double time = 0;
    std::vector<FrameRect> boxes;
    bool operator==(const Required&) const = default;
  };

  enum class Axis { horizontal, vertical };

  struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
  };

  // The largest window of the aspect (width ÷ height) inside the source.
  static WindowSize windowSize(FrameSize source, double aspect);
  // A window of the aspect around one box, at least a tenth of the picture
  // high, kept inside the picture, with one keyframe at `time`.
  static ReframePlan::Window window(const FrameRect& around, FrameSize source, double aspect, double time);
  // A window of the given size that shows every sample's boxes; none when
  // they cannot fit, or without samples.
  static std::optional<ReframePlan::Window> window(const std::vector<Required>& samples, FrameSize source,
                                                   WindowSize size);
  // One position (left or top edge) per sample along one axis; none when a
  // sample's boxes are wider than the span.
  static std::optional<std::vector<double>> axisPath(const std::vector<Required>& samples, double extent,
                                                     double span, Axis axis);
  // Drops keyframes that lie within a pixel of the line through their
  // neighbours.
  static std::vector<ReframePlan::Keyframe> simplified(const std::vector<ReframePlan::Keyframe>& keyframes);
  // A full-height source region (pixels), at least 4:3 where the frame
  // allows, showing the boxes' span with 4 % to spare on each side.
  static FrameRect fitRegion(const std::vector<FrameRect>& boxes, FrameSize source);
  // A normalised rectangle on even pixels inside the frame; the whole frame
  // when that leaves less than 2 × 2 pixels.
  static FrameRect pixels(const FrameRect& rect, FrameSize source);
};

// Shared rounding of reframing: an odd whole number made even toward zero or
// away from it, and a size made even and at least 2.
double evenDown(double value);
double evenUp(double value);
int evenAtLeastTwo(double value);
// The pixel rectangle between the given edges, cut to `frame`; `frame` itself
// when less than 2 × 2 pixels of it are left.
FrameRect pixelsInside(double left, double top, double right, double bottom, const FrameRect& frame);
// The element at index count ÷ 2 of the values sorted ascending (the upper
// median for an even count); 0 for no values.
double upperMedian(std::vector<double> values);

}  // namespace dedava
