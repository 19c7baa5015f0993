// The Advanced SubStation Alpha script that libass burns captions from: the
// style's font, size, colours, outline or opaque box, a blurred shadow copy,
// the block's position and, word by word, the highlight colour and pop of
// the spoken word. Lines come from the caption layout, so libass never wraps.
#pragma once

#include "media/media_probe.h"
#include "rendering/caption_phrase.h"
#include "rendering/caption_style.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava::CaptionBurner {

// The script text for already checked phrases. `anchors`, when given, holds
// one caption anchor per phrase. Throws BurnError captionTextDoesNotFit when
// a phrase cannot be laid out, and phraseStyles' error for a wrong anchor count.
std::string assSubtitle(const std::vector<CaptionPhrase>& phrases, const CaptionStyle& style,
                        const FFmpegTool::PictureSize& renderSize, const std::optional<std::vector<double>>& anchors,
                        const std::string& colorMatrix);

}  // namespace dedava::CaptionBurner
