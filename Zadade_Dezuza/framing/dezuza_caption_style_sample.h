// The caption style gallery's cards: one per built-in style, in gallery
// order, each with a small sample of words drawn in its style. The sample's
// words and where they sit; the gallery in qt/ draws them.
#pragma once

#include "rendering/caption_style.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaCaptionStyleSample {
  struct Word {
    std::string text;
    bool highlighted = false;
    bool operator==(const Word&) const = default;
  };

  // "crazy" highlighted for a one-word style, else "watch" and "this" with
  // the second highlighted; upper-cased when the style is.
  static std::vector<Word> words(const CaptionStyle& style);
  // Whether the sample sits at the bottom of its preview (else centred).
  static bool sitsAtBottom(const CaptionStyle& style) { return style.verticalAnchor >= 0.65; }
  // The sample's font size is this share of the style's own point size.
  static constexpr double fontShare = 0.16;
  // Its shadow's blur radius and downward offset, points.
  static double shadowRadius(const CaptionStyle& style);
  static double shadowOffsetY(const CaptionStyle& style) { return 0.15 * style.shadowOffsetY; }
  // Whether the card of `style` is the selected one.
  static bool isSelected(const CaptionStyle& style, std::optional<CaptionStyle::ID> selection) {
    return selection == style.id;
  }
};

}  // namespace dedava::dezuza
