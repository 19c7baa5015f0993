/*
 * Works out fonts, colours, sizes and opacity from a style and a state. Nothing is kept between
 * calls, so a widget can ask again whenever its state changes.
 */
#include "look/control_look.h"

namespace dedava::dezuza {

FontSpec textStyle(TextStyle style, std::optional<FontWeight> weight) {
  double size = 13;
  switch (style) {
    case TextStyle::largeTitle: size = 26; break;
    case TextStyle::title: size = 22; break;
    case TextStyle::title2: size = 17; break;
    case TextStyle::title3: size = 15; break;
    case TextStyle::headline:
    case TextStyle::body: size = 13; break;
    case TextStyle::callout: size = 12; break;
    case TextStyle::subheadline: size = 11; break;
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2: size = 10; break;
  }
  // Only the fallback depends on the style: headline alone gives 13 semibold, headline with a
  // regular weight gives 13 regular.
  const FontWeight own = style == TextStyle::headline ? FontWeight::semibold : FontWeight::regular;
  return {size, weight.value_or(own)};
}

ButtonLook buttonLook(DezuzaButtonStyle style, ButtonState state) {
  ButtonLook look;
  const bool large = style.size == DezuzaButtonStyle::Size::large;
  look.font = large ? FontSpec{13.5, FontWeight::semibold} : FontSpec{12.5, FontWeight::medium};
  look.horizontalPadding = large ? 16 : 11;
  look.height = large ? 36 : 28;

  // A disabled button can still have the pointer over it, and must not light up.
  const bool showsHover = state.hovered && state.enabled;
  switch (style.kind) {
    case DezuzaButtonStyle::Kind::primary:
      look.text = {ThemeColor::white};
      look.fill = showsHover ? ColorRef{ThemeColor::accent, 0.88} : ColorRef{ThemeColor::accent};
      break;
    case DezuzaButtonStyle::Kind::strong:
      look.text = {ThemeColor::canvas};
      // Hovering thins this fill from 0.92 to 0.8, as it does the accent above; the quiet kind
      // changes colour instead.
      look.fill = {ThemeColor::primaryLabel, showsHover ? 0.8 : 0.92};
      break;
    case DezuzaButtonStyle::Kind::quiet:
      look.text = {ThemeColor::primaryLabel};
      look.fill = {showsHover ? ThemeColor::controlFillHover : ThemeColor::controlFill};
      break;
  }
  // Disabled is tested first, so a button both disabled and pressed is at 0.45, not 0.8.
  look.opacity = !state.enabled ? 0.45 : state.pressed ? 0.8 : 1.0;
  return look;
}

CheckBoxLook checkBoxLook(bool checked, ButtonState state) {
  CheckBoxLook look;
  if (checked) {
    look.fill = {ThemeColor::accent};
    look.stroke = {ThemeColor::accent};
  } else {
    look.fill = {ThemeColor::surface};
    look.stroke = {ThemeColor::secondaryLabel, 0.6};
  }
  look.mark = {ThemeColor::white};
  // The same order as for buttons; `hovered` has no effect on a check box.
  look.opacity = !state.enabled ? 0.45 : state.pressed ? 0.8 : 1.0;
  return look;
}

}  // namespace dedava::dezuza
