// Where each caption phrase sits: clear of the faces and other regions the
// reframing analysis marked, on one position for as long as it stays clear,
// inside a safe vertical band, and on the seam of stacked panels. Geometry
// is in unit coordinates of the rendered picture (origin top left, y down);
// an anchor is the y of the bottom edge of the caption block.
#pragma once

#include "media/media_probe.h"
#include "reframing/reframe_plan.h"
#include "rendering/caption_phrase.h"
#include "rendering/caption_style.h"

#include <optional>
#include <vector>

namespace dedava::CaptionBurner {

// One anchor per phrase the words group into (with the style's word cap and
// the framing `breaks`); empty when they form none.
std::vector<double> faceAvoidingAnchors(const CaptionStyle& style, const std::vector<CaptionPhrase::Word>& words,
                                        const FFmpegTool::PictureSize& renderSize,
                                        const std::vector<ReframePlan::CaptionObstacle>& obstacles,
                                        const std::vector<double>& breaks, const std::vector<ReframePlan::Join>& joins);

// The anchors of one group of phrases, each with the obstacles it sees;
// `everything` is tried as one common obstacle list when many phrases move.
std::vector<double> anchors(const std::vector<std::vector<ReframePlan::CaptionObstacle>>& seen, double preferred,
                            const std::vector<ReframePlan::CaptionObstacle>& everything, double captionHeight,
                            double margin, double padding);

// An anchor at which the caption block touches none of the faces grown by
// `facePadding`: `keeping` or `preferred` when untouched, else the clear
// candidate nearest to `preferred`; none when there is none.
std::optional<double> clearAnchor(double preferred, std::optional<double> keeping, double captionHeight,
                                  double horizontalMargin, double facePadding, const std::vector<FrameRect>& faceBounds);

// The anchor nearest to `preferred` among those covering the faces little
// more than the least covering one does.
double leastCoveredAnchor(double preferred, double captionHeight, double horizontalMargin, double facePadding,
                          const std::vector<FrameRect>& faceBounds);

struct ReframedCaptions {
  CaptionStyle style;  // capped for plans that are mostly split shots
  std::optional<std::vector<double>> anchors;
  bool operator==(const ReframedCaptions&) const = default;
};

// The style and anchors for captions over a reframed picture; without
// `breaks` the plan's caption cuts are the breaks.
ReframedCaptions reframeCaptions(const ReframePlan& plan, const CaptionStyle& style,
                                 const std::vector<CaptionPhrase::Word>& words,
                                 const std::optional<std::vector<double>>& breaks);

}  // namespace dedava::CaptionBurner
