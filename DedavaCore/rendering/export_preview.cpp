/*
 * Turns a picture analysis and a list of words into a framing and timed caption cues. reframe()
 * picks the framing; previewTrack() takes style, breaks and anchors from it, groups the words into
 * phrases, lays each one out and emits cues sorted by start. CaptionPreviewTrack::cue() searches
 * in that order, so code that adds cues has to keep it. Three word and fit problems come back as
 * values, while other caption failures leave as exceptions.
 */
#include "rendering/export_preview.h"

#include "reframing/reframe_planner.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_placement.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

using FFmpegTool::PictureSize;

PictureSize pictureSize(FrameSize size) { return {size.width, size.height}; }

// The style, breaks and anchors the burn would use for this framing.
struct Placement {
  CaptionStyle style;
  std::vector<double> breaks;
  std::optional<std::vector<double>> anchors;
};

Placement placementFor(const std::vector<CaptionPhrase::Word>& words, const CaptionStyle& style,
                       const PictureSize& renderSize, const std::optional<ExportReframe>& reframe) {
  if (reframe && reframe->plan()) {
    auto placed = CaptionBurner::reframeCaptions(*reframe->plan(), style, words, std::nullopt);
    return {placed.style, reframe->plan()->captionCuts(), placed.anchors};
  }
  // Without a plan the value holds the uncropped case, so the pointer is not null here. Such a
  // picture has no reframe cuts to break captions at, hence the empty breaks; the obstacles affect
  // the anchors alone.
  if (reframe && !reframe->uncroppedCase()->captionObstacles.empty()) {
    return {style, {},
            CaptionBurner::faceAvoidingAnchors(style, words, renderSize, reframe->uncroppedCase()->captionObstacles,
                                               {}, {})};
  }
  return {style, {}, std::nullopt};
}

std::vector<std::vector<CaptionPreviewCue::Run>> cueLines(const std::vector<CaptionBurner::CaptionLine>& lines) {
  std::vector<std::vector<CaptionPreviewCue::Run>> result;
  for (const auto& line : lines) {
    auto& runs = result.emplace_back();
    for (const auto& run : line) runs.push_back({run.wordIndex, run.text, run.separator});
  }
  return result;
}

}  // namespace

PictureSize ExportReframe::renderSize() const {
  if (const auto* uncropped = uncroppedCase()) return uncropped->renderSize;
  return pictureSize(plan()->outputSize);
}

std::optional<ExportReframe> ExportFramingPreview::reframe(const ReframeAnalysis& analysis,
                                                           ExportPreset::Aspect aspect,
                                                           const std::vector<ReframeOverride>& overrides) {
  if (aspect == ExportPreset::Aspect::source) return std::nullopt;
  const FrameSize output{1080, aspect == ExportPreset::Aspect::portrait916 ? 1920.0 : 1080.0};
  if (sourceMatchesTarget(analysis.sourceSize, output.width / output.height)) {
    // The whole picture is shown in this case, so obstacle positions measured on the source still
    // hold in the output.
    return ExportReframe::uncropped(pictureSize(analysis.sourceSize), captionObstacles(analysis));
  }
  return ExportReframe::reframed(ReframePlanner::plan(analysis, output, overrides));
}

bool ExportFramingPreview::sourceMatchesTarget(FrameSize sourceSize, double targetAspect) {
  // The max avoids dividing by a zero height. The tolerance lets 1080x1900 (0.568) pass for 9:16
  // (0.5625), and reframe() then keeps such a source at its own size.
  return std::abs(sourceSize.width / std::max(sourceSize.height, 1.0) - targetAspect) < 0.01;
}

std::vector<ReframePlan::CaptionObstacle> ExportFramingPreview::captionObstacles(const ReframeAnalysis& uncropped) {
  std::vector<ReframePlan::CaptionObstacle> obstacles;
  auto add = [&](double time, const FrameRect& bounds) {
    const FrameRect clipped = bounds.intersection(FrameRect::unit());
    if (!clipped.isEmpty()) obstacles.push_back({time, clipped, false});
  };
  for (const auto& sample : uncropped.samples()) {
    for (const auto& face : sample.faces) add(sample.time, face);
    for (const auto& line : sample.text) add(sample.time, line.bounds);
  }
  return obstacles;
}

FrameRect ExportFramingPreview::backgroundRegion(FrameSize sourceSize, FrameSize outputSize) {
  if (!(sourceSize.width > 0 && sourceSize.height > 0 && outputSize.width > 0 && outputSize.height > 0)) {
    return FrameRect::unit();
  }
  const double source = sourceSize.width / sourceSize.height;
  const double output = outputSize.width / outputSize.height;
  // A 1920x1080 source for a 1080x1920 output gives 0.5625 / 1.778 = 0.316, so the region is a
  // strip 0.316 wide at full height, starting at x = 0.342. The return below trims top and bottom
  // in the same way for an output wider than the source.
  if (output < source) return FrameRect((1 - output / source) / 2, 0, output / source, 1);
  return FrameRect(0, (1 - source / output) / 2, 1, source / output);
}

const CaptionPreviewCue* CaptionPreviewTrack::cue(double seconds) const {
  if (!std::isfinite(seconds)) return nullptr;
  auto after = std::upper_bound(cues.begin(), cues.end(), seconds,
                                [](double time, const CaptionPreviewCue& cue) { return time < cue.start; });
  // The cue with the latest start may be over while an earlier, longer one still runs: with [0, 5)
  // and [1, 2) at 3 s, the walk passes the second and returns the first.
  while (after != cues.begin()) {
    --after;
    if (after->end > seconds) return &*after;
  }
  return nullptr;
}

namespace CaptionBurner {

std::variant<CaptionPreviewTrack, PreviewError> previewTrack(const std::vector<CaptionPhrase::Word>& words,
                                                             const CaptionStyle& style, const PictureSize& renderSize,
                                                             const std::optional<ExportReframe>& reframe) {
  std::vector<CaptionPhrase> phrases;
  std::vector<CaptionStyle> styles;
  CaptionStyle trackStyle = style;
  try {
    Placement placement = placementFor(words, style, renderSize, reframe);
    trackStyle = placement.style;
    phrases = checkedPhrases(words, placement.style, placement.breaks);
    styles = phraseStyles(phrases, placement.style, placement.anchors);
  } catch (const BurnError& error) {
    // Only the word checks answer with a preview error; anything else (a
    // caption font that is not installed, say) keeps its own kind and text.
    if (error.kind() == BurnError::Kind::noWords) return PreviewError::noWords;
    if (error.kind() == BurnError::Kind::unusableWordTiming) return PreviewError::unusableWordTiming;
    if (error.kind() == BurnError::Kind::captionTextDoesNotFit) return PreviewError::captionTextDoesNotFit;
    throw;
  }
  CaptionPreviewTrack track{trackStyle, renderSize, {}};
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    CaptionTextLayout layout;
    try {
      layout = captionLayout(phrases[i], styles[i], renderSize);
    } catch (const BurnError& error) {
      if (error.kind() != BurnError::Kind::captionTextDoesNotFit) throw;
      return PreviewError::captionTextDoesNotFit;
    }
    // A layout can report a bad fit by exception or by this flag. Both give the same answer, and
    // one phrase that does not fit drops the whole track.
    if (!layout.fits) return PreviewError::captionTextDoesNotFit;
    CaptionPreviewCue cue{phrases[i].displayStart, phrases[i].displayEnd, cueLines(layout.lines), std::nullopt,
                          layout.fontSize, styles[i].verticalAnchor};
    const auto segments = phrases[i].highlightSegments();
    // A phrase without highlight segments shows as one cue over its display time. Otherwise the
    // cue serves as a template: each segment overwrites the times and active word, while lines,
    // font size and anchor stay.
    if (segments.empty()) track.cues.push_back(cue);
    for (const auto& segment : segments) {
      cue.start = segment.start;
      cue.end = segment.end;
      cue.activeWordIndex = segment.wordIndex;
      track.cues.push_back(cue);
    }
  }
  // cue() runs a binary search on start, so the order matters; the stable sort keeps equal starts
  // as made, which decides the tie there.
  std::stable_sort(track.cues.begin(), track.cues.end(),
                   [](const CaptionPreviewCue& a, const CaptionPreviewCue& b) { return a.start < b.start; });
  return track;
}

std::string previewLineText(const std::vector<CaptionPreviewCue::Run>& line) {
  std::string text;
  // The first run's separator is left out, so a line does not begin with the gap that parted it
  // from the line before.
  for (std::size_t i = 0; i < line.size(); ++i) text += (i == 0 ? "" : line[i].separator) + line[i].text;
  return text;
}

double previewStyleScale(const PictureSize& renderSize) { return captionScale(renderSize); }

}  // namespace CaptionBurner
}  // namespace dedava
