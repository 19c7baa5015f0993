#include "rendering/composed_picture.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "rendering/caption_ass_script.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_overlay_movie.h"
#include "rendering/caption_placement.h"
#include "rendering/caption_script_text.h"
#include "rendering/caption_text_engine.h"
#include "rendering/reframe_graph.h"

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

std::string hexColorByte(int value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// The captions' style, breaks and anchors for the picture they are burned on.
struct Placement {
  CaptionStyle style;
  std::vector<double> breaks;
  std::optional<std::vector<double>> anchors;
};

Placement placement(const ClipComposition::Captions& captions, const ReframePlan* plan,
                    const FFmpegTool::PictureSize& renderSize, double frameRate) {
  if (plan) {
    std::vector<double> breaks = frameCuts(plan->captionCuts(), frameRate);
    auto placed = reframeCaptions(*plan, captions.style, captions.words, breaks);
    return {placed.style, std::move(breaks), placed.anchors};
  }
  if (captions.obstacles.empty()) return {captions.style, {}, std::nullopt};
  return {captions.style, {},
          faceAvoidingAnchors(captions.style, captions.words, renderSize, captions.obstacles, {}, {})};
}

// The caption chain after the picture labelled `current`: libass from a
// script when ffmpeg has it and the font draws every word, else an overlay
// movie laid over the picture.
std::string captionChain(const ClipComposition::Captions& captions, const Placement& placed,
                         const std::string& current, const PictureColor& color, double frameRate,
                         double durationSeconds, const std::string& ffmpeg, const std::filesystem::path& scratch,
                         const std::stop_token& stopToken, ComposedPicture& composed) {
  const std::string list = filterList(ffmpeg, stopToken);
  if (captionBackend(list, captions.words, placed.style) == CaptionBackend::overlayMovie) {
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0) {
      throw BurnError::exportFailed("Could not determine caption overlay duration.");
    }
    auto overlay = captionOverlayMovie(captions.words, placed.style, composed.renderSize, placed.anchors,
                                       placed.breaks, durationSeconds, frameRate, scratch, stopToken);
    composed.overlay = overlay.movie;
    composed.overlayTimeline = std::move(overlay.timeline);
    // The movie's plates change on frame boundaries; half a frame early they
    // are picked up by the frame they belong to (the script's own rate says
    // nothing of the clip's). Each plate is converted once, straight to the
    // format the overlay blends, and held until the next one.
    return "[overlay]setpts=PTS-0.5/(" + frameRateExpression(frameRate) + ")/TB,format=yuva420p[cap];" + current +
           "[cap]overlay=0:" + formatInteger(overlay.top) + ":format=yuv420:eof_action=pass[vout]";
  }
  const auto phrases = checkedPhrases(captions.words, placed.style, placed.breaks);
  const auto script = scratch / "captions.ass";
  DurableFile::write(assSubtitle(phrases, placed.style, composed.renderSize, placed.anchors, color.assMatrix()),
                     script);
  const auto fontFolder = CaptionText::resolve(placed.style.fontFamily).file.parent_path();
  return current + subtitlesFilter(script, fontFolder) + "[vout]";
}

// The reframed picture after `current`; the plan must suit the frame.
std::string reframedPicture(const ReframePlan& plan, const std::optional<FFmpegTool::PictureSize>& frameSize,
                            double frameRate, const std::string& current) {
  if (!frameSize) throw BurnError(BurnError::Kind::noVideoTrack);
  validate(plan, frameRate);
  if (plan.sourceSize.width != frameSize->width || plan.sourceSize.height != frameSize->height) {
    throw BurnError::exportFailed("The reframe plan is for a " + formatFixed(plan.sourceSize.width, 0) + "\u00D7" +
                                  formatFixed(plan.sourceSize.height, 0) + " picture, but the recording's is " +
                                  formatFixed(frameSize->width, 0) + "\u00D7" + formatFixed(frameSize->height, 0) +
                                  ".");
  }
  return reframeGraph(plan, current, frameRate) + ";";
}

}  // namespace

std::string canvasSource(const FFmpegTool::PictureSize& size, double durationSeconds) {
  std::int64_t width = canvasSide(size.width);
  std::int64_t height = canvasSide(size.height);
  // The canvas colour (0.08, 0.08, 0.10) in bytes.
  constexpr int red = 0x14, green = 0x14, blue = 0x1A;
  return "color=c=0x" + hexColorByte(red) + hexColorByte(green) + hexColorByte(blue) + ":s=" + formatInteger(width) + "x" +
         formatInteger(height) + ":r=30:d=" + formatFixed(durationSeconds, 3);
}

ComposedPicture composedPicture(const ClipComposition& composition,
                                const std::optional<FFmpegTool::PictureSize>& frameSize, const PictureColor& color,
                                double frameRate, double durationSeconds, const std::string& ffmpeg,
                                const std::filesystem::path& scratch, const std::stop_token& stopToken) {
  const auto* canvas = std::get_if<ClipComposition::Canvas>(&composition.picture);
  const auto* reframed = std::get_if<ClipComposition::Reframed>(&composition.picture);
  // A canvas is drawn in plain HD colour whatever the recording says.
  const PictureColor pictureColor = canvas ? PictureColor{"bt709", false} : color;
  std::string graph;
  std::string current = "[cut]";
  if (auto tag = pictureColor.tagFilter()) {
    graph = "[cut]" + *tag + "[tagged];";
    current = "[tagged]";
  }

  ComposedPicture composed;
  if (reframed) {
    graph += reframedPicture(reframed->plan, frameSize, frameRate, current);
    current = "[base]";
    composed.renderSize = {reframed->plan.outputSize.width, reframed->plan.outputSize.height};
    composed.piecewise = reframed->plan.shots.size() == 1;
  } else if (canvas) {
    if (frameSize) throw BurnError::exportFailed("A caption canvas is for a recording without a picture.");
    composed.renderSize = {double(canvasSide(canvas->size.width)), double(canvasSide(canvas->size.height))};
    composed.canvas = canvasSource(canvas->size, durationSeconds);
  } else {
    if (!frameSize) throw BurnError(BurnError::Kind::noVideoTrack);
    composed.renderSize = *frameSize;
  }

  if (!composition.captions) {
    // A canvas exists only to carry captions.
    if (canvas) throw BurnError(BurnError::Kind::noWords);
    composed.graph = graph + current + "null[vout]";
    return composed;
  }
  const auto& captions = *composition.captions;
  if (captions.words.empty()) throw BurnError(BurnError::Kind::noWords);
  const Placement placed = placement(captions, reframed ? &reframed->plan : nullptr, composed.renderSize, frameRate);
  composed.graph = graph + captionChain(captions, placed, current, pictureColor, frameRate, durationSeconds, ffmpeg,
                                        scratch, stopToken, composed);
  return composed;
}

}  // namespace dedava::CaptionBurner
