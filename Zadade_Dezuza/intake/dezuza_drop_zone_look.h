// What the drop zone, its card, the choose-recording button and the drop
// target overlay show: texts, symbols and theme colours, idle and while a
// drag hovers. The widgets in qt/ only draw these.
#pragma once

#include "look/control_look.h"
#include "look/symbol_name.h"
#include "look/theme_colors.h"

#include <string_view>

namespace dedava::dezuza {

struct DezuzaDropZoneLook {
  DezuzaDropZoneLook() = delete;

  static constexpr std::string_view promise = "Long recordings.\nStandout moments.";
  static constexpr std::string_view tagline = "Turn your recording into clips and mini episodes.";
  // The shortcut is the menu's Open Recording command.
  static constexpr std::string_view hint = "Video or audio \u00b7 Choose files or a folder \u00b7 Ctrl+O";
  static constexpr std::string_view chooseTitle = "Open Recording\u2026";
  static constexpr SymbolName chooseSymbol{"plus"};

  static constexpr double padding = 40;
  static constexpr double spacing = 28;
  static constexpr double cardMaximumWidth = 600;
  static constexpr double cardVerticalPadding = 40;
  static constexpr double cardSpacing = 16;
  static constexpr double cardCornerRadius = 22;
  static constexpr double cardBorderWidth = 1.5;
  static constexpr double cardDashOn = 6;
  static constexpr double cardDashOff = 5;
  static constexpr double taglineMaximumWidth = 510;

  // The card idle, or while a drag hovers over the zone.
  struct Card {
    SymbolName symbol;
    std::string_view title;
    ColorRef fill;
    ColorRef border;
    friend bool operator==(const Card&, const Card&) = default;
  };
  static constexpr Card card(bool targeted) {
    return targeted ? Card{SymbolName("arrow.down.circle.fill"), "Drop to start your next project",
                           ColorRef{ThemeColor::accent, 0.1}, ColorRef{ThemeColor::accent, 0.8}}
                    : Card{SymbolName("film.stack"), "Drop a recording here", ColorRef{ThemeColor::surface, 1.0},
                           ColorRef{ThemeColor::accent, 0.3}};
  }

  // The veil over the library screen while a drag hovers over it.
  struct Overlay {
    static constexpr SymbolName symbol{"arrow.down.circle.fill"};
    static constexpr std::string_view title = "Drop to find clips";
    static constexpr std::string_view subtitle = "Video or audio. Several files become one session.";
    static constexpr ColorRef veil{ThemeColor::canvas, 0.82};
    static constexpr ColorRef border{ThemeColor::accent, 1.0};
    static constexpr double spacing = 10;
    static constexpr double inset = 12;
    static constexpr double cornerRadius = 18;
    static constexpr double borderWidth = 2;
    static constexpr double dashOn = 8;
    static constexpr double dashOff = 6;
  };
};

}  // namespace dedava::dezuza
