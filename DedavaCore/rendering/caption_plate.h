// Caption plates: one phrase drawn into a transparent picture of the render
// size and written as PNG, for the overlay movie that burns captions when
// libass cannot. Lines are centred with the block's bottom at the style's
// anchor; the spoken word is drawn in the highlight colour at its pop scale,
// with an outline under the fill, an optional box behind each line and one
// blurred shadow cast by the finished text.
#pragma once

#include "media/media_probe.h"
#include "rendering/caption_phrase.h"
#include "rendering/caption_style.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _cairo cairo_t;

namespace dedava::CaptionBurner {

// Creates a cleared premultiplied ARGB picture of the render size (sides
// rounded, at least 1), lets `draw` paint it and writes it as PNG. Throws
// BurnError exportSessionUnavailable when the picture cannot be made and
// exportFailed "Could not write <label>." when the file cannot be written.
void writePNG(const FFmpegTool::PictureSize& renderSize, const std::filesystem::path& target, const std::string& label,
              const std::function<void(cairo_t*)>& draw);

void writeBlankCaptionPlate(const FFmpegTool::PictureSize& renderSize, const std::filesystem::path& target);

// The rows [top, bottom) outside which a plate is fully transparent.
struct PlateRows {
  int top = 0;
  int bottom = 0;
};

// The rows the phrase's plate with word `activeWordIndex` (when given)
// highlighted at `activeWordScale` paints, found without drawing it. Throws
// BurnError captionTextDoesNotFit when the phrase cannot be laid out.
PlateRows captionPlateRows(const CaptionPhrase& phrase, std::optional<std::size_t> activeWordIndex,
                           const CaptionStyle& style, const FFmpegTool::PictureSize& renderSize,
                           double activeWordScale);

// Draws that plate and returns its rows, as captionPlateRows. With `band`,
// the picture holds only the band's rows (full width), drawn exactly as
// those rows of the whole plate; else it is the whole render size.
PlateRows writeCaptionPlate(const CaptionPhrase& phrase, std::optional<std::size_t> activeWordIndex,
                       const CaptionStyle& style, const FFmpegTool::PictureSize& renderSize, double activeWordScale,
                       const std::filesystem::path& target, const std::optional<PlateRows>& band = std::nullopt);

}  // namespace dedava::CaptionBurner
