/*
 * Holds the built-in caption styles as one table and supplies the colour and motion arithmetic
 * that rendering needs. The table is expanded into full styles on first use, and later lookups
 * read that same list. Colour components become byte channels with alpha inverted, the form the
 * ASS colour texts take directly. The pop scale is computed for a moment in time, with the same
 * ramp limits as the ASS motion override, so the two must be changed together for both burn paths
 * to move alike.
 */
#include "rendering/caption_style.h"

#include "rendering/caption_text_engine.h"

#include <algorithm>
#include <cmath>

namespace dedava {
namespace {

using RGBA = CaptionStyle::RGBA;
using Motion = CaptionStyle::HighlightMotion;

constexpr RGBA kBlack{0, 0, 0, 1};
constexpr RGBA kWhite{1, 1, 1, 1};

// The fields every built-in style shares, then the ones of the table.
struct Row {
  // The table fills these fields by position. Many neighbours are plain doubles, so reordering
  // them would still compile while shifting values into the wrong fields.
  CaptionStyle::ID id;
  const char* displayName;
  const char* blurb;
  const char* fontFamily;
  double fontSize, tracking;
  bool uppercase;
  RGBA base, highlight;
  double strokeWidth;
  RGBA shadow;
  double shadowOpacity, shadowRadius, shadowOffsetY;
  std::optional<RGBA> background;
  Motion motion;
  int maxWordsPerPhrase;
  double verticalAnchor;
};

CaptionStyle styleOf(const Row& row) {
  CaptionStyle style;
  style.id = row.id;
  style.displayName = row.displayName;
  style.blurb = row.blurb;
  style.fontFamily = row.fontFamily;
  style.fontSize = row.fontSize;
  style.tracking = row.tracking;
  style.uppercase = row.uppercase;
  style.baseColor = row.base;
  style.highlightColor = row.highlight;
  // The outline is black in every built-in style; a row can only switch it off with a width of 0,
  // as boldBlock does.
  style.strokeColor = kBlack;
  style.strokeWidth = row.strokeWidth;
  style.shadowColor = row.shadow;
  style.shadowOpacity = row.shadowOpacity;
  style.shadowRadius = row.shadowRadius;
  style.shadowOffsetY = row.shadowOffsetY;
  style.backgroundColor = row.background;
  style.motion = row.motion;
  style.maxWordsPerPhrase = row.maxWordsPerPhrase;
  style.verticalAnchor = row.verticalAnchor;
  // Also shared by all rows, so a style needing another margin would need a new field in Row.
  style.horizontalMargin = 96;
  return style;
}

std::vector<CaptionStyle> builtInStyles() {
  using ID = CaptionStyle::ID;
  // Values follow the order of Row: in the first entry 96, 1 and true are font size, tracking and
  // upper case, 0.55, 6 and 4 are shadow opacity, radius and offset, and the closing 5 and 0.9 are
  // words per phrase and vertical anchor. The first entry is also the fallback of preset, so
  // moving it changes that fallback.
  const Row rows[] = {
      {ID::tiktokPop,
       "TikTok Pop",
       "Big white text, yellow highlight, scale pop.",
       "Helvetica-Bold",
       96,
       1,
       true,
       kWhite,
       {1, 0.85, 0.15, 1},
       8,
       kBlack,
       0.55,
       6,
       4,
       std::nullopt,
       Motion::pop(0.94, 1.05),
       5,
       0.9},
      {ID::karaokeGlow,
       "Karaoke Glow",
       "Soft white, cyan glow on the spoken word.",
       "Avenir-Heavy",
       86,
       0.5,
       false,
       {1, 1, 1, 0.85},
       {0.45, 0.9, 1, 1},
       4,
       {0.45, 0.9, 1, 1},
       0.9,
       18,
       0,
       std::nullopt,
       Motion::pop(0.98, 1.03),
       7,
       0.8},
      {ID::neonBurst,
       "Neon Burst",
       "Neon magenta + cyan. High contrast, club energy.",
       "AvenirNextCondensed-Heavy",
       100,
       2,
       true,
       {1, 0.25, 0.85, 1},
       {0.25, 1, 1, 1},
       6,
       {1, 0.25, 0.85, 1},
       1,
       22,
       0,
       std::nullopt,
       Motion::pop(0.92, 1.06),
       4,
       0.74},
      {ID::boldBlock,
       "Bold Block",
       "One word at a time, black slab. Maximum readability.",
       "Helvetica-Bold",
       140,
       2,
       true,
       kWhite,
       {1, 0.9, 0.2, 1},
       0,
       kBlack,
       0,
       0,
       0,
       RGBA{0, 0, 0, 0.85},
       Motion::pop(0.96, 1.0),
       1,
       0.5},
      {ID::minimalClean,
       "Minimal Clean",
       "Small, clean, restrained. Podcast vibe.",
       "AvenirNext-Medium",
       56,
       0.2,
       false,
       {1, 1, 1, 0.78},
       kWhite,
       2,
       kBlack,
       0.4,
       6,
       2,
       std::nullopt,
       Motion::none(),
       9,
       0.86},
      {ID::hypeBounce,
       "Hype Pop",
       "White text, yellow highlight, heavy outline, a hard snap on every word.",
       "Helvetica-Bold",
       92,
       1,
       true,
       kWhite,
       {1, 0.95, 0.15, 1},
       10,
       kBlack,
       0.6,
       4,
       3,
       std::nullopt,
       Motion::pop(0.88, 1.12),
       5,
       0.78},
      {ID::electricBlue,
       "Electric Blue",
       "Bright blue text, white highlight, thin black edge.",
       "Helvetica-Bold",
       96,
       1,
       true,
       {0.1, 0.65, 1, 1},
       kWhite,
       5,
       kBlack,
       0.55,
       6,
       4,
       std::nullopt,
       Motion::pop(0.94, 1.05),
       5,
       0.9},
  };
  std::vector<CaptionStyle> styles;
  for (const Row& row : rows) styles.push_back(styleOf(row));
  return styles;
}

}  // namespace

CaptionStyle::RGBA::Channels CaptionStyle::RGBA::channels() const {
  // A component that is not a number counts as 0.
  auto channel = [](double component) {
    // Values of 1 and above, infinity included, stop here, so the conversion below stays within 0
    // to 255. For example, 0.85 gives 216.75, rounded to 217.
    if (component >= 1) return 255;
    return static_cast<int>(std::round((component > 0 ? component : 0.0) * 255));
  };
  // Zero means opaque here: an alpha of 0.85 gives 38, while a negative or NaN alpha gives 255,
  // fully transparent.
  const int inverseAlpha = a >= 1 ? 0 : static_cast<int>(std::round((1 - (a > 0 ? a : 0.0)) * 255));
  return {channel(r), channel(g), channel(b), inverseAlpha};
}

double CaptionStyle::HighlightMotion::scale(double seconds, double segmentDuration) const {
  // Without motion the size stays at 1, whatever from and to hold.
  if (kind == Kind::none) return 1;
  // Half the span in milliseconds, between 30 and 90; a span that is not a
  // number takes the shortest ramp.
  double rampMilliseconds = std::round(segmentDuration * 500);
  rampMilliseconds = std::isnan(rampMilliseconds) ? 30 : std::clamp(rampMilliseconds, 30.0, 90.0);
  // The ramp is at least 30 ms, so this never divides by zero. With a 0.1 s span the ramp is 50
  // ms, and a pop from 0.94 to 1.05 stands at 0.995 after 0.025 s.
  double progress = seconds / (rampMilliseconds / 1000);
  if (std::isnan(progress) || progress < 0) progress = 0;
  // Once the ramp is over the word keeps the end scale for the rest of its span.
  if (progress > 1) progress = 1;
  // The floor keeps the scale above zero even when from or to is not.
  return std::max(from + (to - from) * progress, 0.01);
}

double CaptionStyle::fontPointSize(double layoutSize) const {
  // The result depends on the metrics of this style's font, so the same layout size can give
  // different point sizes in different styles.
  return CaptionText::pointSizeForLayout(CaptionText::metrics(fontFamily), layoutSize);
}

const std::vector<CaptionStyle>& CaptionStyle::all() {
  // Built once, on the first call, which C++ makes thread-safe. The returned reference stays valid
  // until the program's static objects are destroyed.
  static const std::vector<CaptionStyle> styles = builtInStyles();
  return styles;
}

CaptionStyle CaptionStyle::preset(ID id) {
  for (const CaptionStyle& style : all()) {
    if (style.id == id) return style;
  }
  // An id without a row gets the first style instead of an error; the table is never empty, so
  // front() is valid. The caller receives a copy and can change it without touching the shared
  // list.
  return all().front();
}

}  // namespace dedava
