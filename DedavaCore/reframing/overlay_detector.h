// Rectangles drawn over or inside the picture, found from the grey frames of
// a clip: closed regions (panels bounded by drawn lines) and the facecam, a
// small camera window showing the presenter's face. Pure computation; the
// grid is the grey frames' cells, rectangles in and out are normalised.
#pragma once

#include "reframing/layout_detectors.h"
#include "reframing/reframe_analysis.h"

#include <array>
#include <optional>
#include <vector>

namespace dedava::OverlayDetector {

using ReframeAnalyzer::GreyFrame;

// Line and motion evidence per cell, built once from all frames. Frames of
// another size than W × H are left out.
struct Maps {
  int W = 0;
  int H = 0;
  std::vector<float> rowEdges;     // share of frames with a horizontal line through the cell
  std::vector<float> columnEdges;  // share of frames with a vertical line through the cell
  std::vector<float> activity;     // mean absolute change per frame step

  Maps(const std::vector<GreyFrame>& frames, int W, int H);

  bool onHorizontalLine(int x, int y) const;
  bool onVerticalLine(int x, int y) const;
  double meanActivity(const FrameRect& inside) const;
  double meanActivityOutside(const FrameRect& rect) const;
  double coverH(int y, int x0, int x1) const;
  double coverV(int x, int y0, int y1) const;
  std::optional<int> activityStep(bool columns, int from, int to, int a, int b) const;

  enum class Side { frame, line, activity };
  struct Region {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::array<Side, 4> sides{Side::frame, Side::frame, Side::frame, Side::frame};  // top, bottom, left, right
  };
  Region grow(const FrameRect& face) const;

  // The closed regions on these maps, largest first.
  std::vector<FrameRect> closedRegions() const;

 private:
  float at(const std::vector<float>& map, int x, int y) const { return map[static_cast<std::size_t>(y) * W + x]; }
};

// Nothing, or exactly one facecam. `faces` holds one list per frame.
std::vector<Facecam> facecams(const std::vector<GreyFrame>& frames, int width, int height,
                              const std::vector<std::vector<FrameRect>>& faces);

std::vector<FrameRect> closedRegions(const std::vector<GreyFrame>& frames, int width, int height);

}  // namespace dedava::OverlayDetector
