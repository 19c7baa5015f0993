#include "rendering/composed_picture.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "rendering/caption_ass_script.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_overlay_movie.h"
#include "rendering/caption_script_text.h"
#include "rendering/caption_text_engine.h"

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

// The caption chain after the tagged source picture: libass from a script
// when ffmpeg has it and the font draws every word, else an overlay movie.
void burnCaptions(const ClipComposition::Captions& captions, const PictureColor& color, double frameRate,
                  double durationSeconds, const std::string& ffmpeg, const std::filesystem::path& scratch,
                  const std::stop_token& stopToken, ComposedPicture& composed) {
  const auto phrases = checkedPhrases(captions.words, captions.style, {});
  const std::string list = filterList(ffmpeg, stopToken);
  const std::string source = "[cut]" + (color.tagFilter() ? *color.tagFilter() + "," : std::string());
  if (captionBackend(list, captions.words, captions.style) == CaptionBackend::subtitles) {
    const auto script = scratch / "captions.ass";
    DurableFile::write(
        assSubtitle(phrases, captions.style, composed.renderSize, std::nullopt, color.assMatrix()), script);
    const auto fontFolder = CaptionText::resolve(captions.style.fontFamily).file.parent_path();
    composed.graph = source + subtitlesFilter(script, fontFolder) + "[vout]";
    return;
  }
  if (!std::isfinite(durationSeconds) || durationSeconds <= 0) {
    throw BurnError::exportFailed("Could not determine caption overlay duration.");
  }
  composed.overlay = captionOverlayMovie(captions.words, captions.style, composed.renderSize, std::nullopt, {},
                                         durationSeconds, frameRate, scratch, ffmpeg, stopToken);
  composed.graph = source + "null[base];[base][overlay]overlay=0:0:eof_action=pass[vout]";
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
                                double frameRate, double durationSeconds, const std::string& ffmpeg,
                                const std::filesystem::path& scratch, const std::stop_token& stopToken) {
  const auto* canvas = std::get_if<ClipComposition::Canvas>(&composition.picture);
  if (canvas && frameSize) throw BurnError::exportFailed("A caption canvas is for a recording without a picture.");
  if (!canvas && !frameSize) throw BurnError(BurnError::Kind::noVideoTrack);
  // A canvas exists only to carry captions.
  if (canvas && !composition.captions) throw BurnError(BurnError::Kind::noWords);
  ComposedPicture composed;
  composed.renderSize = canvas ? FFmpegTool::PictureSize{double(canvasSide(canvas->size.width)),
                                                       double(canvasSide(canvas->size.height))}
                               : *frameSize;
  if (canvas) composed.canvas = canvasSource(canvas->size, durationSeconds);
  if (composition.captions) {
    burnCaptions(*composition.captions, color, frameRate, durationSeconds, ffmpeg, scratch, stopToken, composed);
  } else if (auto tag = color.tagFilter()) {
    composed.graph = "[cut]" + *tag + "[tagged];[tagged]null[vout]";
  } else {
    composed.graph = "[cut]null[vout]";
  }
  return composed;
}

}  // namespace dedava::CaptionBurner
