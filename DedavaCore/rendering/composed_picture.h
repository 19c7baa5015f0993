// The picture side of one clip export: what the export shows and the ffmpeg
// filter-graph fragment that renders it. The fragment reads the prepared
// source picture from "[cut]", an overlay movie (when captions are burnt
// from one; the concat script of its plates) from "[overlay]", and ends in
// "[vout]"; the clip cut command wires these labels into its own graph.
#pragma once

#include "media/media_probe.h"
#include "reframing/reframe_plan.h"
#include "rendering/caption_phrase.h"
#include "rendering/caption_script_text.h"
#include "rendering/caption_style.h"
#include "rendering/picture_color.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dedava {

struct ClipComposition {
  // The recording's own picture, unchanged in shape.
  struct Source {
    bool operator==(const Source&) const = default;
  };
  // A plain background of this size for a recording without a picture.
  struct Canvas {
    FFmpegTool::PictureSize size;
    bool operator==(const Canvas&) const = default;
  };
  // The recording's picture cut to another shape by a reframe plan.
  struct Reframed {
    ReframePlan plan;
    bool operator==(const Reframed&) const = default;
  };
  using Picture = std::variant<Source, Canvas, Reframed>;

  static Picture reframed(ReframePlan plan) { return Reframed{std::move(plan)}; }

  // The captions to burn into the picture.
  struct Captions {
    std::vector<CaptionPhrase::Word> words;  // clip seconds
    CaptionStyle style;
    // Regions captions keep clear of when the picture is not reframed.
    std::vector<ReframePlan::CaptionObstacle> obstacles;
    bool operator==(const Captions&) const = default;
  };

  Picture picture = Source{};
  std::optional<Captions> captions;  // none when nothing is burned

  bool operator==(const ClipComposition&) const = default;
};

struct ComposedPicture {
  std::string graph;
  std::optional<std::filesystem::path> overlay;  // the caption overlay movie (a concat script)
  FFmpegTool::PictureSize renderSize;            // the picture leaving "[vout]"
  std::optional<std::string> canvas;             // lavfi colour source standing in for a picture
  // The graph reads clip time from the frames' own times alone, so a piece
  // of the clip can go through it apart (not so for shots cut and joined).
  bool piecewise = true;
  // The overlay movie's plates and times, from which a piece of the clip
  // gets a script of its own.
  std::optional<CaptionBurner::OverlayTimeline> overlayTimeline;

  bool operator==(const ComposedPicture&) const = default;
};

namespace CaptionBurner {

// The lavfi source of a plain dark canvas, "color=c=0x14141A:s=WxH:r=30:d=D",
// each side rounded to whole pixels and at least 2 (not made even). Throws
// BurnError exportFailed for a side that is not finite or absurdly large.
std::string canvasSource(const FFmpegTool::PictureSize& size, double durationSeconds);

// The composed picture of one export. `frameSize` is the source picture as
// decoded for the cut (absent for a recording without one). Caption files,
// when there are any, go into `scratch`, a private folder the caller owns
// and removes once ffmpeg has finished with them. Throws BurnError, in this
// order: noVideoTrack for a source or reframed picture without a frame,
// exportFailed for a canvas over a real picture, an unusable canvas size, an
// unusable reframe plan or one made for another picture size, noWords for a
// canvas without captions or captions without words, then the failures of
// the caption backends.
ComposedPicture composedPicture(const ClipComposition& composition, const std::optional<FFmpegTool::PictureSize>& frameSize,
                                const PictureColor& color, double frameRate, double durationSeconds,
                                const std::string& ffmpeg, const std::filesystem::path& scratch,
                                const std::stop_token& stopToken = {});

}  // namespace CaptionBurner
}  // namespace dedava
