/*
 * Turns a caption cue, its style and the output size into the numbers a painter needs, and works
 * out how far a cropped, perhaps blurred picture reaches beyond its surface. The cue's layout goes
 * from output pixels to points in one pass. Colouring a line and placing its outline copies are
 * separate steps, which use the style and a radius. Nothing here keeps state, so the functions can
 * be called in any order.
 */
#include "framing/dezuza_caption_cue_layout.h"

#include "framing/dezuza_live_framing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dedava::dezuza {

namespace {

// The style's sizes never come closer than this many output pixels to the
// picture's sides and bottom.
constexpr double edgeFloorPixels = 12;

}  // namespace

DezuzaCaptionCueLayout DezuzaCaptionCueLayout::of(const CaptionPreviewCue& cue, const CaptionStyle& style,
                                                  const FFmpegTool::PictureSize& renderSize, const FrameRect& frame) {
  DezuzaCaptionCueLayout layout;
  // A 1080 × 1920 output shown 640 points high gives 640 / 1920 = 1/3 point per pixel.
  const double k = renderSize.height >= 1 ? frame.height() / renderSize.height : frame.height();
  const double a = CaptionBurner::previewStyleScale(renderSize);
  layout.viewScale = k;
  layout.styleScale = a;
  layout.lineHeight = k * cue.fontSize;
  layout.outlineRadius = k * a * style.strokeWidth;
  layout.tracking = k * a * style.tracking;
  if (style.backgroundColor) layout.platePadding = k * a * std::max(style.strokeWidth, edgeFloorPixels);
  const double margin = std::max(std::round(a * style.horizontalMargin), edgeFloorPixels);
  // With k = 1/3, a margin of 60 and a 360-point frame: 360 - 40 = 320. The floor of 1 keeps the
  // width positive in tiny frames.
  layout.blockWidth = std::max(frame.width() - 2 * k * margin, 1.0);
  layout.blockMidX = frame.midX();
  layout.blockHeight = layout.lineHeight * static_cast<double>(cue.lines.size());
  // An anchor of 0.8 on 1920 pixels leaves 384 below the block, or 128 points at k = 1/3.
  layout.blockBottom =
      frame.maxY() - k * std::max(std::round(renderSize.height * (1 - cue.verticalAnchor)), edgeFloorPixels);
  layout.shadowRadius = std::max(0.0, k * a * style.shadowRadius);
  layout.shadowOffsetY = k * a * style.shadowOffsetY;
  layout.shadowColor = style.shadowColor;
  layout.shadowColor.a = style.shadowColor.a * style.shadowOpacity;
  return layout;
}

std::vector<DezuzaCaptionCueLayout::Piece> DezuzaCaptionCueLayout::attributed(
    const std::vector<CaptionPreviewCue::Run>& line, std::optional<std::size_t> activeWordIndex,
    const CaptionStyle& style, std::optional<CaptionStyle::RGBA> uniform) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const CaptionPreviewCue::Run& run = line[i];
    if (i > 0) pieces.push_back({run.separator, uniform.value_or(style.baseColor)});
    // Compares the run's own word index, not its place in the line. Without an active index
    // nothing is highlighted.
    const bool spoken = activeWordIndex && *activeWordIndex == run.wordIndex;
    pieces.push_back({run.text, uniform.value_or(spoken ? style.highlightColor : style.baseColor)});
  }
  return pieces;
}

std::array<FramePoint, 8> DezuzaCaptionCueLayout::outlineOffsets(double radius) {
  std::array<FramePoint, 8> offsets;
  for (int i = 0; i < 8; ++i) {
    // Steps of 45 degrees from the right: radius 2 gives (2, 0), then about (1.41, 1.41).
    const double angle = i * std::numbers::pi / 4;
    offsets[static_cast<std::size_t>(i)] = {radius * std::cos(angle), radius * std::sin(angle)};
  }
  return offsets;
}

double DezuzaCroppedSurfaceGeometry::blurRadius(bool blurred, double surfaceWidth) {
  return blurred ? 0.12 * surfaceWidth : 0;
}

FrameRect DezuzaCroppedSurfaceGeometry::pictureRect(const FrameRect& crop, FrameSize size, bool blurred) {
  // A blurred surface 100 wide has radius 12, so the picture grows by 18 on each side.
  const double grow = 1.5 * blurRadius(blurred, size.width);
  const FrameRect target(-grow, -grow, size.width + 2 * grow, size.height + 2 * grow);
  return DezuzaLiveFraming::zoomedPictureRect(crop, target);
}

}  // namespace dedava::dezuza
