// Layout detectors on small greyscale copies of a clip's frames: black bars
// around the picture, a moving picture inside a still frame, and thin
// vertical dividers between side-by-side pictures. A grey frame is
// width × height levels 0…255 as floats, row 0 at the top.
#pragma once

#include "media/video_frames.h"
#include "reframing/frame_rect.h"

#include <utility>
#include <vector>

namespace dedava::ReframeAnalyzer {

using GreyFrame = std::vector<float>;

// The frame scaled to width × height grey levels; zeros when it cannot be
// scaled.
GreyFrame grey(const VideoFrame& frame, int width, int height);

// A running per-row and per-column tally of many grey frames.
struct BarTally {
  struct Line {
    float mean = 0;  // the largest line mean seen in any frame
    float peak = 0;  // the largest level seen on the line in any frame
    int bright = 0;  // frames in which the line mean was at least 36
  };

  int width = 0;
  int height = 0;
  int frameCount = 0;
  std::vector<Line> rows;
  std::vector<Line> columns;

  BarTally(int width, int height);

  // Frames of another size are ignored.
  void add(const GreyFrame& frame);
  // The dark lines off the start and off the end of `lines`.
  std::pair<int, int> bars(const std::vector<Line>& lines, int limit, bool hardEdges) const;
  // The normalised rectangle inside the bars.
  FrameRect picture(bool hardEdges) const;
};

// The normalised rectangle of the moving picture inside bars and still side
// columns. Frames of another size than width × height are left out.
FrameRect picture(const std::vector<GreyFrame>& frames, int width, int height);

// Thin vertical lines that stand still across the frames, as x ranges in
// fractions of the width, left to right.
std::vector<std::pair<double, double>> dividers(const std::vector<GreyFrame>& frames, int width, int height);

}  // namespace dedava::ReframeAnalyzer
