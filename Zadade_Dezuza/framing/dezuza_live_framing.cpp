/*
 * Does the calculations behind live framing: finding the shot an edit belongs to, rewriting the
 * override list, moving and resizing boxes in unit space, fitting pictures into views, and
 * correcting the size an analysis reports. Overrides are tied to shots by time, so the span from
 * `pictureShot` can be passed to `framing`, which replaces what lies inside it. `analyze` runs the
 * analyzer it is given and may probe the original recording; the geometry and override functions
 * work on their arguments alone. The hash at the end goes with the equality of AnalysisRequest.
 */
#include "framing/dezuza_live_framing.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

namespace {

constexpr double minimumBoxSide = 0.1;  // a tenth of the picture's width or height

// Feeds one value into a running hash (the boost combine step).
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

void mixDouble(std::size_t& seed, double value) {
  if (value == 0) value = 0;  // −0 and +0 are equal, so they hash alike
  mix(seed, std::hash<double>{}(value));
}

// Hashes the native text, the same form that AnalysisRequest's operator== compares.
void mixPath(std::size_t& seed, const std::filesystem::path& path) {
  mix(seed, std::hash<std::string>{}(path.native()));
}

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

// Shifts the box without changing its size and stops it at the picture's edges: x 0.5 and width
// 0.4 moved by 0.3 would reach 0.8 and is held at 0.6. The negated comparisons also turn NaN into
// 0.
FrameRect moved(const FrameRect& box, double dx, double dy) {
  const double w = box.width();
  const double h = box.height();
  double x = box.minX() + dx;
  if (!(x >= 0)) x = 0;
  if (1 - w < x) x = 1 - w;
  double y = box.minY() + dy;
  if (!(y >= 0)) y = 0;
  if (1 - h < y) y = 1 - h;
  return FrameRect(x, y, w, h);
}

// One axis of a resize: where the fixed edge is, how far the box may reach
// from it, and the size the translation asks for.
struct Axis {
  double anchor = 0;
  double room = 0;
  // May be negative when the corner is dragged past the fixed edge; `resized` raises it to the
  // minimum.
  double candidate = 0;
};

FrameRect resized(const FrameRect& box, double dx, double dy, DezuzaLiveFraming::BoxCorner corner, bool keepsShape) {
  using Corner = DezuzaLiveFraming::BoxCorner;
  const double w = box.width();
  const double h = box.height();
  const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
  const bool top = corner == Corner::topLeft || corner == Corner::topRight;
  // Dragging a left corner fixes the right edge. With x 0.2, width 0.4 and dx 0.1, the anchor and
  // room are 0.6 and the candidate is 0.3, so the box ends at x 0.3.
  const Axis horizontal = left ? Axis{box.maxX(), box.maxX(), w - dx} : Axis{box.minX(), 1 - box.minX(), w + dx};
  const Axis vertical = top ? Axis{box.maxY(), box.maxY(), h - dy} : Axis{box.minY(), 1 - box.minY(), h + dy};

  double width = 0;
  double height = 0;
  // A box without width or height has no ratio to keep.
  if (keepsShape && w > 0 && h > 0) {
    const double ratio = w / h;
    // When the shape is kept, only horizontal movement sets the size; the vertical candidate is
    // not used.
    const double heightCandidate = horizontal.candidate / ratio;
    if (heightCandidate <= minimumBoxSide) {
      height = vertical.room < minimumBoxSide ? vertical.room : minimumBoxSide;
    } else {
      height = std::min(heightCandidate, vertical.room);
    }
    // The width must fit too. With ratio 2, a height of 0.5 and horizontal room of 0.6, the height
    // becomes 0.3 and the width 0.6. The minimum applies to the height only, so a narrow box can
    // end up under 0.1 wide.
    height = std::min(height, horizontal.room / ratio);
    width = ratio * height;
  } else {
    width = horizontal.candidate <= minimumBoxSide ? minimumBoxSide : horizontal.candidate;
    // Room is applied after the minimum, so near an edge the box may become smaller than the
    // minimum rather than leave the picture.
    if (horizontal.room < width) width = horizontal.room;
    height = vertical.candidate <= minimumBoxSide ? minimumBoxSide : vertical.candidate;
    if (vertical.room < height) height = vertical.room;
  }
  const double x = left ? horizontal.anchor - width : horizontal.anchor;
  const double y = top ? vertical.anchor - height : vertical.anchor;
  return FrameRect(x, y, width, height);
}

}  // namespace

// Paths are compared as native text, because the path type's own equality treats a//b and a/b as
// the same, while the hash of their text would differ.
bool DezuzaLiveFraming::AnalysisRequest::operator==(const AnalysisRequest& other) const {
  auto samePath = [](const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    if (!a || !b) return !a && !b;
    return a->native() == b->native();
  };
  return url.native() == other.url.native() && start == other.start && duration == other.duration &&
         recording.native() == other.recording.native() && recordingDuration == other.recordingDuration &&
         originalSize == other.originalSize && samePath(originalURL, other.originalURL);
}

std::optional<DezuzaLiveFraming::ShotAnalysis> DezuzaLiveFraming::shotAnalysis(
    const std::optional<ShotAnalysis>& analysed, const std::optional<AnalysisRequest>& request,
    const std::optional<DezuzaPreviewMediaState>& preview, const std::optional<ReframeAnalysis>& cached) {
  // A failed preview counts only while there is no request. With a request, a cached analysis wins
  // over `analysed`; without one, the cache is ignored.
  if (!request && preview && preview->kind == DezuzaPreviewMediaState::Kind::failed) {
    return ShotAnalysis::previewUnavailable();
  }
  if (request && cached) return ShotAnalysis::ready(*cached);
  return analysed;
}

// Expects ascending cuts. A cut belongs to the shot it starts: with cuts at 4 and 9 and a duration
// of 12, time 2 gives 0 to 4, time 4 gives 4 to 9, and time 9 gives 9 to 12.
DezuzaLiveFraming::Span DezuzaLiveFraming::pictureShot(double at, const std::vector<double>& cuts, double duration) {
  double start = 0;
  for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
    if (*cut <= at) {
      start = *cut;
      break;
    }
  }
  // Looks for a cut strictly after the start, so repeated cuts do not produce an empty shot
  // between them.
  auto next = std::find_if(cuts.begin(), cuts.end(), [start](double cut) { return cut > start; });
  if (next != cuts.end()) return {start, *next};
  // A duration that does not reach past the last cut gives a span of zero length, never a reversed
  // one.
  return {start, duration > start ? duration : start};
}

std::vector<ReframeOverride> DezuzaLiveFraming::framing(const std::vector<ReframeOverride>& overrides,
                                                        std::optional<ReframeOverride::Layout> layout,
                                                        const std::vector<FrameRect>& regions,
                                                        std::optional<Span> shot) {
  // Without a shot the choice covers the whole clip: existing overrides are dropped and at most
  // one, with no time, is returned.
  if (!shot) {
    if (!layout) return {};
    return {ReframeOverride{std::nullopt, *layout, regions}};
  }
  const auto [shotStart, shotEnd] = *shot;
  std::vector<ReframeOverride> kept;
  for (const auto& item : overrides) {
    // Overrides without a time survive an edit to one shot. No layout means the shot's own
    // override is removed and nothing takes its place.
    if (!item.time || *item.time < shotStart || *item.time >= shotEnd) kept.push_back(item);
  }
  // The middle of a shot from 4 to 9 is 6.5, which the half-open test above matches, so the next
  // edit of that shot replaces this entry.
  if (layout) kept.push_back(ReframeOverride{(shotStart + shotEnd) * 0.5, *layout, regions});
  return kept;
}

FrameRect DezuzaLiveFraming::dragged(const FrameRect& box, FrameSize translation, std::optional<BoxCorner> corner,
                                     bool keepsShape) {
  const FrameRect start = box.standardized();
  // A translation that is not finite counts as no movement on that axis.
  const double dx = finiteOrZero(translation.width);
  const double dy = finiteOrZero(translation.height);
  if (!corner) return moved(start, dx, dy);
  return resized(start, dx, dy, *corner, keepsShape);
}

FrameRect DezuzaLiveFraming::fittedRect(FrameSize contentSize, const FrameRect& bounds) {
  // The negated tests also reject NaN, which a plain `<= 0` would let through.
  if (!(contentSize.width > 0) || !(contentSize.height > 0) || !(bounds.width() > 0) || !(bounds.height() > 0)) {
    return FrameRect(0, 0, 0, 0);
  }
  // The smaller scale keeps the entire content visible: 1920 × 1080 in 400 × 400 becomes 400 ×
  // 225, with 87.5 above and below.
  const double scale = std::min(bounds.height() / contentSize.height, bounds.width() / contentSize.width);
  const double width = contentSize.width * scale;
  const double height = contentSize.height * scale;
  return FrameRect(bounds.midX() - 0.5 * width, bounds.midY() - 0.5 * height, width, height);
}

// Finds where the uncropped picture must lie for its crop to fill `exportRect`. A crop at x 0.25,
// 0.5 wide, shown at x 0 and 300 wide, puts the picture at x −150, 600 wide.
FrameRect DezuzaLiveFraming::zoomedPictureRect(const FrameRect& crop, const FrameRect& exportRect) {
  if (!(crop.width() > 0) || !(crop.height() > 0)) return exportRect;
  const double scaleX = exportRect.width() / crop.width();
  const double scaleY = exportRect.height() / crop.height();
  return FrameRect(exportRect.minX() - scaleX * crop.minX(), exportRect.minY() - scaleY * crop.minY(), scaleX, scaleY);
}

ReframeAnalysis DezuzaLiveFraming::reframeAnalyzer(const ReframeAnalyzer::AnalyzeRequest& request,
                                                   const std::stop_token& stopToken) {
  return ReframeAnalyzer::analyze(request, stopToken);
}

ReframeAnalysis DezuzaLiveFraming::analyze(const AnalysisRequest& request,
                                           const std::vector<ReframeAnalysis::TextLine>& recurringText,
                                           const std::stop_token& stopToken, const PictureAnalyzer& pictureAnalyzer,
                                           const ReframeAnalyzer::ProgressCallback& progress) {
  ReframeAnalyzer::AnalyzeRequest call;
  call.progress = progress;
  call.url = request.url;
  call.start = request.start;
  call.duration = request.duration;
  call.recurringText = recurringText;
  // Sound is taken from the recording while pictures come from `url`, both starting at the same
  // time.
  call.audio = request.recording;
  call.audioStart = request.start;
  ReframeAnalysis analysis = pictureAnalyzer(call, stopToken);
  // Without an original size, the analyzer's own source size stands.
  if (!request.originalSize) return analysis;

  const double height = request.originalSize->height;
  double width = request.originalSize->width;
  if (request.originalURL) {
    // The recording is shown, and cut, at the size the probe gives a cut of
    // it: turned upright, its pixels made square (an anamorphic 1440 × 1080
    // picture is shown 1920 wide).
    const auto probed = FFmpegTool::probe(*request.originalURL, stopToken);
    if (probed.cutFrameSize) {
      analysis.sourceSize = FrameSize{probed.cutFrameSize->width, probed.cutFrameSize->height};
      return analysis;
    }
    if (probed.squarePixelWidth) width = static_cast<double>(*probed.squarePixelWidth);
  }
  const double larger = std::max(width, height);
  const double smaller = std::min(width, height);
  // The original size may be stored unrotated, so the analysed picture decides the orientation:
  // 1920 × 1080 with a portrait analysis becomes 1080 × 1920. A square analysis takes the
  // landscape branch.
  if (analysis.sourceSize.height <= analysis.sourceSize.width) {
    analysis.sourceSize = FrameSize{larger, smaller};
  } else {
    analysis.sourceSize = FrameSize{smaller, larger};
  }
  return analysis;
}

}  // namespace dedava::dezuza

std::size_t std::hash<dedava::dezuza::DezuzaLiveFraming::AnalysisRequest>::operator()(
    const dedava::dezuza::DezuzaLiveFraming::AnalysisRequest& request) const noexcept {
  std::size_t seed = 0;
  dedava::dezuza::mixPath(seed, request.url);
  dedava::dezuza::mixDouble(seed, request.start);
  dedava::dezuza::mixDouble(seed, request.duration);
  dedava::dezuza::mixPath(seed, request.recording);
  dedava::dezuza::mixDouble(seed, request.recordingDuration);
  // Mixing in whether the value is present separates a missing size from a present one. Whatever
  // is hashed here must also be compared by operator==, or equal requests could hash differently.
  dedava::dezuza::mix(seed, request.originalSize ? 1 : 0);
  if (request.originalSize) {
    dedava::dezuza::mixDouble(seed, request.originalSize->width);
    dedava::dezuza::mixDouble(seed, request.originalSize->height);
  }
  dedava::dezuza::mix(seed, request.originalURL ? 1 : 0);
  if (request.originalURL) dedava::dezuza::mixPath(seed, *request.originalURL);
  return seed;
}
