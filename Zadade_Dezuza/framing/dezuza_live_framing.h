// The model of the live framing preview: while the user works on a clip, the
// clip screen shows it as the export will frame it (9:16 or 1:1, shot by shot),
// lets the user pick a layout for the whole clip or one shot, and lets the
// user drag and resize the framing boxes over the picture. These are the
// values the clip screen, the framed player, the analysis cache and export
// rendering exchange, and the pure rules of the preview's state and geometry.
//
// Source unit space: boxes, crops and override regions are fractions of the
// recording's picture, (0, 0) its top-left corner and (1, 1) its bottom-right
// one, y growing downward. View rectangles are in points, y downward. Times
// are seconds: recording time on the recording's own timeline, clip time
// from the clip's start.
#pragma once

#include "media/media_probe.h"
#include "reframing/frame_rect.h"
#include "reframing/frame_analyzer.h"
#include "reframing/reframe_analysis.h"
#include "reframing/reframe_plan.h"
#include "rendering/caption_style.h"
#include "rendering/export_preset.h"
#include "rendering/export_preview.h"
#include "session/dezuza_preview_media_state.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza {

struct DezuzaLiveFraming {
  DezuzaLiveFraming() = delete;

  // The key of one picture analysis of one clip. Compared and hashed exactly:
  // paths as spelled (not standardized), times with == (no tolerance), an
  // absent optional equal only to an absent one.
  struct AnalysisRequest {
    std::filesystem::path url;        // the file analysed: the recording or its preview copy
    double start = 0;                 // clip start, recording time
    double duration = 0;              // clip length
    std::filesystem::path recording;  // its sound feeds speaker detection; its recurring text is read once
    double recordingDuration = 0;     // the span over which recurring text is read
    // Only when `url` is a preview copy (its standardized path differs from
    // the recording's): the recording's picture size when known, and the
    // recording itself.
    std::optional<FrameSize> originalSize;
    std::optional<std::filesystem::path> originalURL;

    bool operator==(const AnalysisRequest& other) const;
  };

  // The state of the picture analysis shown for a clip.
  struct ShotAnalysis {
    enum class Kind { ready, failed, finding, previewUnavailable };

    Kind kind = Kind::finding;
    std::optional<ReframeAnalysis> analysis;  // ready
    std::string message;                      // failed: the error's sentence for the user

    static ShotAnalysis ready(ReframeAnalysis analysis) { return {Kind::ready, std::move(analysis), {}}; }
    static ShotAnalysis failed(std::string message) { return {Kind::failed, std::nullopt, std::move(message)}; }
    static ShotAnalysis finding() { return {}; }
    static ShotAnalysis previewUnavailable() { return {Kind::previewUnavailable, std::nullopt, {}}; }
    bool operator==(const ShotAnalysis&) const = default;
  };

  // What the framed player draws.
  struct Framing {
    enum class Kind { sourceShape, failed, framed, findingShots, previewUnavailable };

    Kind kind = Kind::findingShots;
    FFmpegTool::PictureSize renderSize;    // sourceShape: the picture in its own shape, at this size
    std::string message;                   // failed: why no framing can be computed
    std::optional<ExportReframe> reframe;  // framed: what the export will use

    static Framing sourceShape(FFmpegTool::PictureSize renderSize) { return {Kind::sourceShape, renderSize, {}, {}}; }
    static Framing failed(std::string message) { return {Kind::failed, {}, std::move(message), {}}; }
    static Framing framed(ExportReframe reframe) { return {Kind::framed, {}, {}, std::move(reframe)}; }
    static Framing findingShots() { return {}; }
    static Framing previewUnavailable() { return {Kind::previewUnavailable, {}, {}, {}}; }
    bool operator==(const Framing&) const = default;
  };

  // Everything the framed player needs to draw one clip.
  struct Plan {
    std::string presetName;
    std::optional<ExportPreset::Aspect> aspect;  // none: the clip is not reframed
    Framing framing;
    std::optional<CaptionStyle> captionStyle;  // none: captions are not burned
    double rangeStart = 0;                     // recording time
    double rangeEnd = 0;
    bool operator==(const Plan&) const = default;
  };

  // The live caption preview of a clip.
  struct Captions {
    enum class Kind { track, unavailable };

    Kind kind = Kind::unavailable;
    std::optional<CaptionPreviewTrack> track;
    std::string message;  // unavailable: why

    static Captions of(CaptionPreviewTrack track) { return {Kind::track, std::move(track), {}}; }
    static Captions unavailable(std::string message) { return {Kind::unavailable, std::nullopt, std::move(message)}; }
    bool operator==(const Captions&) const = default;
  };

  // The corner handle the user grabbed; none means the box's body (a move).
  enum class BoxCorner { topLeft, topRight, bottomLeft, bottomRight };
  static constexpr std::array<BoxCorner, 4> allBoxCorners{BoxCorner::topLeft, BoxCorner::topRight,
                                                          BoxCorner::bottomLeft, BoxCorner::bottomRight};

  // A shot as (start, end) seconds.
  using Span = std::pair<double, double>;

  // The state to show, first rule that applies: no request and a failed
  // preview copy → previewUnavailable; a request with a cached analysis →
  // ready; otherwise the state recorded for the request (`analysed`), as it is.
  // `preview` is the state of the recording's preview copy (none when it has
  // none); only its failed state counts.
  static std::optional<ShotAnalysis> shotAnalysis(const std::optional<ShotAnalysis>& analysed,
                                                  const std::optional<AnalysisRequest>& request,
                                                  const std::optional<DezuzaPreviewMediaState>& preview,
                                                  const std::optional<ReframeAnalysis>& cached);

  // The shot, in clip time, that holds clip time `at`: from the last cut at
  // or before it (0 when none) to the next cut after that start (else
  // `duration`, or the start itself when `duration` is not after it). A time
  // on a cut belongs to the shot that begins there. Cuts ascend.
  static Span pictureShot(double at, const std::vector<double>& cuts, double duration);

  // One framing change merged into a clip's overrides. `layout` none means
  // Automatic; `shot` is in recording time, none for the whole clip. The whole
  // clip: Automatic empties the list, a layout leaves exactly one untimed
  // override. One shot (s, e): the overrides timed in [s, e) go, the others
  // stay in order, and a layout appends one at the shot's middle.
  static std::vector<ReframeOverride> framing(const std::vector<ReframeOverride>& overrides,
                                              std::optional<ReframeOverride::Layout> layout,
                                              const std::vector<FrameRect>& regions, std::optional<Span> shot);

  // A box dragged by the total translation since the drag began (both in
  // source unit space). No corner moves it inside the picture; a corner
  // resizes it about the opposite corner, no smaller than a tenth of the
  // picture unless the picture's edge leaves less room, keeping its
  // width-to-height ratio when asked (the vertical translation then plays no
  // part). A box with no width or no height has no ratio and resizes freely.
  // A translation that is not finite counts as none along that axis, so a
  // finite box always gives a finite one.
  static FrameRect dragged(const FrameRect& box, FrameSize translation, std::optional<BoxCorner> corner,
                           bool keepsShape);

  // The largest rectangle of the content's shape that fits in `bounds`,
  // centred in it; the zero rectangle when either has no area.
  static FrameRect fittedRect(FrameSize contentSize, const FrameRect& bounds);

  // Where the whole picture must be drawn (same units as `exportRect`) so
  // that exactly `crop` (source unit space) fills `exportRect`; `exportRect`
  // itself when the crop has no area.
  static FrameRect zoomedPictureRect(const FrameRect& crop, const FrameRect& exportRect);

  // The picture analysis of a clip, a seam for tests.
  using PictureAnalyzer =
      std::function<ReframeAnalysis(const ReframeAnalyzer::AnalyzeRequest& request, const std::stop_token& stopToken)>;
  static ReframeAnalysis reframeAnalyzer(const ReframeAnalyzer::AnalyzeRequest& request,
                                         const std::stop_token& stopToken);

  // Runs the picture analysis of a request (blocking; off the UI thread). The
  // recording's sound drives speaker detection from the clip's start. An
  // analysis of a preview copy reports the recording's own picture size,
  // corrected for non-square pixels as a probe of the recording tells them,
  // in the orientation of the analysed picture. The analyzer's and the
  // probe's errors, and CancelledError, pass through; nothing partial. The
  // picture analysis reports its fraction to `progress` (any thread).
  static ReframeAnalysis analyze(const AnalysisRequest& request,
                                 const std::vector<ReframeAnalysis::TextLine>& recurringText,
                                 const std::stop_token& stopToken = {},
                                 const PictureAnalyzer& pictureAnalyzer = reframeAnalyzer,
                                 const ReframeAnalyzer::ProgressCallback& progress = {});
};

}  // namespace dedava::dezuza

template <>
struct std::hash<dedava::dezuza::DezuzaLiveFraming::AnalysisRequest> {
  // The same fields as equality, in order; +0 and −0 hash alike.
  std::size_t operator()(const dedava::dezuza::DezuzaLiveFraming::AnalysisRequest& request) const noexcept;
};
