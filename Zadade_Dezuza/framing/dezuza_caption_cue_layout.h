// Where and how one caption cue of the live caption preview is drawn over the
// picture: the sizes of the style and the cue are output pixels (the export's
// picture, 1080 × 1920 for instance) and become points through the rectangle
// the output picture is shown in. The cue view in qt/ paints what this says.
#pragma once

#include "reframing/frame_rect.h"
#include "rendering/caption_style.h"
#include "rendering/export_preview.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaCaptionCueLayout {
  // A stretch of a line's text in one colour.
  struct Piece {
    std::string text;
    CaptionStyle::RGBA color;
    bool operator==(const Piece&) const = default;
  };

  double viewScale = 0;                // points per output pixel (k)
  double styleScale = 0;               // the style's sizes are written for a 1080-pixel short side (A)
  double lineHeight = 0;               // points, one line of the cue
  double outlineRadius = 0;            // points; no outline copies when not above 0
  double tracking = 0;                 // letter spacing, points
  std::optional<double> platePadding;  // points beside each line when the style has a plate
  double blockWidth = 0;               // points the lines are centred in
  double blockMidX = 0;
  double blockBottom = 0;  // y of the block's bottom edge
  double blockHeight = 0;
  double shadowRadius = 0;         // blur radius, points, never negative
  double shadowOffsetY = 0;        // points, downward
  CaptionStyle::RGBA shadowColor;  // with the style's shadow opacity folded into its alpha

  // The layout of a cue of `style` for an output of `renderSize` shown in
  // `frame` (points, y downward). An output height below 1 takes the frame's
  // height as the view scale.
  static DezuzaCaptionCueLayout of(const CaptionPreviewCue& cue, const CaptionStyle& style,
                                   const FFmpegTool::PictureSize& renderSize, const FrameRect& frame);

  // The text of one line: each run after the first preceded by its separator;
  // the spoken word in the highlight colour, the rest and every separator in
  // the base colour; everything in `uniform` when given (the outline copies).
  static std::vector<Piece> attributed(const std::vector<CaptionPreviewCue::Run>& line,
                                       std::optional<std::size_t> activeWordIndex, const CaptionStyle& style,
                                       std::optional<CaptionStyle::RGBA> uniform = std::nullopt);

  // The shifts of the eight outline copies, a radius apart around the line.
  static std::array<FramePoint, 8> outlineOffsets(double radius);
};

// The geometry of a cropped video surface: the region `crop` (source unit
// space) of the picture fills the surface; a blurred one fills it with the
// picture grown by half its blur radius again on every side, so that the
// blur's soft edge falls outside.
struct DezuzaCroppedSurfaceGeometry {
  // 0.12 × the surface's width when blurred, else 0.
  static double blurRadius(bool blurred, double surfaceWidth);
  // Where the whole picture is drawn, in the surface's own coordinates
  // (y downward), for a surface of `size`.
  static FrameRect pictureRect(const FrameRect& crop, FrameSize size, bool blurred);
};

}  // namespace dedava::dezuza
