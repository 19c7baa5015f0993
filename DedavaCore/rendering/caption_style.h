// The look of burned-in captions: font, size, letter spacing, case, colours,
// outline, shadow, an optional plate, the pop of the spoken word, how many
// words show at once and where the caption sits. Seven built-in styles; a
// clip keeps the identifier of its style. Every field is a plain value so
// that layout and placement can work on modified copies.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json_value.h"

namespace dedava {

struct CaptionStyle {
  enum class ID { tiktokPop, karaokeGlow, neonBurst, boldBlock, minimalClean, hypeBounce, electricBlue };
  static constexpr std::array<ID, 7> allIDs{ID::tiktokPop,    ID::karaokeGlow, ID::neonBurst,   ID::boldBlock,
                                            ID::minimalClean, ID::hypeBounce,  ID::electricBlue};

  // sRGB components from 0 to 1.
  struct RGBA {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    // Whole 8-bit channels for caption scripts: r, g and b, and the alpha
    // inverted (0 opaque, 255 transparent); components are clamped to 0...1.
    struct Channels {
      int r = 0;
      int g = 0;
      int b = 0;
      int inverseAlpha = 0;
      bool operator==(const Channels&) const = default;
    };
    Channels channels() const;
    bool operator==(const RGBA&) const = default;
  };

  // How the spoken word is animated: a scale ramp from `from` to `to`, or none.
  struct HighlightMotion {
    enum class Kind { pop, none };
    Kind kind = Kind::none;
    double from = 1;
    double to = 1;

    static HighlightMotion pop(double from, double to) { return {Kind::pop, from, to}; }
    static HighlightMotion none() { return {}; }

    // The scale `seconds` after the highlight began, for a highlighted span of
    // `segmentDuration` seconds: the ramp takes half the span, at least 30 ms
    // and at most 90 ms, then holds `to`; never below 0.01. 1 for none.
    double scale(double seconds, double segmentDuration) const;
    bool operator==(const HighlightMotion&) const = default;
  };

  ID id = ID::tiktokPop;
  std::string displayName;
  std::string blurb;
  std::string fontFamily;  // PostScript name of the font
  double fontSize = 0;     // full line height in pixels of a 1080-pixel reference picture
  double tracking = 0;     // extra letter spacing, reference pixels
  bool uppercase = false;
  RGBA baseColor;       // words not being spoken
  RGBA highlightColor;  // the word being spoken
  RGBA strokeColor;
  double strokeWidth = 0;  // reference pixels
  RGBA shadowColor;
  double shadowOpacity = 0;             // 0 to 1
  double shadowRadius = 0;              // blur radius, reference pixels
  double shadowOffsetY = 0;             // downwards, reference pixels
  std::optional<RGBA> backgroundColor;  // a plate behind the phrase
  HighlightMotion motion;
  int maxWordsPerPhrase = 1;
  double verticalAnchor = 0.78;  // bottom of the caption block, fraction of the picture height from the top
  double horizontalMargin = 96;  // least distance from the left and right edges, reference pixels

  // The point size at which the style's font has a full line of
  // `layoutSize` pixels. Throws BurnError exportFailed when the font is missing.
  double fontPointSize(double layoutSize) const;

  static CaptionStyle preset(ID id);
  // The built-in styles in gallery order.
  static const std::vector<CaptionStyle>& all();

  static CaptionStyle tiktokPop() { return preset(ID::tiktokPop); }
  static CaptionStyle karaokeGlow() { return preset(ID::karaokeGlow); }
  static CaptionStyle neonBurst() { return preset(ID::neonBurst); }
  static CaptionStyle boldBlock() { return preset(ID::boldBlock); }
  static CaptionStyle minimalClean() { return preset(ID::minimalClean); }
  static CaptionStyle hypeBounce() { return preset(ID::hypeBounce); }
  static CaptionStyle electricBlue() { return preset(ID::electricBlue); }

  bool operator==(const CaptionStyle&) const = default;
};

template <>
struct JsonEnumNames<CaptionStyle::ID> {
  static constexpr std::array<std::pair<CaptionStyle::ID, std::string_view>, 7> cases{{
      {CaptionStyle::ID::tiktokPop, "tiktokPop"},
      {CaptionStyle::ID::karaokeGlow, "karaokeGlow"},
      {CaptionStyle::ID::neonBurst, "neonBurst"},
      {CaptionStyle::ID::boldBlock, "boldBlock"},
      {CaptionStyle::ID::minimalClean, "minimalClean"},
      {CaptionStyle::ID::hypeBounce, "hypeBounce"},
      {CaptionStyle::ID::electricBlue, "electricBlue"},
  }};
};

}  // namespace dedava
