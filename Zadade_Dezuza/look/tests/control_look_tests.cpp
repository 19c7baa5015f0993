/*
 * Checks colours, measures and state rules of the controls as plain values, with no widget
 * involved. A look names its colours as ColorRefs, a theme colour with an opacity, and resolve()
 * turns such a reference into channels for the light or the dark appearance. buttonLook and
 * checkBoxLook choose the references and an overall opacity from the style and the state, while
 * cards and chips choose by whether they have a tint. Most checks compare the references; the
 * check box is also resolved, to measure how far its outline stands out.
 */
#include "look/control_look.h"
#include "look/theme_colors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {
namespace {

TEST(ThemeColors, LightAndDarkValues) {
  const std::tuple<ThemeColor, const char*, const char*> cases[] = {
      {ThemeColor::accent, "#3B55D9", "#7A8CFF"},           {ThemeColor::canvas, "#F4F4F6", "#131315"},
      {ThemeColor::surface, "#FFFFFF", "#1E1E21"},          {ThemeColor::sidebar, "#ECECEF", "#19191B"},
      {ThemeColor::cardFill, "#E8E9ED", "#2A2B2F"},         {ThemeColor::controlFill, "#E6E7EB", "#2C2D32"},
      {ThemeColor::controlFillHover, "#DADBE1", "#383A40"}, {ThemeColor::warning, "#A84B00", "#FF9F0A"},
  };
  // Each colour is checked in both appearances, and its name goes into the message because the hex
  // text alone does not tell which colour failed.
  for (const auto& [color, light, dark] : cases) {
    EXPECT_EQ(rgbaText(themeColorValue(color, Appearance::light)), light) << themeColorName(color);
    EXPECT_EQ(rgbaText(themeColorValue(color, Appearance::dark)), dark) << themeColorName(color);
  }
}

TEST(ThemeColors, StrokesAreLabelInkAtFixedOpacity) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const Rgba label = themeColorValue(ThemeColor::primaryLabel, appearance);
    // Strokes have no ink of their own: they follow the primary label in either appearance and
    // differ from it only in opacity.
    EXPECT_EQ(themeColorValue(ThemeColor::cardStroke, appearance),
              resolve({ThemeColor::primaryLabel, 0.09}, appearance));
    EXPECT_EQ(themeColorValue(ThemeColor::hairline, appearance), resolve({ThemeColor::primaryLabel, 0.07}, appearance));
    // Opacity multiplies the alpha the colour already has: a label alpha of 0.8 would give 0.072.
    // The reference leaves its opacity out, which must leave the stroke's own alpha as it is.
    EXPECT_DOUBLE_EQ(resolve({ThemeColor::cardStroke}, appearance).alpha, label.alpha * 0.09);
  }
  EXPECT_EQ(themeColorName(ThemeColor::controlFillHover), "controlFillHover");
}

TEST(ButtonLook, KindsAndSizes) {
  using Kind = DezuzaButtonStyle::Kind;
  using Size = DezuzaButtonStyle::Size;
  // The empty braces are the state left at its defaults; the checks here are about font and
  // measures, which follow the size.
  const ButtonLook regular = buttonLook({Kind::primary, Size::regular}, {});
  EXPECT_EQ(regular.font, (FontSpec{12.5, FontWeight::medium}));
  EXPECT_EQ(regular.horizontalPadding, 11);
  EXPECT_EQ(regular.height, 28);
  EXPECT_EQ(regular.cornerRadius, 9);
  const ButtonLook large = buttonLook({Kind::quiet, Size::large}, {});
  EXPECT_EQ(large.font, (FontSpec{13.5, FontWeight::semibold}));
  EXPECT_EQ(large.horizontalPadding, 16);
  EXPECT_EQ(large.height, 36);

  // The colours expected of one kind: its text, its fill at rest and its fill under the pointer.
  struct Row {
    Kind kind;
    ColorRef text, fill, hoverFill;
  };
  // A ColorRef without a number has full opacity. Under the pointer the primary and strong kinds
  // keep their colour and thin it, to 0.88 and from 0.92 to 0.8, while the quiet kind changes to
  // another colour.
  const Row rows[] = {
      {Kind::primary, {ThemeColor::white}, {ThemeColor::accent}, {ThemeColor::accent, 0.88}},
      {Kind::strong, {ThemeColor::canvas}, {ThemeColor::primaryLabel, 0.92}, {ThemeColor::primaryLabel, 0.8}},
      {Kind::quiet, {ThemeColor::primaryLabel}, {ThemeColor::controlFill}, {ThemeColor::controlFillHover}},
  };
  for (const Row& row : rows) {
    // Running each kind in both sizes shows that the size has no say in colours or opacity.
    for (Size size : {Size::regular, Size::large}) {
      const DezuzaButtonStyle style{row.kind, size};
      SCOPED_TRACE(static_cast<int>(row.kind));
      // The three flags of a state are, in order, enabled, under the pointer and pressed.
      const ButtonLook normal = buttonLook(style, {true, false, false});
      EXPECT_EQ(normal.text, row.text);
      EXPECT_EQ(normal.fill, row.fill);
      EXPECT_EQ(normal.opacity, 1.0);
      const ButtonLook hovered = buttonLook(style, {true, true, false});
      EXPECT_EQ(hovered.fill, row.hoverFill);
      EXPECT_EQ(hovered.opacity, 1.0);
      const ButtonLook pressed = buttonLook(style, {true, true, true});
      EXPECT_EQ(pressed.opacity, 0.8);
      // Disabled: never the fill under the pointer, 0.45 overall, pressed or not.
      for (bool pressedToo : {false, true}) {
        const ButtonLook disabled = buttonLook(style, {false, true, pressedToo});
        EXPECT_EQ(disabled.fill, row.fill);
        // Being disabled replaces the opacity of a press and is not multiplied with it: 0.45, not
        // 0.45 × 0.8 = 0.36.
        EXPECT_EQ(disabled.opacity, 0.45);
      }
    }
  }
}

TEST(TextStyle, SizesAndWeights) {
  EXPECT_EQ(textStyle(TextStyle::body), (FontSpec{13, FontWeight::regular}));
  EXPECT_EQ(textStyle(TextStyle::headline), (FontSpec{13, FontWeight::semibold}));
  // A weight given as second argument replaces the style's own; the size still comes from the
  // style. Body and headline above share 13 pixels and differ in weight alone.
  EXPECT_EQ(textStyle(TextStyle::callout, FontWeight::medium), (FontSpec{12, FontWeight::medium}));
  EXPECT_EQ(textStyle(TextStyle::caption2).pixelSize, 10);
  EXPECT_EQ(textStyle(TextStyle::largeTitle).pixelSize, 26);
}

TEST(CardAndChipLook, TintOrDefault) {
  const ColorRef tint{ThemeColor::warning};
  EXPECT_EQ(CardLook::fill(std::nullopt), ColorRef{ThemeColor::surface});
  EXPECT_EQ(CardLook::stroke(std::nullopt), ColorRef{ThemeColor::cardStroke});
  // A tint keeps its colour and gets a fixed opacity by its use: 0.10 for a card's fill, 0.25 for
  // its stroke, 0.14 for a chip's fill. A chip's text takes the tint unchanged.
  EXPECT_EQ(CardLook::fill(tint), (ColorRef{ThemeColor::warning, 0.10}));
  EXPECT_EQ(CardLook::stroke(tint), (ColorRef{ThemeColor::warning, 0.25}));
  EXPECT_EQ(ChipLook::text(std::nullopt), ColorRef{ThemeColor::secondaryLabel});
  EXPECT_EQ(ChipLook::fill(std::nullopt), (ColorRef{ThemeColor::primaryLabel, 0.07}));
  EXPECT_EQ(ChipLook::text(tint), tint);
  EXPECT_EQ(ChipLook::fill(tint), (ColorRef{ThemeColor::warning, 0.14}));
}

// The check box's box stands out of the canvas in both appearances: clear,
// outlined in label ink; checked, the accent with a white mark.
TEST(CheckBoxLook, ClearAndCheckedInEveryState) {
  // The default state counts as enabled: the opacity checked below is 1.0, where a disabled box
  // has 0.45.
  const CheckBoxLook clear = checkBoxLook(false, {});
  EXPECT_EQ(clear.fill, ColorRef{ThemeColor::surface});
  EXPECT_EQ(clear.stroke, (ColorRef{ThemeColor::secondaryLabel, 0.6}));
  EXPECT_EQ(clear.opacity, 1.0);
  const CheckBoxLook checked = checkBoxLook(true, {});
  EXPECT_EQ(checked.fill, ColorRef{ThemeColor::accent});
  EXPECT_EQ(checked.stroke, ColorRef{ThemeColor::accent});
  EXPECT_EQ(checked.mark, ColorRef{ThemeColor::white});
  EXPECT_EQ(checkBoxLook(true, {false, false, false}).opacity, 0.45);
  EXPECT_EQ(checkBoxLook(false, {true, true, true}).opacity, 0.8);
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    // The outline against the canvas: at least a fifth of the way from one to the other in each channel's largest.
    const Rgba stroke = resolve(clear.stroke, appearance);
    // The canvas is taken as opaque, so only the outline's alpha enters the sum below.
    const Rgba canvas = themeColorValue(ThemeColor::canvas, appearance);
    // The channel the eye gets when ink with some alpha lies over a ground. Ink 0 over 200 at
    // alpha 0.5 shows as 100, a difference of 100 from the ground.
    const auto shown = [&](double ink, double under) { return ink * stroke.alpha + under * (1 - stroke.alpha); };
    const double difference = std::max({std::abs(shown(stroke.red, canvas.red) - canvas.red),
                                        std::abs(shown(stroke.green, canvas.green) - canvas.green),
                                        std::abs(shown(stroke.blue, canvas.blue) - canvas.blue)});
    // Channels run to 255, and a fifth of that is 51. Black ink on the light canvas, whose blue is
    // 246, would need an alpha above 51 / 246, about 0.21, to pass.
    EXPECT_GT(difference, 51) << appearanceName(appearance);
  }
}

}  // namespace
}  // namespace dedava::dezuza
