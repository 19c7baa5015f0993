#include "look/control_look.h"

namespace dezuza {

ButtonLook buttonLook(DezuzaButtonStyle style, ButtonState state) {
  ButtonLook look;
  const bool large = style.size == DezuzaButtonStyle::Size::large;
  look.font = large ? FontSpec{13.5, FontWeight::semibold} : FontSpec{12.5, FontWeight::medium};
  look.horizontalPadding = large ? 16 : 11;
  look.height = large ? 36 : 28;

  const bool showsHover = state.hovered && state.enabled;
  switch (style.kind) {
    case DezuzaButtonStyle::Kind::primary:
      look.text = {ThemeColor::white};
      look.fill = showsHover ? ColorRef{ThemeColor::accent, 0.88} : ColorRef{ThemeColor::accent};
      break;
    case DezuzaButtonStyle::Kind::strong:
      look.text = {ThemeColor::canvas};
      look.fill = {ThemeColor::primaryLabel, showsHover ? 0.8 : 0.92};
      break;
    case DezuzaButtonStyle::Kind::quiet:
      look.text = {ThemeColor::primaryLabel};
      look.fill = {showsHover ? ThemeColor::controlFillHover : ThemeColor::controlFill};
      break;
  }
  look.opacity = !state.enabled ? 0.45 : state.pressed ? 0.8 : 1.0;
  return look;
}

}  // namespace dezuza
