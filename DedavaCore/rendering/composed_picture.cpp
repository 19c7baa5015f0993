#include "rendering/composed_picture.h"

#include "foundation/format.h"
#include "rendering/caption_burn_error.h"

#include <cmath>

namespace dedava::CaptionBurner {

namespace {

// A canvas side rounded to whole pixels (halves away from zero), at least 2.
std::int64_t canvasSide(double value) {
  if (!std::isfinite(value) || std::abs(value) > 1e9) {
    throw BurnError::exportFailed("The caption canvas size isn't a usable picture size.");
  }
  return std::max<std::int64_t>(std::llround(value), 2);
}

std::string hexByte(int value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

}  // namespace

std::string canvasSource(const FFmpegTool::PictureSize& size, double durationSeconds) {
  std::int64_t width = canvasSide(size.width);
  std::int64_t height = canvasSide(size.height);
  // The canvas colour (0.08, 0.08, 0.10) in bytes.
  constexpr int red = 0x14, green = 0x14, blue = 0x1A;
  return "color=c=0x" + hexByte(red) + hexByte(green) + hexByte(blue) + ":s=" + formatInteger(width) + "x" +
         formatInteger(height) + ":r=30:d=" + formatFixed(durationSeconds, 3);
}

ComposedPicture composedPicture(const ClipComposition& composition,
                                const std::optional<FFmpegTool::PictureSize>& frameSize, const PictureColor& color,
                                double /*frameRate*/, double /*durationSeconds*/, const std::string& /*ffmpeg*/,
                                const std::filesystem::path& /*scratch*/, const std::stop_token& /*stopToken*/) {
  const bool isCanvas = std::holds_alternative<ClipComposition::Canvas>(composition.picture);
  if (isCanvas && frameSize) throw BurnError::exportFailed("A caption canvas is for a recording without a picture.");
  if (!isCanvas && !frameSize) throw BurnError(BurnError::Kind::noVideoTrack);
  if (composition.captions) {
    checkedPhrases(composition.captions->words, composition.captions->style, {});
    throw BurnError::exportFailed("This build cannot burn captions into the picture yet. Export without burned "
                                  "captions; the .srt file carries them.");
  }
  // A canvas exists only to carry captions, and this composition has none.
  if (isCanvas) throw BurnError(BurnError::Kind::noWords);
  ComposedPicture composed;
  composed.renderSize = *frameSize;
  if (auto tag = color.tagFilter()) {
    composed.graph = "[cut]" + *tag + "[tagged];[tagged]null[vout]";
  } else {
    composed.graph = "[cut]null[vout]";
  }
  return composed;
}

}  // namespace dedava::CaptionBurner
