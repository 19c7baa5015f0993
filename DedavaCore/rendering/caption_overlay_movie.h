// The overlay path of burning captions: every distinct caption state drawn
// once as a plate, the plates joined by ffmpeg's concat demuxer into a
// transparent QuickTime Animation movie that the picture graph lays over the
// video. Plates and movie hold only the band of rows the plates paint (full
// width), so that drawing, encoding, decoding and laying it over stay small.
#pragma once

#include "media/media_probe.h"
#include "rendering/caption_phrase.h"
#include "rendering/caption_style.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava::CaptionBurner {

struct CaptionOverlay {
  std::filesystem::path movie;
  int top = 0;  // the picture row of the movie's first row (even)
};

// Writes "caption-blank.png", "caption-N.png", "caption-N-motion-K.png" (a
// state shown again reuses the first plate drawn of it),
// "captions.ffconcat" and "captions-overlay.mov" into `scratch` (the caller
// owns and removes it) and returns the movie with its place. `outputDuration` must be
// finite and positive. Throws BurnError (phrases, fit, pictures, ffmpeg) and
// CancelledError when stopped; no further plates are drawn then.
CaptionOverlay captionOverlayMovie(const std::vector<CaptionPhrase::Word>& words, const CaptionStyle& style,
                                          const FFmpegTool::PictureSize& renderSize,
                                          const std::optional<std::vector<double>>& anchors,
                                          const std::vector<double>& breaks, double outputDuration, double frameRate,
                                          const std::filesystem::path& scratch, const std::string& ffmpeg,
                                          const std::stop_token& stopToken = {});

}  // namespace dedava::CaptionBurner
