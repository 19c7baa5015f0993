// Lays a caption phrase out for burning: at most three centred lines that fit
// the picture's width, at the largest size that also fits the height above
// the caption anchor, with breaks balanced so lines are of similar length and
// fall after a sentence or clause end where they can. Measured with the
// caption text engine in the style's font, so what is measured is what is
// drawn. Sizes are pixels of the render size.
#pragma once

#include "media/media_probe.h"
#include "rendering/caption_phrase.h"
#include "rendering/caption_style.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::CaptionBurner {

struct CaptionTextRun {
  std::size_t wordIndex = 0;
  std::string text;       // upper-cased when the style says so
  std::string separator;  // before the run when it follows another on its line: " " or ""
  bool operator==(const CaptionTextRun&) const = default;
};

using CaptionLine = std::vector<CaptionTextRun>;

struct CaptionTextLayout {
  std::vector<CaptionLine> lines;  // top line first
  bool fits = false;
  int fontSize = 0;   // the height of one unscaled line
  double height = 0;  // the block with stroke and shadow padding
  bool operator==(const CaptionTextLayout&) const = default;
};

// max(min(width, height) / 1080, 0.4): reference pixels to render pixels.
double captionScale(const FFmpegTool::PictureSize& renderSize);

// The layout burning uses: whole words first, then (when that does not fit)
// words cut at cluster breaks down to size 8. Check `fits`.
CaptionTextLayout captionLayout(const CaptionPhrase& phrase, const CaptionStyle& style,
                                const FFmpegTool::PictureSize& renderSize);
CaptionTextLayout captionLayout(const CaptionPhrase& phrase, const CaptionStyle& style,
                                const FFmpegTool::PictureSize& renderSize, int smallestSize, bool keepingWords);

// The first run's text, then every further run's separator and text.
std::string lineText(const CaptionLine& line);

using MeasureText = std::function<double(std::string_view text)>;
// Two or three greedy lines re-broken as evenly as possible, preferring
// breaks after a sentence or clause end; none when nothing better exists.
std::optional<std::vector<CaptionLine>> balanced(const std::vector<CaptionLine>& lines, double width,
                                                 const MeasureText& measured);

}  // namespace dedava::CaptionBurner
