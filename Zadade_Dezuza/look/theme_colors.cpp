/*
 * Keeps the light and dark value of each theme colour in one constant table and answers lookups by
 * using the enumerator as the index. A check at compile time holds the table's order to that of
 * the enumeration, which is what makes the direct index valid. resolve builds on the plain lookup
 * and scales its alpha, and rgbaText turns the result into readable text.
 */
#include "look/theme_colors.h"

#include "foundation/format.h"

namespace dedava::dezuza {
namespace {

// One row of the table. The colour is stored though the index already implies it, so that the
// order check has something to compare.
struct Entry {
  ThemeColor color;
  std::string_view name;
  Rgba light;
  Rgba dark;
};

// Splits 0xRRGGBB into its bytes: 0x3B55D9 gives red 0x3B, green 0x55 and blue 0xD9, with alpha 1.
constexpr Rgba opaque(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>((hex >> 8) & 0xFF),
          static_cast<std::uint8_t>(hex & 0xFF), 1.0};
}
// Black at the given alpha, used for light values; paper is its white counterpart for dark ones.
// Such colours let what lies beneath show through.
constexpr Rgba ink(double alpha) { return {0, 0, 0, alpha}; }
constexpr Rgba paper(double alpha) { return {255, 255, 255, alpha}; }

// The label ink the card stroke and the hairline are made of.
constexpr double primaryLabelAlphaLight = 0.85;
constexpr double primaryLabelAlphaDark = 0.85;

// The size comes from allThemeColors, so a row too many does not compile, and a missing one leaves
// a default entry at the end that the order check rejects. The stroke and hairline alphas are
// products: 0.85 * 0.09 = 0.0765 for cardStroke.
constexpr std::array<Entry, allThemeColors.size()> table{{
    {ThemeColor::accent, "accent", opaque(0x3B55D9), opaque(0x7A8CFF)},
    {ThemeColor::canvas, "canvas", opaque(0xF4F4F6), opaque(0x131315)},
    {ThemeColor::surface, "surface", opaque(0xFFFFFF), opaque(0x1E1E21)},
    {ThemeColor::sidebar, "sidebar", opaque(0xECECEF), opaque(0x19191B)},
    {ThemeColor::cardFill, "cardFill", opaque(0xE8E9ED), opaque(0x2A2B2F)},
    {ThemeColor::controlFill, "controlFill", opaque(0xE6E7EB), opaque(0x2C2D32)},
    {ThemeColor::controlFillHover, "controlFillHover", opaque(0xDADBE1), opaque(0x383A40)},
    {ThemeColor::warning, "warning", opaque(0xA84B00), opaque(0xFF9F0A)},
    {ThemeColor::cardStroke, "cardStroke", ink(primaryLabelAlphaLight * 0.09), paper(primaryLabelAlphaDark * 0.09)},
    {ThemeColor::hairline, "hairline", ink(primaryLabelAlphaLight * 0.07), paper(primaryLabelAlphaDark * 0.07)},
    {ThemeColor::primaryLabel, "primaryLabel", ink(primaryLabelAlphaLight), paper(primaryLabelAlphaDark)},
    {ThemeColor::secondaryLabel, "secondaryLabel", ink(0.50), paper(0.55)},
    {ThemeColor::tertiaryLabel, "tertiaryLabel", ink(0.26), paper(0.25)},
    {ThemeColor::quaternaryLabel, "quaternaryLabel", ink(0.10), paper(0.10)},
    {ThemeColor::separator, "separator", ink(0.10), paper(0.10)},
    {ThemeColor::quaternaryFill, "quaternaryFill", ink(0.05), paper(0.05)},
    {ThemeColor::red, "red", opaque(0xFF3B30), opaque(0xFF453A)},
    {ThemeColor::orange, "orange", opaque(0xFF9500), opaque(0xFF9F0A)},
    {ThemeColor::yellow, "yellow", opaque(0xFFCC00), opaque(0xFFD60A)},
    {ThemeColor::green, "green", opaque(0x28CD41), opaque(0x32D74B)},
    {ThemeColor::blue, "blue", opaque(0x007AFF), opaque(0x0A84FF)},
    {ThemeColor::grey, "grey", opaque(0x8E8E93), opaque(0x98989D)},
    {ThemeColor::white, "white", opaque(0xFFFFFF), opaque(0xFFFFFF)},
    {ThemeColor::black, "black", opaque(0x000000), opaque(0x000000)},
}};

constexpr bool tableFollowsEnumOrder() {
  for (std::size_t index = 0; index < table.size(); ++index) {
    // Both comparisons matter: the first ties the row to the public list, the second ties the
    // enumerator's number to the row, which entry relies on.
    if (table[index].color != allThemeColors[index] || static_cast<std::size_t>(table[index].color) != index) {
      return false;
    }
  }
  return true;
}
static_assert(tableFollowsEnumOrder(), "the colour table lists every ThemeColor once, in declaration order");

// There is no bounds check, so the colour must be a declared enumerator. The reference stays valid
// for the whole run, as the table is static.
const Entry& entry(ThemeColor color) { return table[static_cast<std::size_t>(color)]; }

std::string hexByte(std::uint8_t value) {
  constexpr char digits[] = "0123456789ABCDEF";
  // The braces make a string of two characters, high digit first: 0xD9 gives "D9", and 0x0A keeps
  // its leading zero as "0A".
  return {digits[value >> 4], digits[value & 0xF]};
}

}  // namespace

std::string_view appearanceName(Appearance appearance) { return appearance == Appearance::dark ? "dark" : "light"; }

std::string_view themeColorName(ThemeColor color) { return entry(color).name; }

Rgba themeColorValue(ThemeColor color, Appearance appearance) {
  return appearance == Appearance::dark ? entry(color).dark : entry(color).light;
}

Rgba resolve(ColorRef color, Appearance appearance) {
  Rgba value = themeColorValue(color.color, appearance);
  // The opacity multiplies the colour's own alpha and does not replace it: secondaryLabel at 0.75
  // is 0.50 * 0.75 = 0.375 in light and 0.55 * 0.75 = 0.4125 in dark.
  value.alpha *= color.opacity;
  return value;
}

std::string rgbaText(const Rgba& value) {
  std::string text = "#" + hexByte(value.red) + hexByte(value.green) + hexByte(value.blue);
  // An opaque colour is written as the bare hex digits, so the alpha appears only when it is below
  // 1.
  if (value.alpha < 1.0) text += " at " + formatShortest(value.alpha);
  return text;
}

}  // namespace dedava::dezuza
