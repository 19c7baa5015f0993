// The overlay path of burning captions: every distinct caption state drawn
// once as a plate, the plates timed by a concat script that ffmpeg's concat
// demuxer reads as a transparent movie, which the picture graph lays over
// the video. The encode reads the plates straight from the script (a piece
// of the clip from a script of its own that starts where it starts), so no
// movie is encoded before the picture, and each plate is decoded once where
// it is shown rather than once a frame. Plates hold only the band of rows
// they paint (full width), so that drawing, decoding and laying them over
// stay small.
#pragma once

#include "media/media_probe.h"
#include "rendering/caption_phrase.h"
#include "rendering/caption_script_text.h"
#include "rendering/caption_style.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

namespace dedava::CaptionBurner {

struct CaptionOverlay {
  std::filesystem::path movie;  // the concat script of the whole clip
  int top = 0;                  // the picture row of the plates' first row (even)
  OverlayTimeline timeline;     // for the scripts of pieces of the clip
};

// Writes "caption-blank.png", "caption-N.png", "caption-N-motion-K.png" (a
// state shown again reuses the first plate drawn of it) and
// "captions.ffconcat" into `scratch` (the caller owns and removes it) and
// returns the movie with its place. `outputDuration` must be finite and
// positive. The plates are drawn side by side, one thread a core. Throws
// BurnError (phrases, fit, pictures) and CancelledError when stopped; no
// further plates are drawn then.
CaptionOverlay captionOverlayMovie(const std::vector<CaptionPhrase::Word>& words, const CaptionStyle& style,
                                   const FFmpegTool::PictureSize& renderSize,
                                   const std::optional<std::vector<double>>& anchors,
                                   const std::vector<double>& breaks, double outputDuration, double frameRate,
                                   const std::filesystem::path& scratch, const std::stop_token& stopToken = {});

}  // namespace dedava::CaptionBurner
