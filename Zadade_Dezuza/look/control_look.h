// How the shared controls look, as plain numbers and theme colours: the
// widgets in look/qt/ only draw what these say. Lengths are device-independent
// pixels; font sizes are pixel sizes of the interface font.
#pragma once

#include "look/theme_colors.h"

#include <optional>

namespace dedava::dezuza {

enum class FontWeight { regular = 400, medium = 500, semibold = 600, bold = 700 };

struct FontSpec {
  double pixelSize = 13;
  FontWeight weight = FontWeight::regular;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// The desktop's text styles, by the names screens describe their text with
// ("caption font", "callout size, medium weight"), as pixel sizes.
enum class TextStyle {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  body,
  callout,
  subheadline,
  footnote,
  caption,
  caption2
};

// The style's size and weight; a weight given overrides the style's own
// (headline is semibold, the rest regular).
FontSpec textStyle(TextStyle style, std::optional<FontWeight> weight = std::nullopt);

// The button style in three kinds and two sizes.
struct DezuzaButtonStyle {
  enum class Kind { primary, strong, quiet };
  enum class Size { regular, large };
  Kind kind = Kind::quiet;
  Size size = Size::regular;
  friend bool operator==(const DezuzaButtonStyle&, const DezuzaButtonStyle&) = default;
};

struct ButtonState {
  bool enabled = true;
  bool hovered = false;  // the pointer is over the button
  bool pressed = false;
};

// What a button draws in one state: its label (one line at most) in `text`,
// on `fill` in a rounded rectangle of `cornerRadius` that is also the hit
// area, all of it at `opacity`.
struct ButtonLook {
  ColorRef text;
  ColorRef fill;
  double opacity = 1.0;
  FontSpec font;
  double horizontalPadding = 0;
  double height = 0;
  double cornerRadius = 9;
  double symbolSpacing = 6;  // between a leading symbol and the title
};

// The fill under the pointer shows only while the button is hovered and
// enabled; a disabled button is at 0.45, a pressed one at 0.8.
ButtonLook buttonLook(DezuzaButtonStyle style, ButtonState state);

// The card surface: content padded on all sides over `surface` (or the tint at
// 0.1), stroked inside its edge with `cardStroke` (or the tint at 0.25).
struct CardLook {
  static constexpr double cornerRadius = 14;
  static constexpr double strokeWidth = 1;
  static constexpr double tintFillOpacity = 0.10;
  static constexpr double tintStrokeOpacity = 0.25;
  static ColorRef fill(const std::optional<ColorRef>& tint) {
    return tint ? ColorRef{tint->color, tint->opacity * tintFillOpacity} : ColorRef{ThemeColor::surface};
  }
  static ColorRef stroke(const std::optional<ColorRef>& tint) {
    return tint ? ColorRef{tint->color, tint->opacity * tintStrokeOpacity} : ColorRef{ThemeColor::cardStroke};
  }
};

// A small capsule: an optional symbol and a verbatim text.
struct ChipLook {
  static constexpr FontSpec font{10.5, FontWeight::semibold};
  static constexpr FontSpec symbolFont{9, FontWeight::bold};
  static constexpr double spacing = 4;
  static constexpr double horizontalPadding = 7;
  static constexpr double verticalPadding = 3;
  static constexpr double tintFillOpacity = 0.14;
  static ColorRef text(const std::optional<ColorRef>& tint) {
    return tint ? *tint : ColorRef{ThemeColor::secondaryLabel};
  }
  static ColorRef fill(const std::optional<ColorRef>& tint) {
    return tint ? ColorRef{tint->color, tint->opacity * tintFillOpacity} : ColorRef{ThemeColor::primaryLabel, 0.07};
  }
};

// A check box's box, in the rectangle the style gives the indicator: clear,
// the surface outlined in secondaryLabel at 0.6; checked, the accent with a
// white mark; so that it reads on the light and the dark canvas alike. A
// disabled box is at 0.45, a pressed one at 0.8.
struct CheckBoxLook {
  static constexpr double cornerRadius = 3.5;
  static constexpr double strokeWidth = 1;
  static constexpr double markWidth = 1.8;
  ColorRef fill;
  ColorRef stroke;
  ColorRef mark;
  double opacity = 1.0;
};

CheckBoxLook checkBoxLook(bool checked, ButtonState state);

// A section's heading: its text upper-cased on screen, read as written.
struct SectionLabelLook {
  static constexpr FontSpec font{10, FontWeight::bold};
  static constexpr double letterSpacing = 1.2;
  static constexpr ColorRef text{ThemeColor::secondaryLabel};
};

// The application's mark: the scissors in white on the accent, in a rounded
// square whose corner and glyph scale with its side.
struct StudioMarkLook {
  static constexpr double cornerRatio = 0.28;
  static constexpr double glyphRatio = 0.46;
};

// The search field: a magnifying glass, the text, and while there is text a
// clear button, on controlFill.
struct SearchFieldLook {
  static constexpr double height = 28;
  static constexpr double horizontalPadding = 9;
  static constexpr double spacing = 6;
  static constexpr double cornerRadius = 9;
  static constexpr FontSpec font{12.5, FontWeight::regular};
  static constexpr FontSpec symbolFont{11, FontWeight::medium};
  static constexpr ColorRef fill{ThemeColor::controlFill};
  static constexpr ColorRef symbol{ThemeColor::secondaryLabel};
};

}  // namespace dedava::dezuza
