// The overlay path of burning captions: every caption state drawn as a
// plate, the plates joined by ffmpeg's concat demuxer into a transparent
// QuickTime Animation movie that the picture graph lays over the video.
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

// Writes "caption-blank.png", "caption-N.png", "caption-N-motion-K.png",
// "captions.ffconcat" and "captions-overlay.mov" into `scratch` (the caller
// owns and removes it) and returns the movie's path. `outputDuration` must be
// finite and positive. Throws BurnError (phrases, fit, pictures, ffmpeg) and
// CancelledError when stopped; no further plates are drawn then.
std::filesystem::path captionOverlayMovie(const std::vector<CaptionPhrase::Word>& words, const CaptionStyle& style,
                                          const FFmpegTool::PictureSize& renderSize,
                                          const std::optional<std::vector<double>>& anchors,
                                          const std::vector<double>& breaks, double outputDuration, double frameRate,
                                          const std::filesystem::path& scratch, const std::string& ffmpeg,
                                          const std::stop_token& stopToken = {});

}  // namespace dedava::CaptionBurner
