// The text styles the clip editor's widgets use, and labels drawn in a theme
// ink that follows the appearance.
#pragma once

#include "look/control_look.h"
#include "look/theme_colors.h"

#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace dedava::editorText {

inline dezuza::FontSpec font(dezuza::TextStyle style, std::optional<dezuza::FontWeight> weight = std::nullopt) {
  return dezuza::textStyle(style, weight);
}
inline const dezuza::FontSpec caption2 = font(dezuza::TextStyle::caption2);
inline const dezuza::FontSpec caption = font(dezuza::TextStyle::caption);
inline const dezuza::FontSpec callout = font(dezuza::TextStyle::callout);
inline const dezuza::FontSpec headline = font(dezuza::TextStyle::headline);

inline constexpr dezuza::ColorRef primary{dezuza::ThemeColor::primaryLabel};
inline constexpr dezuza::ColorRef secondary{dezuza::ThemeColor::secondaryLabel};
inline constexpr dezuza::ColorRef tertiary{dezuza::ThemeColor::tertiaryLabel};
inline constexpr dezuza::ColorRef red{dezuza::ThemeColor::red};

// Sets the widget's font and its text ink (kept through appearance changes).
void style(QWidget* widget, dezuza::FontSpec font, dezuza::ColorRef ink);
// A one-pixel line across its parent in the separator ink.
QWidget* divider(QWidget* parent);
// A label in that style; wrapping labels break their lines.
QLabel* label(const QString& text, dezuza::FontSpec font, dezuza::ColorRef ink, QWidget* parent, bool wraps = false);

}  // namespace dedava::editorText
