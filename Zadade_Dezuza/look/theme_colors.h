// The colours of every screen, as one table of light and dark values. Screens
// never write a colour literal: they name a ThemeColor, and the theme
// (look/qt/dezuza_theme.h) resolves it against the appearance in force each
// time it draws, so a change of appearance needs no rebuilt colour.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dedava::dezuza {

enum class Appearance { light, dark };

std::string_view appearanceName(Appearance appearance);  // "light", "dark"

enum class ThemeColor {
  // The look's own colours.
  accent,
  canvas,
  surface,
  sidebar,
  cardFill,
  controlFill,
  controlFillHover,
  warning,
  cardStroke,  // primaryLabel at 0.09
  hairline,    // primaryLabel at 0.07
  // The desktop's text and fill colours, which this program defines itself so
  // that every desktop shows the same: label ink at four strengths, the
  // separator line and the faintest fill.
  primaryLabel,
  secondaryLabel,
  tertiaryLabel,
  quaternaryLabel,
  separator,
  quaternaryFill,
  // Signal colours of status symbols and tints.
  red,
  orange,
  yellow,
  green,
  blue,
  grey,
  white,
  black,
};

inline constexpr std::array allThemeColors{
    ThemeColor::accent,
    ThemeColor::canvas,
    ThemeColor::surface,
    ThemeColor::sidebar,
    ThemeColor::cardFill,
    ThemeColor::controlFill,
    ThemeColor::controlFillHover,
    ThemeColor::warning,
    ThemeColor::cardStroke,
    ThemeColor::hairline,
    ThemeColor::primaryLabel,
    ThemeColor::secondaryLabel,
    ThemeColor::tertiaryLabel,
    ThemeColor::quaternaryLabel,
    ThemeColor::separator,
    ThemeColor::quaternaryFill,
    ThemeColor::red,
    ThemeColor::orange,
    ThemeColor::yellow,
    ThemeColor::green,
    ThemeColor::blue,
    ThemeColor::grey,
    ThemeColor::white,
    ThemeColor::black,
};

std::string_view themeColorName(ThemeColor color);  // "accent", "controlFillHover", …

// sRGB with an opacity from 0 to 1.
struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  double alpha = 1.0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The colour's value in that appearance.
Rgba themeColorValue(ThemeColor color, Appearance appearance);

// A theme colour at an extra opacity: what the controls fill, stroke and
// write with ("accent at 0.88", "primaryLabel at 0.92").
struct ColorRef {
  ThemeColor color = ThemeColor::primaryLabel;
  double opacity = 1.0;
  friend bool operator==(const ColorRef&, const ColorRef&) = default;
};

// The colour's value in that appearance with the extra opacity applied.
Rgba resolve(ColorRef color, Appearance appearance);

// What marks the clips other than the open one (their rails and region
// headers beside the transcript, their ranges on the trim timeline): the
// secondary ink at 75 % opacity. The open clip is marked with the accent.
inline constexpr ColorRef otherRailColor{ThemeColor::secondaryLabel, 0.75};

// "#3B55D9", or "#3B55D9 at 0.45" when not opaque: for test messages and logs.
std::string rgbaText(const Rgba& value);

}  // namespace dedava::dezuza
