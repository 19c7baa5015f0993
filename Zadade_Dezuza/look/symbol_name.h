// The names of the symbols screens show ("film.stack", "scissors", …). Every
// name has a drawing of its own: look/qt/symbols/<name>.svg, built into the
// look's resources. A name is only ever written as a SymbolName made of a
// string literal, which refuses at compile time a name without a drawing; a widget that shows a
// symbol keeps its name in the property "dezuzaSymbol".
//
// To add a symbol: draw look/qt/symbols/<name>.svg (24 × 24, SVG Tiny: black
// ink on transparency, white paint cutting holes into the ink; it is tinted
// when drawn) and add the name below.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace dedava::dezuza {

inline constexpr std::array<std::string_view, 64> knownSymbolNames{
    "arrow.clockwise",
    "arrow.down.circle.fill",
    "arrow.down.right.and.arrow.up.left",
    "arrow.up.arrow.down",
    "arrow.up.left.and.arrow.down.right",
    "backward.end.fill",
    "captions.bubble",
    "captions.bubble.fill",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "chevron.down",
    "chevron.left",
    "chevron.right",
    "chevron.up",
    "clock",
    "clock.arrow.circlepath",
    "clock.badge.exclamationmark",
    "crop",
    "desktopcomputer",
    "doc.text",
    "ellipsis",
    "exclamationmark.circle",
    "exclamationmark.circle.fill",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "film",
    "film.stack",
    "folder",
    "folder.fill",
    "hand.draw",
    "hand.raised",
    "headphones",
    "info.circle",
    "info.circle.fill",
    "magnifyingglass",
    "memorychip",
    "minus.circle",
    "network",
    "paperplane",
    "pause.circle",
    "pause.fill",
    "play.fill",
    "play.rectangle",
    "play.slash",
    "plus",
    "rectangle",
    "rectangle.3.group",
    "rectangle.center.inset.filled",
    "rectangle.portrait",
    "rectangle.split.1x2",
    "scissors",
    "sidebar.right",
    "sidebar.right.fill",
    "slider.horizontal.3",
    "sparkles",
    "speaker.slash",
    "speedometer",
    "square",
    "square.and.arrow.up",
    "square.and.arrow.up.on.square",
    "tray",
    "waveform",
    "xmark.circle.fill",
};

constexpr bool isKnownSymbolName(std::string_view name) {
  return std::find(knownSymbolNames.begin(), knownSymbolNames.end(), name) != knownSymbolNames.end();
}

// Reached only while compiling a SymbolName of a name that has no drawing; the
// compiler then reports this call as not constant.
void symbolNameWithoutDrawing();

class SymbolName {
 public:
  consteval explicit SymbolName(const char* name) : name_(name) {
    if (!isKnownSymbolName(name_)) symbolNameWithoutDrawing();
  }

  // The name of a symbol chosen at run time among known ones (a stored
  // choice); none for any other text.
  static constexpr std::optional<SymbolName> known(std::string_view name) {
    for (std::string_view candidate : knownSymbolNames) {
      if (candidate == name) return SymbolName(candidate, Checked{});
    }
    return std::nullopt;
  }

  constexpr std::string_view text() const { return name_; }
  friend constexpr bool operator==(const SymbolName&, const SymbolName&) = default;

 private:
  struct Checked {};
  constexpr SymbolName(std::string_view name, Checked) : name_(name) {}
  std::string_view name_;
};

}  // namespace dedava::dezuza
